#pragma once

#include <QDialog>
#include <QImage>

class QWidget;

// The about window: a quick-start page and a page about the program, shown modally and freed when
// it closes.
void ShowAbout(QWidget* parent);

class TFrmSplash : public QDialog {
  public:
    explicit TFrmSplash(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* MakeBasicUsePage();
    QWidget* MakeAboutPage();

    QImage FPicture;
};
