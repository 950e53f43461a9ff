#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "app/Main.h"
#include "bench/EventWait.h"
#include "bench/QuietStageServices.h"
#include "karaoke/MidiKar.h"
#include "platform/MidiDeviceRecording.h"
#include "scoring/Score.h"
#include "tests/stage/StageSong.h"
#include "tests/support/StageHome.h"

// From a scored song's end on the stage to the first paint of its score window: the stop, the
// 100 ms the stage waits, the score's computation and the window drawn (off screen, on a
// recording MIDI device whose open costs nothing).

namespace {

// Notes the score window's first paint and closes it.
class TScorePaintWatch : public QObject {
  public:
    qint64 PaintedAt = -1;
    QElapsedTimer Clock;
    TEventWait Painted, Closed;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<TFrmScore*>(watched);
        if (window && event->type() == QEvent::Paint && PaintedAt < 0) {
            PaintedAt = Clock.nsecsElapsed();
            Painted.Done();
            QObject::connect(window, &QDialog::finished, this, [this] { Closed.Done(); });
            QTimer::singleShot(0, window, [window] { window->done(TFrmScore::EscResult); });
        }
        return QObject::eventFilter(watched, event);
    }
};

void BM_SongEndToScoreWindowPaint(benchmark::State& state) {
    ScopedMidiDevices devices({RecordingMidiDevice::Create()});
    QTemporaryDir folder;
    const TStageHome home(folder.path());
    // A song of 300 syllables, 100 ms apart.
    std::vector<stagetest::TSyllableAt> syllables;
    for (uint32_t i = 0; i < 300; ++i)
        syllables.push_back({1000 + 100 * i, i % 8 == 0 ? "/la" : "la", uint8_t(60 + i % 12), 80});
    const uint32_t endMs = 1000 + 100 * 300 + 500;
    const QString song = folder.filePath("song.kar");
    fixtures::WriteFile(song.toStdString(), stagetest::KaraokeFile(syllables, true, endMs));

    TScorePaintWatch watch;
    qApp->installEventFilter(&watch);
    for (auto _ : state) {
        state.PauseTiming();
        ManualClock clock;
        ManualPeriodicTimer* timer = nullptr;
        TStageServices services = QuietStageServices();
        services.SongClock = &clock;
        services.MakeSongTimer = [&timer] {
            auto made = std::make_unique<ManualPeriodicTimer>();
            timer = made.get();
            return made;
        };
        TVocalioMain stage({song}, std::move(services));
        for (const auto& s : syllables) {
            clock.Set(s.Ms);
            timer->Fire();
            stage.LyricTimerTimer();
        }
        watch.PaintedAt = -1;
        state.ResumeTiming();

        watch.Clock.start();
        // The song ends.
        for (uint32_t ms = endMs; stage.Song().State() != 0; ms += 10) {
            clock.Set(ms);
            timer->Fire();
        }
        if (!watch.Painted.Run(std::chrono::seconds(10))) {
            state.SkipWithError("the score window was not painted within 10 s");
            break;
        }
        state.SetIterationTime(double(watch.PaintedAt) / 1e9);

        state.PauseTiming();
        // The window closes; the stage takes its score and lets the show go on.
        if (!watch.Closed.Run(std::chrono::seconds(10)) || stage.Show().ScorePending()) {
            state.SkipWithError("the score window did not close");
            break;
        }
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&watch);
}
BENCHMARK(BM_SongEndToScoreWindowPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
