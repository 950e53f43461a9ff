#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

// A picture that acts as a button: the released face at rest, the pressed face while the mouse
// button is held on it, and a click when the button is let go over it.
class TImageButton : public QWidget {
    Q_OBJECT

  public:
    explicit TImageButton(QWidget* parent = nullptr);

    // Both faces at the button's size.
    void SetFaces(const QImage& released, const QImage& pressed);
    bool Down() const { return FDown; }

    std::function<void()> OnClick;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QImage FReleased;
    QImage FPressed;
    bool FDown = false;
};
