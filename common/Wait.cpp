/*
 * Manages one shared wait window held in the file-level QPointer FrmWait. ShowWaitMessage creates
 * the window on first use and updates its message. CloseWaitMessage stops, closes and deletes it,
 * after which the QPointer reads null, so the next ShowWaitMessage builds a fresh window. A timer
 * moves the bar at random every 300 ms. AfterWaitMessageDrawn hooks OnPainted so that work runs
 * from the event loop after the next paint, with a timer as fallback. Both paths share one
 * emptied-on-use slot, so the work runs only once.
 */
#include "common/Wait.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <utility>

#include "common/Pictures.h"
#include "common/Utils.h"

namespace {

// Serves both as the window's fixed size and as the size the picture is loaded at, so the
// picture-derived mask matches the window.
constexpr QSize WaitSize(196, 94);
constexpr int BarStepMs = 300;

// The QPointer turns null however the window is destroyed, so the isNull checks below stay valid.
QPointer<TFrmWait> FrmWait;

// The label spans the full window width, so centre alignment centres the title; offset moves the
// whole label, which is how the shadow is displaced.
QLabel* MakeTitle(QWidget* parent, const char* name, const QColor& color, const QPoint& offset) {
    auto* label = new QLabel(TranslateText("Vocalio"), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(QRect(QPoint(0, 5) + offset, QSize(WaitSize.width(), 24)));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(18);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

TFrmWait::TFrmWait()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FPicture(LoadPicture(QStringLiteral("wait-panel"), WaitSize)) {
    setObjectName(QStringLiteral("FrmWait"));
    setFixedSize(WaitSize);
    // The window appears without taking activation, so keyboard focus stays with the window that
    // had it.
    setAttribute(Qt::WA_ShowWithoutActivating);

    // Created first and covering the whole window, so the labels and the bar are drawn over the
    // picture.
    WaitPanel = new QLabel(this);
    WaitPanel->setObjectName(QStringLiteral("WaitPanel"));
    WaitPanel->setGeometry(rect());
    WaitPanel->setPixmap(QPixmap::fromImage(FPicture));

    // The shadow first, so the title is drawn over it.
    LabelTitleBG = MakeTitle(this, "LabelTitleBG", QColor(0x06, 0x09, 0x1C), QPoint(2, 2));
    LabelTitle = MakeTitle(this, "LabelTitle", QColor(0xE6, 0xFA, 0xFA), QPoint(0, 0));

    LabelMsg = new QLabel(this);
    LabelMsg->setObjectName(QStringLiteral("LabelMsg"));
    // Leaves 12-pixel margins on each side: 196 - 24 = 172 pixels of width.
    LabelMsg->setGeometry(12, 30, WaitSize.width() - 24, 34);
    LabelMsg->setAlignment(Qt::AlignCenter);
    LabelMsg->setWordWrap(true);
    QFont messageFont(QStringLiteral("Liberation Sans"));
    messageFont.setPixelSize(12);
    LabelMsg->setFont(messageFont);
    QPalette messagePalette = LabelMsg->palette();
    messagePalette.setColor(QPalette::WindowText, QColor(0xAF, 0xDF, 0xE0));
    LabelMsg->setPalette(messagePalette);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(17, 69, 162, 10);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; background: transparent; }"
        "QProgressBar::chunk { border-radius: 4px; background: qlineargradient(x1:0, y1:0, x2:0, "
        "y2:1, stop:0 #E6FAFA, stop:1 #AFDFE0); }"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(BarStepMs);
    // The timer starts in the constructor, so the bar already moves when the window first appears.
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TFrmWait::SetMessage(const QString& text) {
    LabelMsg->setText(text);
}

void TFrmWait::Finish() {
    // Stopping the timer first means no later tick can move the bar away from full.
    Timer1->stop();
    ProgressBar1->setValue(ProgressBar1->maximum());
}

void TFrmWait::showEvent(QShowEvent* event) {
    setMask(PictureShape(FPicture));
    QWidget::showEvent(event);
}

void TFrmWait::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // OnPainted is cleared before the call, so it runs at most once, and a callback that sets
    // OnPainted again keeps its new value.
    if (std::function<void()> painted = std::exchange(OnPainted, nullptr)) painted();
}

// Jumps around the middle half of the bar and is full now and then.
void TFrmWait::Timer1Timer() {
    // The step is 25 to 49. Value 40 plus 30 gives 70, which lies in [25, 75) and is kept. Value
    // 70 plus 30 gives 100 % 100 = 0, which falls outside and shows as full 100. Value 100 plus 25
    // gives 25.
    const int maximum = ProgressBar1->maximum();
    const int step = 25 + static_cast<int>(QRandomGenerator::global()->bounded(25));
    const int p = (ProgressBar1->value() + step) % maximum;
    ProgressBar1->setValue(maximum / 4 <= p && p < 3 * maximum / 4 ? p : maximum);
}

void ShowWaitMessage(const QString& text) {
    // The window has no parent and lives until CloseWaitMessage. raise brings a reused window back
    // above others.
    if (FrmWait.isNull()) FrmWait = new TFrmWait();
    FrmWait->SetMessage(text);
    FrmWait->show();
    FrmWait->raise();
}

void AfterWaitMessageDrawn(std::function<void()> next) {
    constexpr int DrawnAtTheLatestMs = 300;
    // Shared so the queued call and the timer hold the same slot; whichever runs first takes the
    // function and the other finds it empty.
    auto pending = std::make_shared<std::function<void()>>(std::move(next));
    const auto runOnce = [pending] {
        if (std::function<void()> work = std::exchange(*pending, nullptr)) work();
    };
    // Never from inside the paint: the work may close the window.
    const auto queue = [runOnce] {
        // A queued call to the application object posts the work to the event loop instead of
        // running it in the current call.
        QMetaObject::invokeMethod(QCoreApplication::instance(), runOnce, Qt::QueuedConnection);
    };
    // With no window nothing will paint, so the work is queued at once.
    if (FrmWait.isNull()) {
        queue();
        return;
    }
    FrmWait->OnPainted = queue;
    // Fallback after 300 ms. Its context is the application object, so it still fires if the
    // window has been deleted by then.
    QTimer::singleShot(DrawnAtTheLatestMs, QCoreApplication::instance(), runOnce);
}

void CloseWaitMessage() {
    if (FrmWait.isNull()) return;
    FrmWait->Finish();
    FrmWait->close();
    // close only hides the window here, so it is deleted explicitly; FrmWait then reads null.
    delete FrmWait.data();
}
