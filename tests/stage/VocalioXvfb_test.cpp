// The real program on a real X server: a song named on the command line plays on the stage, its
// lyrics appear and light up, the synthesizer's sound goes to a WAV file, and the power button
// ends the program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/Reg.h"
#include "karaoke/Lyrics.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFile.h"
#include "tests/support/XvfbServer.h"

namespace {

constexpr int ScreenWidth = 1024, ScreenHeight = 768;

std::filesystem::path ProgramPath() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" /
           "vocalio";
}

// CTest gives the source folder, where the demo songs are.
std::filesystem::path SourceFolder() {
    const char* folder = std::getenv("VOCALIO_SOURCE_DIR");
    return folder ? folder : ".";
}

int CountColor(const QImage& image, const QColor& color) {
    int count = 0;
    const QRgb wanted = color.rgb();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] | 0xFF000000u) == wanted) ++count;
    }
    return count;
}

// Runs a shell command on the display; its exit status.
int RunOn(const TXvfbServer& display, const std::string& command) {
    const int status = std::system(("DISPLAY=" + display.Display() + " " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes screenshots until `seen` holds for one (up to `seconds`); the last one taken.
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

// Bright pixels (the disc of a reserved song's picture) in a rectangle of the screen.
int BrightPixels(const QImage& screen, const QRect& rect) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (c.red() > 190 && c.green() > 190 && c.blue() > 190) ++count;
        }
    return count;
}

double Rms(const std::vector<double>& samples) {
    double sum = 0;
    for (const double s : samples) sum += s * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

TEST(VocalioProgram, PlaysASongOnTheStageAndThePowerButtonEndsIt) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TTempFolder temp("vocalio-stage");
    const std::filesystem::path config = temp.Path() / "config";
    const std::filesystem::path album = temp.Path() / "album";
    std::filesystem::create_directories(album);
    // A runtime folder of its own: no other Vocalio running for this user takes the song over.
    const std::filesystem::path runtime = temp.Path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    TReg::SetSettingsFolder(QString::fromStdString(config.string()));
    TReg().WriteString("AlbumDir", QString::fromStdString(album.string() + "/"));

    const TXvfbServer display(ScreenWidth, ScreenHeight);
    TPulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << pulse.Log();

    const std::string wav = (temp.Path() / "stage.wav").string();
    QProcess vocalio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    // The first run installs the desktop entries: into a home of the test's own.
    env.insert("HOME", QString::fromStdString(temp.Path().string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((temp.Path() / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("VOCALIO_AUDIO_FILE", QString::fromStdString(wav));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    vocalio.setProcessEnvironment(env);
    vocalio.setProcessChannelMode(QProcess::ForwardedChannels);
    const std::string song = (SourceFolder() / "samples" / "ciranda-cirandinha.kar").string();
    vocalio.start(QString::fromStdString(ProgramPath().string()), {QString::fromStdString(song)});
    ASSERT_TRUE(vocalio.waitForStarted(10000));

    const TLyricColors colors;
    const std::string shot = (temp.Path() / "screen.png").string();
    const QImage lyrics = WaitForScreen(display, shot, 30, [&](const QImage& screen) {
        return CountColor(screen, colors.NormalFill) > 2000;
    });
    EXPECT_GT(CountColor(lyrics, colors.NormalFill), 2000) << "no lyrics on the stage";
    const QImage sung = WaitForScreen(display, shot, 30, [&](const QImage& screen) {
        return CountColor(screen, colors.HighlightFill) > 500;
    });
    EXPECT_GT(CountColor(sung, colors.HighlightFill), 500) << "no syllable lit up";

    // The power button sits in the stage's top-right corner.
    EXPECT_EQ(
        RunOn(display, "xdotool mousemove " + std::to_string(ScreenWidth - 16) + " 13 click 1"), 0);
    ASSERT_TRUE(vocalio.waitForFinished(20000));
    EXPECT_EQ(vocalio.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vocalio.exitCode(), 0);

    const TWavData sound = ReadWavFile(wav);
    EXPECT_GT(sound.FrameCount(), size_t(sound.SampleRate));  // more than a second of music
    EXPECT_GT(Rms(sound.Mono()), 0.01);
}

TEST(VocalioProgram, SecondStartHandsItsSongsToTheFirst) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TTempFolder temp("vocalio-handoff");
    const std::filesystem::path config = temp.Path() / "config";
    const std::filesystem::path songs = temp.Path() / "songs";
    const std::filesystem::path runtime = temp.Path() / "runtime";
    std::filesystem::create_directories(songs);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    TReg::SetSettingsFolder(QString::fromStdString(config.string()));
    TReg().WriteString("AlbumDir", QString::fromStdString(songs.string() + "/"));
    const std::filesystem::path demo = SourceFolder() / "samples" / "ciranda-cirandinha.kar";
    std::filesystem::copy_file(demo, songs / "primeira.kar");
    std::filesystem::copy_file(demo, songs / "segunda.kar");
    std::ofstream(songs / "notas.TXT") << "not a song";

    const TXvfbServer display(ScreenWidth, ScreenHeight);
    TPulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << pulse.Log();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    env.insert("HOME", QString::fromStdString(temp.Path().string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((temp.Path() / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("VOCALIO_AUDIO_FILE", QString::fromStdString((temp.Path() / "out.wav").string()));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const QString program = QString::fromStdString(ProgramPath().string());
    const auto start = [&](QProcess& process, const QStringList& arguments) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setWorkingDirectory(QString::fromStdString(songs.string()));
        process.start(program, arguments);
        return process.waitForStarted(10000);
    };

    QProcess first;
    ASSERT_TRUE(start(first, {}));
    // Once the stage is up (its control panel at the top-left corner, with its idle text and
    // outline in the accent colour), the second
    // hands its paths over (relative ones, made absolute) and ends.
    const std::string shot = (temp.Path() / "screen.png").string();
    const QColor accent(175, 223, 224);
    const QRect panel(20, 20, 530, 91);
    const auto stageUp = [&](const QImage& screen) {
        return CountColor(screen.copy(panel), accent) > 100;
    };
    ASSERT_TRUE(stageUp(WaitForScreen(display, shot, 30, stageUp)));
    QProcess second;
    ASSERT_TRUE(start(second, {"primeira.kar", "notas.TXT", "segunda.kar"}));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);

    // The first plays the first song (its queue was empty) and keeps the other one waiting: one
    // disc under the control panel, at (66, 116), and none beside it.
    const TLyricColors colors;
    const QRect slot0(66, 116, 45, 42), slot1(119, 116, 45, 42);
    // The control panel stays in front of the stage.
    const auto playingOneWaiting = [&](const QImage& screen) {
        return CountColor(screen, colors.NormalFill) > 2000 && BrightPixels(screen, slot0) > 200 &&
               BrightPixels(screen, slot1) < 20 && stageUp(screen);
    };
    EXPECT_TRUE(playingOneWaiting(WaitForScreen(display, shot, 30, playingOneWaiting)));

    // A start without songs changes nothing.
    QProcess third;
    ASSERT_TRUE(start(third, {}));
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(playingOneWaiting(WaitForScreen(display, shot, 5, playingOneWaiting)));

    EXPECT_EQ(
        RunOn(display, "xdotool mousemove " + std::to_string(ScreenWidth - 16) + " 13 click 1"), 0);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
