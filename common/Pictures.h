#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

// The program's own pictures (buttons, cue light, window backgrounds) are SVG drawings built into
// the resources under ":/pictures/NAME.svg" (sources in resources/pictures/). LoadPicture draws
// one at the size a window needs, with its transparency (ARGB32 premultiplied); a missing name
// gives a null image.
QImage LoadPicture(const QString& name, const QSize& size);

// The drawing's own size, as its SVG declares it; empty for a missing name.
QSize PictureSize(const QString& name);

// The accent of the program's look (resources/ARTWORK.md): outlines, frames, selected items and
// lettering.
inline const QColor AccentColor(175, 223, 224);
