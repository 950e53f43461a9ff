#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>

// Small shared helpers: the translation hook, message pumping, number texts, pictures and window
// shapes.

// Every caption and message passes through here; there is one language, so it returns its text.
QString TranslateText(const QString& text);
// The program's texts break lines with "\r" (or "\r\n"), as they always have; Qt's labels and
// message boxes break on "\n".
QString ForDisplay(QString text);

enum TOSVersion : int {
    osWin95 = 0,
    osWin98,
    osWinME,
    osWinNT3,
    osWinNT4,
    osWin2000,
    osWinXP,
    osUnknown
};
// Name of each TOSVersion value, indexed by it.
extern const char* const OSVersionNames[8];
// The system this runs on is none of the classic versions: always osUnknown, which callers treat
// as "a modern system".
TOSVersion GetOSVersion();

// The number keypad is told apart by Qt's keypad modifier whatever the Num Lock state, and a
// desktop program cannot switch Num Lock here: both leave the keyboard as it is.
void NumLockOn();
void NumLockRestore();

// "254" -> "000254": the last 6 characters of "000000" + text.
QString PadNumber6(const QString& text);
// "000254" -> "0254", "012345" -> "12345", "123456" unchanged.
QString ShortNumber(const QString& text);
QString UnderscoresToSpaces(const QString& text);
// A folder path ending with "/" (an empty path stays empty).
QString WithSlash(const QString& folder);
// The album folder of a first start: the demo songs installed with the program (share/vocalio/songs
// beside the program's bin folder, wherever it was installed), else the program's own folder.
QString DefaultAlbumFolder();
// True when the text is a whole 32-bit integer.
bool IsIntegerText(const QString& text);

// Bits per pixel of the primary screen; 32 with no screen.
int ColorDepth();

// base ^ |exponent| by repeated squaring; exponent 0 gives 1. Wraps around on overflow.
int64_t IntPower(int64_t base, int exponent);

// Repeats tile over target from (0, 0), rows and columns, to its edges.
void TileBitmap(const QImage& tile, QImage& target);

// Fills rect with bands stepping linearly from startColor to endColor: directions 0 and 1 stack
// them top to bottom, 2 and 3 left to right; fewer than 2 colours fill plainly with startColor.
void GradientFill(QPainter& painter, const QRect& rect, const QColor& startColor, int colorCount,
                  int direction, const QColor& endColor);

// The region of every pixel whose red, green and blue do not all lie within
// [transparent, transparent + tolerance]; used to shape borderless windows.
QRegion RegionFromBitmap(const QImage& bitmap, const QColor& transparent, int tolerance);
// The shape of a borderless window drawn from picture: every pixel but those of the colour of its
// top-left corner, which lies outside the drawing.
QRegion PictureShape(const QImage& picture);

// Deletes a settings key with all its values and subkeys; false when it cannot be written.
bool RegDeleteKeyTree(const QString& keyPath);
