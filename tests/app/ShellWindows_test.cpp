// The wait and about windows as real windows on an X display of their own, checked on
// screenshots (kept beside the test as wait-window.png and about-window.png) and driven with
// xdotool.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <functional>

#include "tests/support/XvfbServer.h"

namespace {

// Screen size of the Xvfb display. Screenshot accepts only images of exactly this size, and
// WindowOrigin centres windows against it.
constexpr QSize Screen(1024, 768);

class ShellWindowsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "shell_windows_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) App = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* App = nullptr;

    // Points every child at this test's Xvfb display and forces the xcb platform, so the windows
    // are drawn on that X server.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromStdString(Xvfb.Display()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        return environment;
    }
    // Returns only once the probe prints "shown", so no screenshot is taken before the window
    // exists.
    void StartProbe(QProcess& probe, const QStringList& arguments) {
        probe.setProcessEnvironment(Environment());
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QCoreApplication::applicationDirPath() + "/shell_probe", arguments);
        ASSERT_TRUE(probe.waitForStarted(5000));
        ASSERT_TRUE(WaitForLine(probe, "shown"));
    }
    // Accumulates output across reads and matches whole lines, so a line split between two reads
    // is still found. It gives up after 10 s, or at once if the probe has exited.
    static bool WaitForLine(QProcess& probe, const QByteArray& line) {
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            output += probe.readAllStandardOutput();
            if (output.split('\n').contains(line)) return true;
            if (probe.state() == QProcess::NotRunning) return false;
            probe.waitForReadyRead(200);
        }
        return false;
    }
    // Runs an X tool on the test's display and waits for it.
    void RunOnDisplay(const QString& program, const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(Environment());
        tool.start(program, arguments);
        tool.waitForFinished(10000);
    }
    // A screenshot once `ready` holds for it (the window is mapped and drawn), or the last one
    // taken within 10 s.
    QImage Screenshot(const QString& name, const std::function<bool(const QImage&)>& ready) {
        // The image is saved under `name` and read back from it, which is how the screenshot files
        // stay beside the test.
        QImage shot;
        QElapsedTimer clock;
        clock.start();
        do {
            RunOnDisplay("import", {"-window", "root", name});
            shot = QImage(name);
        } while (!(shot.size() == Screen && ready(shot)) && clock.elapsed() < 10000);
        return shot;
    }
    // Assumes the window is centred. For 196 x 94 the origin is ((1024-196)/2, (768-94)/2) = (414,
    // 337).
    static QPoint WindowOrigin(const QSize& size) {
        return QPoint((Screen.width() - size.width()) / 2, (Screen.height() - size.height()) / 2);
    }
    // Allowing channels below 8 instead of exactly 0 absorbs small rendering noise.
    static bool IsBlack(QRgb pixel) {
        return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8;
    }
    // Night blue: blue clearly above red.
    static bool IsPlate(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 15; }

    // A fresh X server for each test, sized to Screen.
    TXvfbServer Xvfb{Screen.width(), Screen.height()};
};

TEST_F(ShellWindowsTest, WaitWindowShowsItsShapedPlateInTheMiddleOfTheScreen) {
    QProcess probe;
    StartProbe(probe, {"--wait", "Inicializando..."});
    // The wait window is expected to be 196 x 94.
    const QPoint origin = WindowOrigin(QSize(196, 94));
    const QImage shot = Screenshot("wait-window.png", [&](const QImage& image) {
        // A point 8 px inside the left edge at mid-height lies on the plate. While it is not yet
        // plate-coloured, the window has not been drawn.
        return IsPlate(image.pixel(origin + QPoint(8, 50)));
    });
    ASSERT_EQ(shot.size(), Screen);
    EXPECT_TRUE(IsBlack(shot.pixel(origin)));  // the rounded corner is cut out
    EXPECT_TRUE(IsPlate(shot.pixel(origin + QPoint(8, 50))));
    // The message is written on the plate: light pixels along its lines.
    int light = 0;
    // Scans a 156 x 24 band where the text sits. Pixels with gray above 140 are counted as text,
    // and more than 40 of them means something was written.
    for (int x = 20; x < 176; ++x)
        for (int y = 36; y < 60; ++y)
            if (qGray(shot.pixel(origin + QPoint(x, y))) > 140) ++light;
    EXPECT_GT(light, 40);
    // The --wait probe never ends on its own.
    probe.kill();
    probe.waitForFinished();
}

TEST_F(ShellWindowsTest, AboutWindowTurnsItsPagesAndClosesWithItsButton) {
    QProcess probe;
    StartProbe(probe, {"--about"});
    // For 445 x 385 the origin is (289, 191), because integer division drops the half pixel.
    const QPoint origin = WindowOrigin(QSize(445, 385));
    const QImage shot = Screenshot("about-window.png", [&](const QImage& image) {
        return IsPlate(image.pixel(origin + QPoint(6, 200)));
    });
    ASSERT_EQ(shot.size(), Screen);
    EXPECT_TRUE(IsBlack(shot.pixel(origin)));
    EXPECT_TRUE(IsPlate(shot.pixel(origin + QPoint(6, 200))));

    // The second tab, below the pages, shows another page.
    const QPoint secondTab = origin + QPoint(195, 317);
    // --sync makes xdotool wait until the pointer has arrived before it clicks.
    RunOnDisplay("xdotool", {"mousemove", "--sync", QString::number(secondTab.x()),
                             QString::number(secondTab.y()), "click", "1"});
    // Compares each shot with the first page shot in a 405 x 220 area of the page. More than 1000
    // differing pixels counts as another page.
    const auto changedPixels = [&](const QImage& image) {
        int changed = 0;
        for (int x = 20; x < 425; ++x)
            for (int y = 80; y < 300; ++y)
                if (shot.pixel(origin + QPoint(x, y)) != image.pixel(origin + QPoint(x, y)))
                    ++changed;
        return changed;
    };
    // Retried until the page has changed, because the click and the redraw happen in another
    // process.
    const QImage page2 = Screenshot(
        "about-window-page2.png", [&](const QImage& image) { return changedPixels(image) > 1000; });
    EXPECT_GT(changedPixels(page2), 1000);

    // The button's corner sits at (333, 341) inside the window, and the offset of 48 and 15 puts
    // the click inside the button.
    const QPoint button = origin + QPoint(333 + 48, 341 + 15);
    RunOnDisplay("xdotool", {"mousemove", "--sync", QString::number(button.x()),
                             QString::number(button.y()), "click", "1"});
    // The probe prints "closed" only after ShowAbout returns, so this line proves the button
    // closed the window.
    ASSERT_TRUE(WaitForLine(probe, "closed"));
    EXPECT_TRUE(probe.waitForFinished(5000));
    EXPECT_EQ(probe.exitCode(), 0);
}

}  // namespace
