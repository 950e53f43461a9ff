/*
 * Renders the built-in SVG drawings: each call opens a fresh QSvgRenderer on the resource path,
 * and LoadPicture paints the drawing into a transparent image of the requested size.
 */
#include "common/Pictures.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {
QString PicturePath(const QString& name) {
    return QStringLiteral(":/pictures/%1.svg").arg(name);
}
}  // namespace

QImage LoadPicture(const QString& name, const QSize& size) {
    QSvgRenderer renderer(PicturePath(name));
    if (!renderer.isValid() || size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QSize PictureSize(const QString& name) {
    QSvgRenderer renderer(PicturePath(name));
    return renderer.isValid() ? renderer.defaultSize() : QSize();
}
