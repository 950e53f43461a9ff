// The stage's corner for the guests: a QR code of the page's address with the room code, and the
// address and the code in large type, so that a phone across the room can scan it or a guest can
// type it. Drawn in the top right corner, under the stage's buttons and well above the lyric
// lines, in normal and TV mode alike; out of sight while the remote is off.
#pragma once

#include <QImage>
#include <QWidget>

class TPhoneRemote;

// The badge's picture for a stage of that height; a null image when the address cannot be
// encoded.
QImage RoomBadgePicture(const QString& url, const QString& address, const QString& code,
                        int stageHeight);

class TRoomBadge : public QWidget {
    Q_OBJECT
  public:
    // A child of the stage, which it follows in size.
    TRoomBadge(TPhoneRemote& remote, QWidget& stage);

    // Drawn again with the remote's address and code, and placed in the stage's corner.
    void Refresh();
    // The top of the stage's corner, under its buttons.
    static constexpr int TopMargin = 28;
    static constexpr int RightMargin = 8;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TPhoneRemote& FRemote;
    QImage FPicture;
};
