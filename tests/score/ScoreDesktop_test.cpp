#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

// The score and details windows as real windows on an X server of their own (Xvfb), driven with
// xdotool and checked on screenshots: the count-up lands on the score in gold, "Detalhes..."
// opens the table, Esc closes it and the program ends.

namespace {

// An Xvfb of the test's own; -displayfd picks a free display, so tests can run side by side.
class TXvfb {
  public:
    TXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n > 0) FDisplay = QStringLiteral(":%1").arg(QString::fromLatin1(buffer).trimmed());
    }
    ~TXvfb() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
    const QString& Display() const { return FDisplay; }

  private:
    pid_t FPid = -1;
    QString FDisplay;
};

QProcessEnvironment X11Environment(const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

bool RunTool(const QString& display, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(X11Environment(display));
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

QImage Screenshot(const QString& display, const QString& file) {
    if (!RunTool(display, QStringLiteral("import"), {"-window", "root", file})) return {};
    return QImage(file);
}

// Pixels of the score's gold (bright, warm) inside a rectangle.
int GoldPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 230 && c.green() > 170 && c.blue() < 120) ++count;
        }
    return count;
}

}  // namespace

TEST(ScoreDesktop, ScoreLandsThenDetailsOpenAndClose) {
    int argc = 1;
    char name[] = "score_desktop_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());

    QProcess demo;
    demo.setProcessEnvironment(X11Environment(xvfb.Display()));
    demo.start(QCoreApplication::applicationDirPath() + QStringLiteral("/score_windows_demo"),
               {QStringLiteral("85")});
    ASSERT_TRUE(demo.waitForStarted());

    // The window sits in the middle of the 1024 x 768 screen; 85 lands after about 4.9 s.
    const QRect window((1024 - 248) / 2, (768 - 194) / 2, 248, 194);
    QThread::msleep(6000);
    const QImage score = Screenshot(xvfb.Display(), shots.filePath(QStringLiteral("score.png")));
    ASSERT_FALSE(score.isNull());
    EXPECT_GT(GoldPixels(score, QRect(window.left() + 60, window.top() + 10, 130, 85)), 800);
    // Outside the window's shape the screen shows through: its corner is cut.
    EXPECT_EQ(score.pixelColor(window.topLeft()), score.pixelColor(10, 10));

    // "Detalhes..." at (124, 151) in the window, 101 x 20.
    const QPoint button = window.topLeft() + QPoint(124 + 50, 151 + 10);
    ASSERT_TRUE(RunTool(
        xvfb.Display(), QStringLiteral("xdotool"),
        {"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"}));
    QThread::msleep(800);
    const QImage details =
        Screenshot(xvfb.Display(), shots.filePath(QStringLiteral("details.png")));
    ASSERT_FALSE(details.isNull());
    // The keyboard's white keys at the top of the details window (497 x 281, centred).
    const QPoint keys((1024 - 497) / 2 + 46 + 5, (768 - 281) / 2 + 18 + 50);
    EXPECT_EQ(details.pixelColor(keys), QColor(Qt::white));

    ASSERT_TRUE(RunTool(xvfb.Display(), QStringLiteral("xdotool"), {"key", "Down", "Escape"}));
    ASSERT_TRUE(demo.waitForFinished(5000));
    EXPECT_EQ(demo.exitCode(), 0);
    EXPECT_EQ(demo.readAllStandardOutput().trimmed(), QByteArray("85"));
}
