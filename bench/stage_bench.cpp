// The stage's two figures:
//   StartUpToFirstPaint: from creating the stage (settings, album of 20 000 songs already saved,
//     background picture, control panel, microphone) to its first paint on the screen.
//   HighlightLateness: a 40-second song played in real time through the performance loop on its
//     55 ms threaded timer. For each syllable: the time from the moment the player's time reached
//     the syllable (watched every millisecond from a thread of its own) to the moment the loop
//     drew it lit (Median_ms, P99_ms, Max_ms); and how far past the syllable's time the player's
//     time was at that drawing (PastMedian_ms, PastP99_ms), which adds the player's own 25 ms
//     steps.
//   build/bench/stage_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "album/Album.h"
#include "album/AlbumList.h"
#include "app/Main.h"
#include "bench/AlbumShown.h"
#include "bench/BenchStage.h"
#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "midi/ThdTimer.h"
#include "panel/CtrlPnl.h"
#include "platform/AudioCapture.h"
#include "platform/MidiDeviceRecording.h"
#include "platform/PulseMixer.h"
#include "show/PerformanceLoop.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

QApplication& Application() {
    static int argc = 1;
    static char name[] = "stage_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// 25 artists x 8 discs x 100 songs, with the album file of a first build saved beside them.
class SongTree {
  public:
    SongTree() {
        for (int a = 0; a < 25; ++a)
            for (int d = 0; d < 8; ++d) {
                const std::string folder =
                    Root + "Artista_" + std::to_string(a) + "/Disco_" + std::to_string(d) + "/";
                fs::create_directories(folder);
                for (int s = 0; s < 100; ++s)
                    std::ofstream(folder + "Faixa_" + std::to_string(s) + " - Canção.kar");
            }
        TAlbum().BuildFromFolder(Root, {".kar", ".mid", ".st3"});
    }
    const TTempFolder Temp{"vocalio-stage-bench"};
    const std::string Root = Temp.PathWithSlash();
};

TStageServices BenchServices() {
    TStageServices services;
    services.Microphone.Capture = std::make_unique<TFakeCapture>();
    services.Microphone.Mixer = std::make_unique<TFakeRecordingMixer>();
    services.ShowMessage = [](const QString&) {};
    return services;
}

// Ends `loop` at the first paint of the widget it watches.
class TFirstPaint : public QObject {
  public:
    explicit TFirstPaint(QEventLoop& loop) : FLoop(loop) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) FLoop.quit();
        return false;
    }

  private:
    QEventLoop& FLoop;
};

void StartUpToFirstPaint(benchmark::State& state) {
    Application();
    static const SongTree tree;
    const TTempFolder settings("vocalio-stage-bench-settings");
    TReg::SetSettingsFolder(QString::fromStdString(settings.Path().string()));
    TReg().WriteString("AlbumDir", QString::fromStdString(tree.Root));
    TReg().WriteInteger("OutputPortNo", 0);
    TReg().WriteBool("First Time", false);  // no desktop entries for the user measuring
    const ScopedMidiDevices devices{
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create()}};
    size_t songs = 0;
    for (auto _ : state) {
        QEventLoop painted;
        TFirstPaint watcher(painted);
        TVocalioMain stage({}, BenchServices());
        stage.installEventFilter(&watcher);
        stage.show();
        painted.exec();
        state.PauseTiming();
        // The album is built on a worker thread and may still be on its way at the first paint.
        TMusicListBox& list = stage.ControlPanel()->MusicListBox();
        WaitForAlbumShown(list, std::chrono::minutes(1));
        songs = list.Album().Count();
        stage.close();
        state.ResumeTiming();
    }
    state.counters["Songs"] = double(songs);
}
BENCHMARK(StartUpToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(3);

// Syllables 80 to 400 ms apart (a fixed pattern), over one held chord, 500 ticks a second.
std::string LongSong(int syllables) {
    fixtures::TrackBuilder conductor, words, melody;
    conductor.Name("Conductor").Tempo(0, 500000).NoteOn(0, 1, 48, 80);
    words.Name("Words");
    melody.Name("Melody");
    uint32_t at = 1000;
    words.Lyric(at, "/la");
    melody.NoteOn(at, 0, 60, 100);
    for (int i = 1; i < syllables; ++i) {
        const uint32_t step = 80 + uint32_t(i * 37 % 320);
        words.Lyric(step, i % 8 == 0 ? "/la" : "la");
        melody.NoteOff(step - 20, 0, 60).NoteOn(20, 0, 60, 100);
        at += step;
    }
    melody.NoteOff(200, 0, 60).EndOfTrack(0);
    words.EndOfTrack(0);
    conductor.NoteOff(at + 1000, 1, 48).EndOfTrack(0);
    return fixtures::MidiFileWriter(1, 500)
        .AddTrack(conductor)
        .AddTrack(words)
        .AddTrack(melody)
        .Bytes();
}

double Percentile(std::vector<int32_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void HighlightLateness(benchmark::State& state) {
    Application();
    const TTempFolder folder("vocalio-lateness-bench");
    TReg::SetSettingsFolder(QString::fromStdString(folder.PathWithSlash() + "settings"));
    TReg().WriteBool("First Time", false);  // no desktop entries for the user measuring
    const std::string path = folder.PathWithSlash() + "song.kar";
    fixtures::WriteFile(path, LongSong(180));
    const ScopedMidiDevices devices{
        std::vector<std::shared_ptr<MidiOutDevice>>{RecordingMidiDevice::Create()}};
    std::vector<int32_t> lateness, past, periods;
    using TClock = std::chrono::steady_clock;
    for (auto _ : state) {
        QImage stageBitmap(1280, 720, QImage::Format_RGB32);
        stageBitmap.fill(Qt::black);
        TMidiKar song(&stageBitmap, LoadLyricFont(), nullptr, 0);
        TThreadedTimer timer;
        timer.SetInterval(TPerformanceLoop::LyricTimerInterval);
        timer.SetThreadPriority(QThread::TimeCriticalPriority);
        std::function<void()> step;  // set below, once the loop exists
        TBenchStage stage(timer, [&] { step(); });
        TPerformanceLoop loop(song, nullptr, stage);
        song.LoadSong(path, true);
        const std::vector<TSillable> syllables = song.Lyric()->AllSillables();
        std::vector<TClock::time_point> reached(syllables.size()), drawn(syllables.size());
        std::atomic<bool> playing{true};
        QEventLoop finished;
        TClock::time_point lastTick;
        step = [&] {
            const int before = song.Lyric()->Index;
            loop.LyricTimerTimer();
            if (song.Lyric()->Index > before) {
                drawn[size_t(before)] = TClock::now();
                past.push_back(song.Player().Time() - syllables[size_t(before)].Time);
            }
            if (!timer.Enabled()) finished.quit();
        };
        timer.OnTimer = [&] {
            const TClock::time_point now = TClock::now();
            if (lastTick != TClock::time_point())
                periods.push_back(int32_t(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick).count()));
            lastTick = now;
            step();
        };
        song.FirstLinePending = true;
        song.Play();
        std::thread watcher([&] {
            for (size_t next = 0; playing && next < syllables.size();) {
                while (next < syllables.size() && song.Player().Time() >= syllables[next].Time)
                    reached[next++] = TClock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        loop.StartSong();
        timer.SetEnabled(true);
        finished.exec();
        playing = false;
        watcher.join();
        song.Stop();
        for (size_t i = 0; i < syllables.size(); ++i)
            lateness.push_back(
                int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(drawn[i] - reached[i])
                            .count()));
    }
    state.counters["Syllables"] = double(lateness.size());
    state.counters["Median_ms"] = Percentile(lateness, 0.5);
    state.counters["P99_ms"] = Percentile(lateness, 0.99);
    state.counters["Max_ms"] = Percentile(lateness, 1.0);
    state.counters["PastMedian_ms"] = Percentile(past, 0.5);
    state.counters["PastP99_ms"] = Percentile(past, 0.99);
    // The time between two steps of the loop: 55 ms plus the time the GUI thread takes to run one.
    state.counters["PeriodMedian_ms"] = Percentile(periods, 0.5);
    state.counters["PeriodP99_ms"] = Percentile(periods, 0.99);
}
BENCHMARK(HighlightLateness)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
