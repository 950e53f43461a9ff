#pragma once

// The real vocalio program on an X server of its own (Xvfb) with a private PulseAudio server, in a
// home of its own: settings, album folder, desktop entries, runtime folder (no other Vocalio of
// the user takes its songs over) and the synthesizer's WAV file all in a temporary folder. The
// test drives it with xdotool and looks at screenshots.

#include <sys/wait.h>

#include <QImage>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Reg.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

class TProgramOnXvfb {
  public:
    static constexpr int ScreenWidth = 1024, ScreenHeight = 768;

    // Makes the folders and writes the album folder into the program's settings; the servers
    // start with StartServers.
    explicit TProgramOnXvfb(const std::string& prefix) : FTemp(prefix) {
        std::filesystem::create_directories(Album());
        std::filesystem::create_directories(Runtime());
        std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all);
        TReg::SetSettingsFolder(QString::fromStdString(Config().string()));
        TReg().WriteString("AlbumDir", QString::fromStdString(Album().string() + "/"));
    }

    // The display's screens (set before StartServers): one of ScreenWidth x ScreenHeight unless
    // a test wants more.
    std::vector<TXvfbServer::TScreen> Screens = {{ScreenWidth, ScreenHeight}};

    // False when PulseAudio did not start, with its output in PulseLog().
    bool StartServers() {
        FDisplay.emplace(Screens);
        return FPulse.Start();
    }
    std::string PulseLog() const { return FPulse.Log(); }

    std::filesystem::path Folder() const { return FTemp.Path(); }
    std::filesystem::path Album() const { return Folder() / "album"; }
    std::filesystem::path Config() const { return Folder() / "config"; }
    // Where the synthesizer's sound goes.
    std::filesystem::path Wav() const { return Folder() / "out.wav"; }

    // The program that Start starts: the one built beside the tests (build/bin) unless changed, and
    // variables to add to the environment made for it.
    std::filesystem::path Program = BuiltProgram();
    QProcessEnvironment ExtraEnvironment;

    // Starts the program with those arguments.
    bool Start(QProcess& process, const QStringList& arguments,
               const std::filesystem::path& workingFolder = {}) const {
        process.setProcessEnvironment(Environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!workingFolder.empty())
            process.setWorkingDirectory(QString::fromStdString(workingFolder.string()));
        process.start(QString::fromStdString(Program.string()), arguments);
        return process.waitForStarted(10000);
    }

    // Runs a shell command on the display; its exit status.
    int RunOn(const std::string& command) const {
        const int status = std::system(("DISPLAY=" + FDisplay->Display() + " " + command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int ClickAt(int x, int y) const {
        return RunOn("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                     " click 1");
    }

    // Takes screenshots of a screen of the display until `seen` holds for one (up to `seconds`);
    // the last one taken.
    QImage WaitForScreen(int seconds, const std::function<bool(const QImage&)>& seen,
                         int screenNumber = 0) const {
        const std::string path = (Folder() / "screen.png").string();
        const std::string display = FDisplay->Display() + "." + std::to_string(screenNumber);
        QImage screen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (RunOn("import -display " + display + " -window root '" + path + "'") == 0 &&
                screen.load(QString::fromStdString(path))) {
                screen = screen.convertToFormat(QImage::Format_RGB32);
                if (seen(screen)) break;
            }
            QThread::msleep(200);
        }
        return screen;
    }

    // CTest gives the source folder, where the demo songs are.
    static std::filesystem::path DemoSong() {
        const char* folder = std::getenv("VOCALIO_SOURCE_DIR");
        return std::filesystem::path(folder ? folder : ".") / "samples" / "ciranda-cirandinha.kar";
    }

  private:
    std::filesystem::path Runtime() const { return Folder() / "runtime"; }

    static std::filesystem::path BuiltProgram() {
        return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" /
               "vocalio";
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto set = [&env](const char* name, const std::filesystem::path& value) {
            env.insert(QString::fromLatin1(name), QString::fromStdString(value.string()));
        };
        env.insert("DISPLAY", QString::fromStdString(FDisplay->Display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        set("XDG_CONFIG_HOME", Config());
        set("HOME", Folder());  // the first run installs the desktop entries here
        set("XDG_DATA_HOME", Folder() / "data");
        set("XDG_RUNTIME_DIR", Runtime());
        set("VOCALIO_AUDIO_FILE", Wav());
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        for (const QString& name : ExtraEnvironment.keys())
            env.insert(name, ExtraEnvironment.value(name));
        return env;
    }

    const TTempFolder FTemp;
    std::optional<TXvfbServer> FDisplay;
    TPulseServer FPulse;
};
