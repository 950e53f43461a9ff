#pragma once

// How many pixels of a picture have a colour (its alpha aside), in an area or in all of it; how
// many are bright (the white disc of a reserved song's CD picture).

#include <QColor>
#include <QImage>
#include <QRect>

inline int CountColor(const QImage& image, const QRect& area, const QColor& color) {
    const QImage pixels =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_ARGB32);
    const QRgb wanted = color.rgb();
    const QRect inside = area.intersected(pixels.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            if ((line[x] | 0xFF000000u) == wanted) ++count;
    }
    return count;
}

inline int CountColor(const QImage& image, const QColor& color) {
    return CountColor(image, image.rect(), color);
}

inline int BrightPixels(const QImage& screen, const QRect& area) {
    const QRect inside = area.intersected(screen.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (c.red() > 190 && c.green() > 190 && c.blue() > 190) ++count;
        }
    return count;
}
