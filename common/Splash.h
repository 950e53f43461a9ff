#pragma once

#include <QDialog>
#include <QImage>

class QTabWidget;
class QWidget;

// The about window's pages.
enum class TAboutPage { QuickStart, About };

// The about window: a quick-start page and a page about the program, shown modally on the page
// asked for and freed when it closes.
void ShowAbout(QWidget* parent, TAboutPage page = TAboutPage::QuickStart);

class TFrmSplash : public QDialog {
  public:
    explicit TFrmSplash(QWidget* parent = nullptr);
    void ShowPage(TAboutPage page);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* MakeBasicUsePage();
    QWidget* MakeAboutPage();

    QImage FPicture;
    QTabWidget* FPages = nullptr;
};
