/*
 * Small helpers that keep no state between calls. They cover text conversions for song numbers and
 * line breaks, a fixed OS answer, integer power, image tiling and banded gradients, a window
 * region derived from a picture, and deleting a settings key through TReg. The wait and about
 * windows call PictureShape from their showEvent to give themselves the outline of their
 * background picture.
 */
#include "common/Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "common/Reg.h"

QString TranslateText(const QString& text) {
    return text;
}

// "\r\n" is replaced first; otherwise each such pair would become two newlines. For example,
// "a\r\nb\rc" becomes "a\nb\nc".
QString ForDisplay(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
}

// Indexed by TOSVersion: the 8 entries follow osWin95 through osUnknown in order.
const char* const OSVersionNames[8] = {"Windows 95",   "Windows 98",   "Windows ME", "Windows NT 3",
                                       "Windows NT 4", "Windows 2000", "Windows XP", "Unknown"};

TOSVersion GetOSVersion() {
    return osUnknown;
}

void NumLockOn() {}
void NumLockRestore() {}

// "254" gives "000000254".mid(3, 6) = "000254". An empty text gives "000000", and a longer text
// keeps its last six characters: "1234567" gives "234567".
QString PadNumber6(const QString& text) {
    return (QStringLiteral("000000") + text).mid(text.size(), 6);
}

// Drops two or one leading zeros, and the length argument keeps the remainder of a six-character
// field: "000254" gives mid(2, 4) = "0254".
QString ShortNumber(const QString& text) {
    if (text.startsWith(QLatin1String("00"))) return text.mid(2, 4);
    if (text.startsWith(QLatin1Char('0'))) return text.mid(1, 5);
    return text;
}

QString WithSlash(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder;
    return folder + QLatin1Char('/');
}

// The macro is a path relative to the program's folder; cleanPath resolves its ".." parts. When
// the result is missing or is not a folder, the program's own folder is used instead.
QString DefaultAlbumFolder() {
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString demoSongs =
        QDir::cleanPath(programFolder.filePath(QStringLiteral(VOCALIO_DEMO_SONGS_FROM_BIN)));
    return QFileInfo(demoSongs).isDir() ? demoSongs : programFolder.path();
}

QString UnderscoresToSpaces(const QString& text) {
    QString result = text;
    return result.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// The text is trimmed first, so " 42 " counts as an integer. Values outside the int range make
// toInt report failure.
bool IsIntegerText(const QString& text) {
    bool ok = false;
    text.trimmed().toInt(&ok);
    return ok && !text.trimmed().isEmpty();
}

int ColorDepth() {
    // primaryScreen needs a GUI application, so the cast first checks that one exists; a
    // console-only application, or none at all, gets 32.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    return screen != nullptr ? screen->depth() : 32;
}

int64_t IntPower(int64_t base, int exponent) {
    // Unsigned arithmetic: an overflowing power wraps instead of being undefined.
    uint64_t result = 1;
    uint64_t factor = static_cast<uint64_t>(base);
    // The magnitude of a negative exponent is computed in unsigned 32-bit arithmetic, so even
    // INT_MIN becomes 0x80000000 without overflowing.
    uint32_t e =
        exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
    // Example, base 3 and exponent 5 (binary 101): bit 0 makes result 3 and factor becomes 9, then
    // 81; bit 2 gives 3 * 81 = 243.
    while (e != 0) {
        if (e & 1u) result *= factor;
        factor *= factor;
        e >>= 1;
    }
    return static_cast<int64_t>(result);
}

// Tiles are placed at multiples of the tile size, and the last row and column are cut off at the
// target's edge. A null tile or target leaves the target unchanged.
void TileBitmap(const QImage& tile, QImage& target) {
    if (tile.isNull() || target.isNull()) return;
    QPainter painter(&target);
    for (int y = 0; y < target.height(); y += tile.height())
        for (int x = 0; x < target.width(); x += tile.width()) painter.drawImage(x, y, tile);
}

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    // Works in double so that a * b cannot overflow int. MulDiv(1, 255, 2) = 127.5 rounds to 128,
    // and MulDiv(1, -255, 2) rounds to -128.
    const double exact = static_cast<double>(a) * b / c;
    return static_cast<int>(exact < 0 ? std::ceil(exact - 0.5) : std::floor(exact + 0.5));
}

// Band 0 gives from and band bandCount-1 gives to exactly. bandCount must be at least 2 so that
// last is not zero; GradientFill guarantees this.
QColor BandColor(const QColor& from, const QColor& to, int band, int bandCount) {
    const int last = bandCount - 1;
    return QColor(from.red() + MulDiv(band, to.red() - from.red(), last),
                  from.green() + MulDiv(band, to.green() - from.green(), last),
                  from.blue() + MulDiv(band, to.blue() - from.blue(), last));
}

}  // namespace

void GradientFill(QPainter& painter, const QRect& rect, const QColor& startColor, int colorCount,
                  int direction, const QColor& endColor) {
    if (rect.isEmpty()) return;
    if (colorCount < 2) {
        painter.fillRect(rect, startColor);
        return;
    }
    // Any direction other than 0 or 1 stacks the bands left to right.
    const bool vertical = direction == 0 || direction == 1;
    const int extent = vertical ? rect.height() : rect.width();
    // The band count is capped at the extent so bands are not thinner than a pixel, and never
    // falls below 2. A height of 100 with 8 colours gives bandSize 12, and the last band takes 100
    // - 84 = 16 rows.
    const int bands = std::max(2, std::min(colorCount, extent));
    const int bandSize = extent / bands;
    for (int band = 0; band < bands; ++band) {
        const int from = band * bandSize;
        // Pixels left over by the division belong to the last band.
        const int size = band == bands - 1 ? extent - from : bandSize;
        // When extent is 1 there are still 2 bands with bandSize 0: band 0 is empty and skipped,
        // and the single pixel gets endColor.
        if (size <= 0) continue;
        const QRect part = vertical ? QRect(rect.left(), rect.top() + from, rect.width(), size)
                                    : QRect(rect.left() + from, rect.top(), size, rect.height());
        painter.fillRect(part, BandColor(startColor, endColor, band, bands));
    }
}

QRegion RegionFromBitmap(const QImage& bitmap, const QColor& transparent, int tolerance) {
    // RGB32 gives every pixel 32 bits, so a scan line can be read as QRgb values; alpha plays no
    // part.
    const QImage image = bitmap.convertToFormat(QImage::Format_RGB32);
    // A channel matches in [low, min(255, low + tolerance)]; a tolerance of 0 means an exact
    // match.
    const auto within = [tolerance](int value, int low) {
        return value >= low && value <= std::min(255, low + tolerance);
    };
    const auto isTransparent = [&](QRgb pixel) {
        return within(qRed(pixel), transparent.red()) &&
               within(qGreen(pixel), transparent.green()) &&
               within(qBlue(pixel), transparent.blue());
    };
    // One rectangle per horizontal run; rows come in order and runs do not overlap, which is the
    // banded form QRegion::setRects takes directly.
    QVector<QRect> runs;
    // Each row alternates between skipping transparent pixels and collecting an opaque run. The
    // row T T O O O T O yields (2,y,3,1) and (6,y,1,1).
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < image.width()) {
            while (x < image.width() && isTransparent(row[x])) ++x;
            const int start = x;
            while (x < image.width() && !isTransparent(row[x])) ++x;
            if (x > start) runs.append(QRect(start, y, x - start, 1));
        }
    }
    QRegion region;
    region.setRects(runs.constData(), static_cast<int>(runs.size()));
    return region;
}

QRegion PictureShape(const QImage& picture) {
    // Uses the top-left pixel's colour with no tolerance as the transparent key.
    return RegionFromBitmap(picture, picture.pixelColor(0, 0), 0);
}

// Only ERegistry, from opening the key or deleting it, becomes false; any other exception passes
// on to the caller.
bool RegDeleteKeyTree(const QString& keyPath) {
    try {
        TReg reg(keyPath);
        reg.DeleteKeyTree();
        return true;
    } catch (const ERegistry&) {
        return false;
    }
}
