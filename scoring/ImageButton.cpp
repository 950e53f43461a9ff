/*
 * Draws one of two pictures chosen by the FDown flag. A left press sets the flag and repaints; the
 * matching release clears it and calls OnClick only when the pointer is still inside and a handler
 * is set.
 */
#include "scoring/ImageButton.h"

#include <QMouseEvent>
#include <QPainter>

TImageButton::TImageButton(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void TImageButton::SetFaces(const QImage& released, const QImage& pressed) {
    FReleased = released;
    FPressed = pressed;
    update();
}

void TImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), FDown ? FPressed : FReleased);
}

void TImageButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FDown = true;
    update();
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FDown) return;
    FDown = false;
    update();
    if (rect().contains(event->position().toPoint()) && OnClick) OnClick();
}
