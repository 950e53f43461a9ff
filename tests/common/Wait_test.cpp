/*
 * Tests the wait window behind ShowWaitMessage and CloseWaitMessage. A second ShowWaitMessage
 * leaves exactly one window, showing the newer message. CloseWaitMessage removes the window and
 * does nothing when none is open. WaitWindows finds the windows by scanning top-level widgets, so
 * a closed window must also have left that list.
 */
#include "common/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <set>

namespace {

class WaitWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "wait_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) App = new QApplication(argc, argv);
    }
    static inline QApplication* App = nullptr;

    static QList<TFrmWait*> WaitWindows() {
        QList<TFrmWait*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* wait = dynamic_cast<TFrmWait*>(widget)) found.append(wait);
        return found;
    }
    // Spins a nested event loop for the given number of milliseconds so the window's timer can
    // fire. The quit timer is parented to the loop.
    static void RunEventsFor(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

TEST_F(WaitWindowTest, OneWindowChangesItsTextAndOneCloseEndsIt) {
    CloseWaitMessage();  // none yet: nothing happens
    ShowWaitMessage("Inicializando...");
    ShowWaitMessage("Construindo o álbum de músicas, aguarde");
    const QList<TFrmWait*> windows = WaitWindows();
    ASSERT_EQ(windows.size(), 1);
    TFrmWait* wait = windows.front();
    EXPECT_TRUE(wait->isVisible());
    EXPECT_EQ(wait->findChild<QLabel*>("LabelMsg")->text(),
              "Construindo o álbum de músicas, aguarde");
    EXPECT_EQ(wait->findChild<QLabel*>("LabelTitle")->text(), "Vocalio");
    const QLabel* shadow = wait->findChild<QLabel*>("LabelTitleBG");
    // The title's shadow label sits 2 pixels right of and 2 pixels below the title.
    EXPECT_EQ(shadow->pos() - wait->findChild<QLabel*>("LabelTitle")->pos(), QPoint(2, 2));

    EXPECT_EQ(wait->size(), QSize(196, 94));
    EXPECT_TRUE(wait->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(wait->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(wait->geometry().center(), QApplication::primaryScreen()->geometry().center());
    // Shaped: the rounded corners are cut out, the middle is kept.
    const QRegion shape = wait->mask();
    // In the 196 by 94 window the corner pixels are cut out, while the centre and (98,1) near the
    // top edge remain.
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(195, 93)));
    EXPECT_TRUE(shape.contains(QPoint(98, 47)));
    EXPECT_TRUE(shape.contains(QPoint(98, 1)));

    CloseWaitMessage();
    EXPECT_TRUE(WaitWindows().isEmpty());
    CloseWaitMessage();  // closed twice at start-up: nothing happens
    EXPECT_TRUE(WaitWindows().isEmpty());
}

TEST_F(WaitWindowTest, TheBarJumpsAroundItsMiddleAndIsFullNowAndThen) {
    ShowWaitMessage("Aguarde");
    TFrmWait* wait = WaitWindows().front();
    auto* bar = wait->findChild<QProgressBar*>("ProgressBar1");
    auto* timer = wait->findChild<QTimer*>("Timer1");
    ASSERT_TRUE(bar && timer);
    EXPECT_EQ(timer->interval(), 300);
    EXPECT_TRUE(timer->isActive());
    std::set<int> shown;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { shown.insert(value); });
    // A 1 ms interval packs many ticks into 300 ms of events. The set keeps each distinct bar
    // value once, and every value must lie in [25,75) or be exactly 100.
    timer->setInterval(1);
    RunEventsFor(300);
    ASSERT_GT(shown.size(), 10u);  // many places in the middle, not one fixed step
    for (const int value : shown) EXPECT_TRUE((25 <= value && value < 75) || value == 100) << value;
    EXPECT_TRUE(shown.count(100));

    CloseWaitMessage();
    EXPECT_TRUE(WaitWindows().isEmpty());
}

}  // namespace
