/*
 * Paints one of three stored faces of a panel picture and turns left-button presses and releases
 * into the panel's click, double-click and raw mouse callbacks. FPressed ties a release to a press
 * made on this picture, and FDoubleClick, set by the second press of a double click, makes that
 * release raise OnDblClick instead of OnClick.
 */
#include "panel/PanelImage.h"

#include <QMouseEvent>
#include <QPainter>

TPanelImage::TPanelImage(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
}

void TPanelImage::SetFaces(const QImage& off, const QImage& on, const QImage& lit) {
    FFaces[0] = off;
    FFaces[1] = on;
    FFaces[2] = lit;
    update();
}

void TPanelImage::ShowFace(TFace face) {
    if (face == FFace) return;
    FFace = face;
    update();
}

void TPanelImage::paintEvent(QPaintEvent*) {
    // A face left null, such as an unset lit face, falls back to the at-rest face; when that is
    // null too, nothing is painted.
    const QImage& face = FFaces[int(FFace)].isNull() ? FFaces[0] : FFaces[int(FFace)];
    if (face.isNull()) return;
    QPainter painter(this);
    painter.drawImage(rect(), face);
}

void TPanelImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FPressed = true;
    if (OnMouseDown) OnMouseDown(event->modifiers(), event->position().toPoint());
}

void TPanelImage::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event->modifiers(), event->position().toPoint());
}

void TPanelImage::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FPressed = true;
    FDoubleClick = true;
    if (OnMouseDown) OnMouseDown(event->modifiers(), event->position().toPoint());
}

void TPanelImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FPressed) return;
    FPressed = false;
    const bool doubleClick = FDoubleClick;
    FDoubleClick = false;
    // A release after dragging off the picture still raises OnMouseUp, but no click.
    const bool over = rect().contains(event->position().toPoint());
    if (over) {
        if (doubleClick && OnDblClick)
            OnDblClick();
        else if (!doubleClick && OnClick)
            OnClick();
    }
    if (OnMouseUp) OnMouseUp(event->modifiers(), event->position().toPoint());
}
