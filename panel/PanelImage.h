#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>

// A picture on the control panel that answers the mouse: the panel's buttons, knobs, markers and
// badge. A button keeps up to three faces: at rest, pressed, and lit (a playing or paused song).
// The panel swaps them itself on mouse down and up, as each button's handlers say.
class TPanelImage : public QWidget {
    Q_OBJECT
  public:
    enum class TFace { Off, On, Lit };
    using TMouseEvent = std::function<void(Qt::KeyboardModifiers modifiers, QPoint position)>;

    explicit TPanelImage(QWidget* parent, const QString& name);

    // The faces are drawn at the widget's size; lit may be left null.
    void SetFaces(const QImage& off, const QImage& on, const QImage& lit = {});
    void ShowFace(TFace face);
    TFace Face() const { return FFace; }

    // Left button only; positions relative to the picture.
    TMouseEvent OnMouseDown, OnMouseMove, OnMouseUp;
    // Released over the picture after a press on it; the second press of a double click
    // raises OnDblClick instead of a second click.
    std::function<void()> OnClick, OnDblClick;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QImage FFaces[3];
    TFace FFace = TFace::Off;
    bool FPressed = false;
    bool FDoubleClick = false;
};
