#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

// The one wait window: a small borderless plate, on top and centred on the screen, with the
// title, a two-line message and a bar that moves while the program is busy. The bar carries no
// progress: it only shows that the program is alive.
void ShowWaitMessage(const QString& text);
// Closes and frees the wait window; without one it does nothing.
void CloseWaitMessage();

class TFrmWait : public QWidget {
  public:
    TFrmWait();
    void SetMessage(const QString& text);
    void Finish();

  protected:
    void showEvent(QShowEvent* event) override;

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
