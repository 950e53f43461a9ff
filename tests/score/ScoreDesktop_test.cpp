#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <functional>

#include "tests/support/XvfbServer.h"

// The score and details windows as real windows on an X server of their own (Xvfb), driven with
// xdotool and checked on screenshots (kept beside the test as score-window.png and
// details-window.png): the count-up lands on the score in gold, "Detalhes..."
// opens the table, Esc closes it and the program ends.

namespace {

constexpr QSize Screen(1024, 768);

QProcessEnvironment X11Environment(const std::string& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

bool RunTool(const std::string& display, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(X11Environment(display));
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// A screenshot (kept beside the test as `file`) once `ready` holds for it, or the last one taken
// within 15 s: a busy machine may take its time to draw.
QImage Screenshot(const std::string& display, const QString& file,
                  const std::function<bool(const QImage&)>& ready) {
    QImage shot;
    QElapsedTimer clock;
    clock.start();
    do {
        if (RunTool(display, QStringLiteral("import"), {"-window", "root", file}))
            shot = QImage(file);
    } while (!(shot.size() == Screen && ready(shot)) && clock.elapsed() < 15000);
    return shot;
}

// Pixels inside a rectangle that pass a test.
int Count(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixelColor(x, y))) ++count;
    return count;
}

bool IsGold(QColor c) {
    return c.red() > 230 && c.green() > 170 && c.blue() < 120;
}
// The remark's lettering: the light accent.
bool IsAccent(QColor c) {
    return c.red() > 140 && c.green() > 190 && c.blue() > 190;
}

}  // namespace

TEST(ScoreDesktop, ScoreLandsThenDetailsOpenAndClose) {
    int argc = 1;
    char name[] = "score_desktop_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TXvfbServer xvfb(Screen.width(), Screen.height());

    QProcess demo;
    demo.setProcessEnvironment(X11Environment(xvfb.Display()));
    demo.start(QCoreApplication::applicationDirPath() + QStringLiteral("/score_windows_demo"),
               {QStringLiteral("85")});
    ASSERT_TRUE(demo.waitForStarted());

    // The window sits in the middle of the screen; 85 lands after about 4.9 s, with its remark.
    const QRect window((Screen.width() - 248) / 2, (Screen.height() - 194) / 2, 248, 194);
    const QRect remark(window.left() + 26, window.top() + 106, 196, 36);
    const QImage score =
        Screenshot(xvfb.Display(), QStringLiteral("score-window.png"),
                   [&](const QImage& shot) { return Count(shot, remark, IsAccent) > 100; });
    ASSERT_EQ(score.size(), Screen);
    EXPECT_GT(Count(score, remark, IsAccent), 100);
    EXPECT_GT(Count(score, QRect(window.left() + 60, window.top() + 10, 130, 85), IsGold), 800);
    // Outside the window's shape the black screen shows through: its corner is cut.
    EXPECT_EQ(score.pixelColor(window.topLeft()), QColor(Qt::black));

    // "Detalhes..." at (124, 151) in the window, 101 x 20.
    const QPoint button = window.topLeft() + QPoint(124 + 50, 151 + 10);
    ASSERT_TRUE(RunTool(xvfb.Display(), QStringLiteral("xdotool"),
                        {"mousemove", "--sync", QString::number(button.x()),
                         QString::number(button.y()), "click", "1"}));
    // The keyboard's first white key at the top of the details window (497 x 281, centred).
    const QPoint key((Screen.width() - 497) / 2 + 46 + 5, (Screen.height() - 281) / 2 + 18 + 50);
    const QImage details =
        Screenshot(xvfb.Display(), QStringLiteral("details-window.png"),
                   [&](const QImage& shot) { return shot.pixelColor(key) == QColor(Qt::white); });
    EXPECT_EQ(details.pixelColor(key), QColor(Qt::white));

    ASSERT_TRUE(RunTool(xvfb.Display(), QStringLiteral("xdotool"), {"key", "Down", "Escape"}));
    ASSERT_TRUE(demo.waitForFinished(10000));
    EXPECT_EQ(demo.exitCode(), 0);
    EXPECT_EQ(demo.readAllStandardOutput().trimmed(), QByteArray("85"));
}
