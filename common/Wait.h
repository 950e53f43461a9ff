#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

// The one wait window: a small borderless plate, on top and centred on the screen, with the
// title, a two-line message and a bar that moves while the program is busy. The bar carries no
// progress: it only shows that the program is alive.
void ShowWaitMessage(const QString& text);
// Closes and frees the wait window; without one it does nothing.
void CloseWaitMessage();
// Runs Next from the event loop once the wait window has been drawn (at the latest after a
// moment, on a display that never shows it), so that busy work started there comes after it.
void AfterWaitMessageDrawn(std::function<void()> next);

class TFrmWait : public QWidget {
  public:
    TFrmWait();
    void SetMessage(const QString& text);
    void Finish();
    // Called once, from the next paint of the window.
    std::function<void()> OnPainted;

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Timer1Timer();

    QImage FPicture;
    QLabel* WaitPanel;
    QLabel* LabelTitleBG;
    QLabel* LabelTitle;
    QLabel* LabelMsg;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;
};
