// The programs as `cmake --install` puts them into a prefix of their own, run from there: they
// answer --version and --help on a terminal without a display, and, with the prefix's share folder
// among the system's data folders as a package puts it, the first start opens the demo songs
// installed beside the program, plays one, and keeps to the system's menu entry.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Install.h"
#include "common/Reg.h"
#include "karaoke/Lyrics.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ProgramOnXvfb.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFile.h"

namespace {

namespace fs = std::filesystem;

// The build installed once for all the tests of this program; empty when the install failed.
const fs::path& Prefix() {
    static const TTempFolder folder("vocalio-prefix");
    static const fs::path prefix = [] {
        const fs::path path = folder.Path() / "usr";
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(VOCALIO_CMAKE_COMMAND, {"--install", VOCALIO_BINARY_DIR, "--prefix",
                                              QString::fromStdString(path.string())});
        const bool done = install.waitForFinished(300000) && install.exitCode() == 0;
        if (!done) ADD_FAILURE() << install.readAll().toStdString();
        return done ? path : fs::path();
    }();
    return prefix;
}

struct TOutput {
    int ExitCode = -1;
    std::string Text;
};

// Runs an installed program with no display to reach.
TOutput RunWithoutDisplay(const std::string& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString((Prefix() / "bin" / program).string()), arguments);
    if (!process.waitForFinished(20000)) return {};
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

TEST(InstalledProgram, AnswersOnTheTerminalWithoutADisplay) {
    ASSERT_FALSE(Prefix().empty());
    struct Case {
        const char* Program;
        const char* Option;
        std::string Expected;
    };
    const std::string version = VOCALIO_TEST_VERSION;
    for (const Case& c : {Case{"vocalio-info", "--version", "vocalio-info " + version + "\n"},
                          Case{"vocalio", "--version", "Vocalio " + version + "\n"},
                          Case{"vocalio", "--help", "-v, --version"}}) {
        const TOutput out = RunWithoutDisplay(c.Program, {c.Option});
        EXPECT_EQ(out.ExitCode, 0) << c.Program << ' ' << c.Option;
        EXPECT_NE(out.Text.find(c.Expected), std::string::npos) << out.Text;
    }
}

double Loudness(const std::vector<double>& samples) {
    double sum = 0;
    for (const double s : samples) sum += s * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

TEST(InstalledProgram, FirstStartPlaysTheDemoSongsAndKeepsToTheSystemsMenuEntry) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    ASSERT_FALSE(Prefix().empty());
    TProgramOnXvfb program("vocalio-installed");
    TReg().DeleteKeyTree();  // a first start: no album folder chosen yet
    program.Program = Prefix() / "bin" / "vocalio";
    program.ExtraEnvironment.insert(
        "XDG_DATA_DIRS", QString::fromStdString((Prefix() / "share").string()) + ":/usr/share");
    program.ExtraEnvironment.insert(
        "PATH", QString::fromStdString((Prefix() / "bin").string()) + ':' + qgetenv("PATH"));
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {}));

    // Keys go to the window that has the focus: wait for the control panel over the stage.
    const QRect screen(0, 0, TProgramOnXvfb::ScreenWidth, TProgramOnXvfb::ScreenHeight);
    const QRect panel(20, 20, 530, 91);
    const auto panelUp = [&](const QImage& shot) {
        return CountColor(shot, panel, QColor(175, 223, 224)) > 100 &&
               CountColor(shot, screen, Qt::black) < screen.width() * screen.height() / 4;
    };
    ASSERT_TRUE(panelUp(program.WaitForScreen(60, panelUp))) << "the program did not show";

    // The first start switched everything on without writing a menu entry of its own: the
    // system's is in the menu and the file types name it.
    EXPECT_EQ(TReg().ReadString("AlbumDir", ""),
              QString::fromStdString((Prefix() / "share/vocalio/songs/").string()));
    EXPECT_FALSE(fs::exists(program.Folder() / "data/applications" / DesktopId.toStdString()));
    EXPECT_TRUE(fs::exists(program.Folder() / "Desktop" / DesktopId.toStdString()));
    QFile mimeApps(QString::fromStdString((program.Config() / "mimeapps.list").string()));
    ASSERT_TRUE(mimeApps.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(mimeApps.readAll()).count("=" + DesktopId + ";"), 3);

    // Down unfolds the song list on the demo songs, Enter reserves the first, Right plays it.
    for (const char* key : {"Down", "Return", "Right"}) {
        EXPECT_EQ(program.RunOn(std::string("xdotool key ") + key), 0);
        QThread::msleep(1000);
    }
    const auto lyricsShown = [&](const QImage& shot) {
        return CountColor(shot, screen, TLyricColors().NormalFill) > 2000;
    };
    EXPECT_TRUE(lyricsShown(program.WaitForScreen(30, lyricsShown))) << "no lyrics on the stage";

    // The power button in the stage's top-right corner ends the program, which closes its WAV
    // file: the song was heard.
    EXPECT_EQ(program.ClickAt(TProgramOnXvfb::ScreenWidth - 16, 13), 0);
    ASSERT_TRUE(vocalio.waitForFinished(30000));
    EXPECT_EQ(vocalio.exitCode(), 0);
    EXPECT_GT(Loudness(ReadWavFile(program.Wav().string()).Mono()), 0.01);
}

}  // namespace
