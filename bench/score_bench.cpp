#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <cstdlib>
#include <vector>

#include "bench/EventWait.h"
#include "platform/MidiDeviceRecording.h"
#include "scoring/Score.h"
#include "tests/score/ScoreSupport.h"

// From the moment the stage creates the score window to its first paint: the score's computation,
// the panel drawn from its SVG, the suspense jingle loaded and started, the window shown and
// painted (off screen, on a recording MIDI device whose open costs nothing).

namespace {

class TPaintWatch : public QObject {
  public:
    TEventWait Painted;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) Painted.Done();
        return QObject::eventFilter(watched, event);
    }
};

void BM_ScoreWindowToFirstPaint(benchmark::State& state) {
    ScopedMidiDevices devices({RecordingMidiDevice::Create()});
    // A long song: 600 sung syllables.
    std::vector<TSillable> syllables;
    for (int i = 0; i < 60; ++i) {
        const std::vector<TSillable> ten = SyllablesScoring(73);
        syllables.insert(syllables.end(), ten.begin(), ten.end());
    }
    TScoreOptions options;
    options.MidiDevice = 0;
    for (auto _ : state) {
        TPaintWatch watch;
        TFrmScore window(syllables, options);
        window.installEventFilter(&watch);
        window.show();
        if (!watch.Painted.Run(std::chrono::seconds(10))) {
            state.SkipWithError("the score window was not painted within 10 s");
            break;
        }
        state.PauseTiming();
        window.done(TFrmScore::EscResult);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScoreWindowToFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
