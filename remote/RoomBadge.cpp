/*
 * Renders the room badge into a QImage and shows it as a child widget in the stage's top right
 * corner. RoomBadgePicture encodes the URL into QR modules with libqrencode and sizes the code
 * from the stage height. It shrinks the fonts of three text lines to fit the code's width, then
 * paints a rounded gradient card, the code on white with its quiet zone, and the texts. TRoomBadge
 * redraws on the remote's Changed signal and on each stage resize, which it sees through an event
 * filter. paintEvent only copies the cached picture. The badge hides while the remote is off or
 * encoding fails.
 */
#include "remote/RoomBadge.h"

#include <qrencode.h>

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <memory>

#include "remote/PhoneRemote.h"

namespace {

const QColor NightTop(0x0B, 0x10, 0x30);
const QColor NightBottom(0x1B, 0x2A, 0x5A);
const QColor Accent(0xAF, 0xDF, 0xE0);
const QColor Gold(0xFF, 0xC9, 0x4A);
constexpr int QuietModules = 4;  // the white margin a scanner needs around the code

// The QR code's modules, dark ones true; empty when the text cannot be encoded.
std::vector<std::vector<bool>> QrModules(const QByteArray& text) {
    // The unique_ptr frees the code with QRcode_free on every return. Version 0 lets the library
    // choose the smallest size that fits, at error-correction level M, in 8-bit mode,
    // case-sensitive.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    std::vector<std::vector<bool>> modules;
    if (!code) return modules;
    modules.assign(size_t(code->width), std::vector<bool>(size_t(code->width)));
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            modules[size_t(y)][size_t(x)] = code->data[y * code->width + x] & 1;
    return modules;
}

QFont BadgeFont(int pixels) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    // The floor of 8 pixels is also where FittingFont stops shrinking.
    font.setPixelSize(std::max(8, pixels));
    return font;
}

// The largest font of at most pixels whose text fits the width.
QFont FittingFont(const QString& text, int pixels, int width) {
    QFont font = BadgeFont(pixels);
    // Shrinks by one pixel at a time. At 8 pixels the font is kept, even if the text is still
    // wider than width.
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

}  // namespace

QImage RoomBadgePicture(const QString& url, const QString& address, const QString& code,
                        int stageHeight) {
    const auto modules = QrModules(url.toUtf8());
    if (modules.empty()) return {};
    // The code's side plus a quiet zone on each side: a 29-module code gives 37.
    const int count = int(modules.size()) + 2 * QuietModules;
    // About a quarter of the stage's height for the code itself, in whole pixels per module.
    const int modulePixels = std::max(3, stageHeight / 4 / count);
    const int qrSide = count * modulePixels;
    const int padding = std::max(8, qrSide / 14);
    const int width = qrSide + 2 * padding;
    const QString title = QStringLiteral("Reserve pelo celular");
    // Drops the scheme, so the guest reads only host and port.
    const QString hostText = QString(address).remove(QStringLiteral("http://"));
    const QString codeText = QStringLiteral("Código %1").arg(code);
    // Each font starts at a share of the code's side and is narrowed to that side. With a qrSide
    // of 259, the title starts at 28 pixels, the host at 32 and the code at 51.
    const QFont titleFont = FittingFont(title, qrSide / 9, qrSide);
    const QFont hostFont = FittingFont(hostText, qrSide / 8, qrSide);
    const QFont codeFont = FittingFont(codeText, qrSide / 5, qrSide);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int hostHeight = QFontMetrics(hostFont).height();
    const int codeHeight = QFontMetrics(codeFont).height();
    const int height = padding + titleHeight + padding / 2 + qrSide + padding / 2 + hostHeight +
                       codeHeight + padding;

    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    // Transparent, so the stage shows through outside the rounded corners.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const int radius = std::max(10, width / 20);
    QPainterPath frame;
    // Inset by one pixel, so the 2-pixel pen is not clipped at the image's edge.
    frame.addRoundedRect(QRectF(1, 1, width - 2, height - 2), radius, radius);
    QLinearGradient night(0, 0, 0, height);
    night.setColorAt(0, NightTop);
    night.setColorAt(1, NightBottom);
    painter.fillPath(frame, night);
    painter.setPen(QPen(Accent, 2));
    painter.drawPath(frame);

    int y = padding;
    painter.setFont(titleFont);
    painter.drawText(QRect(0, y, width, titleHeight), Qt::AlignCenter, title);
    y += titleHeight + padding / 2;

    // Antialiasing is off while the modules are drawn, so their edges fall on whole pixels and
    // stay sharp for a scanner.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The white square includes the quiet zone; the modules start origin pixels inside it.
    painter.fillRect(QRect(padding, y, qrSide, qrSide), Qt::white);
    const int origin = QuietModules * modulePixels;
    for (size_t row = 0; row < modules.size(); ++row)
        for (size_t column = 0; column < modules.size(); ++column)
            if (modules[row][column])
                painter.fillRect(padding + origin + int(column) * modulePixels,
                                 y + origin + int(row) * modulePixels, modulePixels, modulePixels,
                                 Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    y += qrSide + padding / 2;

    painter.setPen(Accent);
    painter.setFont(hostFont);
    painter.drawText(QRect(0, y, width, hostHeight), Qt::AlignCenter, hostText);
    y += hostHeight;
    painter.setPen(Gold);
    painter.setFont(codeFont);
    painter.drawText(QRect(0, y, width, codeHeight), Qt::AlignCenter, codeText);
    return picture;
}

TRoomBadge::TRoomBadge(TPhoneRemote& remote, QWidget& stage) : QWidget(&stage), FRemote(remote) {
    setObjectName(QStringLiteral("RoomBadge"));
    // Clicks pass through to the stage and its buttons underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&remote, &TPhoneRemote::Changed, this, &TRoomBadge::Refresh);
    // The filter lets the badge redraw and move whenever the stage is resized.
    stage.installEventFilter(this);
    Refresh();
}

void TRoomBadge::Refresh() {
    QWidget* stage = parentWidget();
    // A stopped remote gives a null picture, which hides the badge.
    FPicture = FRemote.Running() ? RoomBadgePicture(FRemote.Url(), FRemote.Address(),
                                                    FRemote.Code(), stage->height())
                                 : QImage();
    if (FPicture.isNull()) {
        hide();
        return;
    }
    setFixedSize(FPicture.size());
    // Recomputed on every refresh, because the stage's width and the badge's own width both
    // change.
    move(stage->width() - width() - RightMargin, TopMargin);
    raise();
    show();
    update();
}

bool TRoomBadge::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) Refresh();
    // The base result is returned, so the stage still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void TRoomBadge::paintEvent(QPaintEvent*) {
    QPainter(this).drawImage(0, 0, FPicture);
}
