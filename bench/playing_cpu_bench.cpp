// How much of a core the program spends while a song plays, thread by thread. The real stage runs
// off screen in a home of its own and plays the demo song samples/ciranda-cirandinha.kar in real
// time through the embedded synthesizer, which writes its sound into a WAV file (audio:0) or plays
// it on its own stream to a private PulseAudio server with a null sink (audio:1);
// the microphone hears a WAV file of a voice holding a note, as with VOCALIO_MIC_FILE, so the
// scoring analysis runs as it does for a singer. The album folder holds the two demo songs. The
// screen is 1920x1080 unless --screen=WIDTHxHEIGHT says otherwise: the lyric is drawn in a font
// that grows with the stage, and so does the time it takes.
//
//   Stage/song:S/list:L/audio:A/guide:G
//                         S=1: measured from 1 s after the song starts, for 18 s (the song lasts
//                         20 s); S=0: the stage up with nothing playing, for 18 s.
//                         L=1: the control panel's song list unfolded.
//                         A=1: the sound to a PulseAudio server; A=0: to a WAV file.
//                         G=1: the pitch guide on ("Guia de afinação"): its band repainted at 60
//                         frames a second, the voice's pitch estimated on the capture thread.
//
// Counters, in percent of one core over the wall time measured (CPU time from
// /proc/self/task/*/schedstat, the whole process from its CPU clock):
//   GuiThread_pct     the GUI thread: stage, control panel, performance loop, title marquee,
//                     lyric painting, microphone analysis
//   TimerThreads_pct  the player's timer thread (vocalio-timer), which sends the song's MIDI
//                     events, and the lyric timer's pacing thread (vocalio-pacer)
//   Synth_pct         the thread on which FluidSynth renders: the WAV writer (vocalio-wavfile)
//                     or the PulseAudio stream's (vocalio-synth)
//   Mic_pct           the microphone's capture thread (vocalio-capture), reading the voice file
//   Other_pct         every other thread (Qt's and the libraries' own), and threads that ended
//                     while measured
//   Total_pct         the whole process
// Each thread found is listed on stderr with its role and share.
//   build/bench/playing_cpu_bench [--screen=1024x768]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Main.h"
#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "panel/CtrlPnl.h"
#include "platform/AudioCapture.h"
#include "platform/PulseMixer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StageHome.h"
#include "tests/support/VoiceWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr auto Measured = std::chrono::seconds(18);
constexpr auto SettleAfterStart = std::chrono::seconds(1);
constexpr auto StartTimeout = std::chrono::seconds(10);
const fs::path Samples = fs::path(VOCALIO_SOURCE_DIR) / "samples";
const fs::path DemoSong = Samples / "ciranda-cirandinha.kar";

// ---- CPU time by thread ----

enum class TRole { Gui, Timers, Synth, Mic, Other };

struct TThreadCpu {
    std::string Name;
    int64_t CpuNs = 0;
};

std::string ReadLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The threads alive now, by id; one that ends while being read is left out.
std::map<int, TThreadCpu> ReadThreads() {
    std::map<int, TThreadCpu> threads;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
        const std::string schedstat = ReadLine(task.path() / "schedstat");
        if (schedstat.empty()) continue;
        // The first field is the time the thread has spent on a CPU, in nanoseconds.
        threads[std::stoi(task.path().filename().string())] = {ReadLine(task.path() / "comm"),
                                                               std::stoll(schedstat)};
    }
    return threads;
}

int64_t ProcessCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TRole RoleOf(int tid, const std::string& name) {
    if (tid == getpid()) return TRole::Gui;
    if (name == "vocalio-timer" || name == "vocalio-pacer") return TRole::Timers;
    if (name == "vocalio-wavfile" || name == "vocalio-synth" ||
        name.find("fluid") != std::string::npos)
        return TRole::Synth;
    if (name == "vocalio-capture") return TRole::Mic;
    return TRole::Other;
}

const char* Describe(int tid, const std::string& name) {
    if (tid == getpid()) return "GUI thread";
    if (name == "vocalio-timer") return "player's timer (sends the MIDI events)";
    if (name == "vocalio-pacer") return "lyric timer's pacing thread";
    if (name == "vocalio-wavfile") return "WAV writer (FluidSynth renders here)";
    if (name == "vocalio-synth") return "PulseAudio stream (FluidSynth renders here)";
    if (name.find("fluid") != std::string::npos) return "FluidSynth's own";
    if (name == "vocalio-capture") return "microphone capture (voice file)";
    if (name == "Thread (pooled)") return "Qt's thread pool";
    if (name == "QDBusConnection") return "Qt's D-Bus thread";
    // Named as the program: a thread nobody named. Here, the OpenMP worker of libgomp, which
    // FluidSynth brings in.
    if (name == ReadLine("/proc/self/comm")) return "unnamed (libgomp's, from FluidSynth)";
    return "other";
}

// CPU spent between two readings, by role, and per thread on stderr.
class TCpuWindow {
  public:
    // The process's reading encloses the threads' readings, so that no thread is seen to spend
    // more than the process.
    void Begin() {
        FProcessBefore = ProcessCpuNs();
        FBefore = ReadThreads();
        FWall.start();
    }
    void End(benchmark::State& state, const char* title) {
        const double wallNs = double(FWall.nsecsElapsed());
        const std::map<int, TThreadCpu> after = ReadThreads();
        const int64_t processNs = ProcessCpuNs() - FProcessBefore;
        std::map<TRole, int64_t> byRole;
        std::fprintf(stderr, "%s: %.1f s, percent of one core by thread:\n", title, wallNs / 1e9);
        for (const auto& [tid, thread] : after) {
            const auto before = FBefore.find(tid);
            const int64_t spent =
                thread.CpuNs - (before == FBefore.end() ? 0 : before->second.CpuNs);
            const TRole role = RoleOf(tid, thread.Name);
            if (role != TRole::Other) byRole[role] += spent;
            std::fprintf(stderr, "  %7d  %-16s %-40s %6.2f\n", tid, thread.Name.c_str(),
                         Describe(tid, thread.Name), 100.0 * double(spent) / wallNs);
        }
        int64_t named = 0;
        for (const auto& [role, spent] : byRole) named += spent;
        byRole[TRole::Other] = processNs - named;
        const auto percent = [&](TRole role) { return 100.0 * double(byRole[role]) / wallNs; };
        state.counters["GuiThread_pct"] = percent(TRole::Gui);
        state.counters["TimerThreads_pct"] = percent(TRole::Timers);
        state.counters["Synth_pct"] = percent(TRole::Synth);
        state.counters["Mic_pct"] = percent(TRole::Mic);
        state.counters["Other_pct"] = percent(TRole::Other);
        state.counters["Total_pct"] = 100.0 * double(processNs) / wallNs;
        state.SetIterationTime(wallNs / 1e9);
    }

  private:
    std::map<int, TThreadCpu> FBefore;
    int64_t FProcessBefore = 0;
    QElapsedTimer FWall;
};

// ---- The stage ----

// Runs events for `span`, or until `done` holds (checked every 20 ms).
void RunEvents(std::chrono::milliseconds span, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    QTimer check;
    if (done) {
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done()) loop.quit();
        });
        check.start(20);
    }
    loop.exec();
}

// A voice holding A4 for the whole measurement, at the microphone's own rate.
void WriteVoice(const QString& path) {
    constexpr int32_t Ms = 40000;
    WriteWavFile(path.toStdString(), SynthesizeVoice({{0, Ms, 69}}, Ms), 8000);
}

TStageServices BenchServices(const QString& voice, QStringList& messages) {
    TStageServices services;
    services.Microphone.Capture = std::make_unique<TWavFileCapture>(voice.toStdString());
    services.Microphone.Mixer = std::make_unique<TFakeRecordingMixer>();
    services.ShowMessage = [&messages](const QString& text) { messages.append(text); };
    services.RunScore = [](std::vector<TSillable>&, const TScoreOptions&, QWidget*, const auto&) {
        return 0;
    };
    return services;
}

void Stage(benchmark::State& state) {
    const bool playing = state.range(0) != 0;
    const bool unfolded = state.range(1) != 0;
    const bool toServer = state.range(2) != 0;
    const bool guide = state.range(3) != 0;
    QTemporaryDir folder;
    const TStageHome home(folder.path());
    TReg().WriteInteger("PitchGuide", guide ? 1 : 0);
    for (const char* song : {"ciranda-cirandinha.kar", "marcha-soldado.kar"})
        fs::copy_file(Samples / song, folder.filePath("album/" + QString(song)).toStdString());
    const QString voice = folder.filePath("voice.wav");
    WriteVoice(voice);
    const TScopedEnv audioFile(
        "VOCALIO_AUDIO_FILE",
        toServer ? nullptr : folder.filePath("synth.wav").toUtf8().constData());
    TPulseServer server;
    if (toServer && !server.Start()) {
        state.SkipWithError("the PulseAudio server did not start");
        return;
    }
    QStringList messages;
    for (auto _ : state) {
        const QStringList songs =
            playing ? QStringList{QString::fromStdString(DemoSong.string())} : QStringList{};
        TVocalioMain stage(songs, BenchServices(voice, messages));
        stage.show();
        if (unfolded) stage.ControlPanel()->ShowPanel2();
        if (playing) {
            RunEvents(StartTimeout, [&] { return stage.Song().State() >= 2; });
            if (stage.Song().State() < 2) {
                state.SkipWithError("the demo song did not start");
                break;
            }
        }
        RunEvents(SettleAfterStart);
        TCpuWindow window;
        window.Begin();
        RunEvents(Measured);
        const QString title = QStringLiteral("%1%2%3, stage %4x%5")
                                  .arg(playing ? "playing" : "idle")
                                  .arg(unfolded ? ", list unfolded" : "")
                                  .arg(guide ? ", pitch guide" : "")
                                  .arg(stage.width())
                                  .arg(stage.height());
        window.End(state, title.toUtf8().constData());
        if (playing && stage.Song().State() < 2) state.SkipWithError("the song ended too soon");
        if (unfolded && !stage.ControlPanel()->ListShown())
            state.SkipWithError("the song list did not unfold");
    }
    if (!messages.isEmpty()) state.SkipWithError(messages.join(" | ").toUtf8().constData());
}
BENCHMARK(Stage)
    ->ArgNames({"song", "list", "audio", "guide"})
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The offscreen platform tells of every shape given to the panel's window, each time it folds.
QtMessageHandler PreviousHandler = nullptr;
void QuietShapeWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    PreviousHandler(type, context, text);
}

// Takes --screen=WIDTHxHEIGHT out of the arguments; 1920x1080 without it.
QSize ScreenSize(int& argc, char** argv) {
    QSize size(1920, 1080);
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!arg.startsWith(QLatin1String("--screen="))) continue;
        const QStringList parts = arg.mid(9).split(QLatin1Char('x'));
        if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
        std::copy(argv + i + 1, argv + argc + 1, argv + i);
        --argc;
        break;
    }
    return size;
}

// The offscreen platform's one screen, of the given size.
QString WriteScreenConfig(const QTemporaryDir& folder, QSize size) {
    const QString path = folder.filePath("screen.json");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(
        QStringLiteral(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": %1, )"
                       R"("height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
            .arg(size.width())
            .arg(size.height())
            .toUtf8());
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const QSize screen = ScreenSize(argc, argv);
    if (screen.width() < 640 || screen.height() < 480) {
        std::fprintf(stderr, "--screen wants WIDTHxHEIGHT, at least 640x480\n");
        return 1;
    }
    const QTemporaryDir config;
    // Off screen, and no PulseAudio server answers but the one a run starts: the mixer sliders
    // act on nothing.
    qputenv("QT_QPA_PLATFORM",
            ("offscreen:configfile=" + WriteScreenConfig(config, screen)).toUtf8());
    qputenv("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext(
        "screen", QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
    PreviousHandler = qInstallMessageHandler(QuietShapeWarnings);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
