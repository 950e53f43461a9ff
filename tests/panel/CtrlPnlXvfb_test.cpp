// The control panel of the real program on a real X server: a song named on the command line
// plays with its play button lit; a click on pause lights the pause button instead, and a click on
// play lights the play button again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/Reg.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

namespace {

constexpr int ScreenWidth = 1024, ScreenHeight = 768;
// The panel opens 20 pixels in from the stage's corner; its pause and play buttons.
const QRect PlayButton(20 + 36, 20 + 34, 25, 22);
const QRect PauseButton(20 + 62, 20 + 34, 25, 22);
const QColor PlayingGreen(0x46, 0xA7, 0x58);
const QColor PausedAmber(0xFF, 0xB2, 0x24);

std::filesystem::path ProgramPath() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" /
           "vocalio";
}

std::filesystem::path SourceFolder() {
    const char* folder = std::getenv("VOCALIO_SOURCE_DIR");
    return folder ? folder : ".";
}

// Pixels of the area close to the colour.
int CountNear(const QImage& image, const QRect& area, const QColor& color) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) < 24 &&
                std::abs(pixel.green() - color.green()) < 24 &&
                std::abs(pixel.blue() - color.blue()) < 24)
                ++count;
        }
    return count;
}

int RunOn(const TXvfbServer& display, const std::string& command) {
    const int status = std::system(("DISPLAY=" + display.Display() + " " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QImage WaitForScreen(const TXvfbServer& display, const std::string& path, int seconds,
                     const std::function<bool(const QImage&)>& seen) {
    QImage screen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (RunOn(display, "import -window root '" + path + "'") == 0 &&
            screen.load(QString::fromStdString(path))) {
            screen = screen.convertToFormat(QImage::Format_RGB32);
            if (seen(screen)) break;
        }
        QThread::msleep(200);
    }
    return screen;
}

void ClickAt(const TXvfbServer& display, const QRect& button) {
    const QPoint centre = button.center();
    EXPECT_EQ(RunOn(display, "xdotool mousemove " + std::to_string(centre.x()) + " " +
                                 std::to_string(centre.y()) + " click 1"),
              0);
}

TEST(PanelProgram, PauseAndPlayOnThePanelOfTheRealProgram) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TTempFolder temp("vocalio-panel");
    const std::filesystem::path config = temp.Path() / "config";
    const std::filesystem::path album = temp.Path() / "album";
    std::filesystem::create_directories(album);
    const std::filesystem::path runtime = temp.Path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    TReg::SetSettingsFolder(QString::fromStdString(config.string()));
    TReg().WriteString("AlbumDir", QString::fromStdString(album.string() + "/"));

    const TXvfbServer display(ScreenWidth, ScreenHeight);
    TPulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << pulse.Log();

    QProcess vocalio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("VOCALIO_AUDIO_FILE", QString::fromStdString((temp.Path() / "song.wav").string()));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    vocalio.setProcessEnvironment(env);
    vocalio.setProcessChannelMode(QProcess::ForwardedChannels);
    const std::string song = (SourceFolder() / "samples" / "ciranda-cirandinha.kar").string();
    vocalio.start(QString::fromStdString(ProgramPath().string()), {QString::fromStdString(song)});
    ASSERT_TRUE(vocalio.waitForStarted(10000));

    const std::string shot = (temp.Path() / "screen.png").string();
    const QImage playing = WaitForScreen(display, shot, 30, [](const QImage& screen) {
        return CountNear(screen, PlayButton, PlayingGreen) > 20;
    });
    EXPECT_GT(CountNear(playing, PlayButton, PlayingGreen), 20) << "the play button is not lit";
    EXPECT_EQ(CountNear(playing, PauseButton, PausedAmber), 0);

    ClickAt(display, PauseButton);
    const QImage paused = WaitForScreen(display, shot, 10, [](const QImage& screen) {
        return CountNear(screen, PauseButton, PausedAmber) > 20;
    });
    EXPECT_GT(CountNear(paused, PauseButton, PausedAmber), 20) << "the pause button is not lit";
    EXPECT_EQ(CountNear(paused, PlayButton, PlayingGreen), 0);

    ClickAt(display, PlayButton);
    const QImage resumed = WaitForScreen(display, shot, 10, [](const QImage& screen) {
        return CountNear(screen, PlayButton, PlayingGreen) > 20;
    });
    EXPECT_GT(CountNear(resumed, PlayButton, PlayingGreen), 20) << "play did not resume";
    EXPECT_EQ(CountNear(resumed, PauseButton, PausedAmber), 0);
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS")) {
        paused.save(QString::fromLatin1(keep) + "/panel-paused.png");
        resumed.save(QString::fromLatin1(keep) + "/panel-resumed.png");
    }

    vocalio.terminate();
    ASSERT_TRUE(vocalio.waitForFinished(20000));
}

}  // namespace
