// The pitch guide's band, laid out and painted as at each frame on the stage (60 a second while
// a song moves): what one frame costs at the stage's sizes, with the melody's bars, the lit parts
// and a second of the voice's trace (125 estimates a second).
//
//   Frame/width:W/height:H   one frame laid out and painted where it changed, into a
//                            stage-sized picture
// Counters:
//   Frame_pct        what 60 frames a second take of a core (the process's CPU time: Qt may
//                    hand some of the painting to its own threads)
//   Repainted_pct    the share of the band painted again at each frame (where two rectangles
//                    overlap, counted twice)
//   build/bench/pitch_guide_bench
//   build/bench/pitch_guide_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <ctime>
#include <deque>

#include "app/PitchGuideView.h"

namespace {

constexpr int FramesPerSecond = 60;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

std::vector<TGuideNote> Melody() {
    std::vector<TGuideNote> notes;
    constexpr int32_t Steps[] = {0, 2, 4, 5, 7, 9, 11, 12, 7, 4};
    for (int32_t i = 0; i < 200; ++i) notes.push_back({i * 500, i * 500 + 450, 60 + Steps[i % 10]});
    return notes;
}

// A voice on the melody with a slight vibrato, a breath at the end of each note.
std::deque<TPitchPoint> Voice(int32_t toMs) {
    std::deque<TPitchPoint> sung;
    const std::vector<TGuideNote> melody = Melody();
    for (int32_t t = toMs - 1250; t <= toMs; t += 8) {
        const TGuideNote& n = melody[size_t(t / 500)];
        std::optional<TPitch> pitch;
        if (t < n.EndMs - 30) pitch = TPitch(n.Key) + 0.15f * std::sin(t / 30.0f);
        sung.push_back({t, pitch});
    }
    return sung;
}

void Frame(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(1)));
    QImage stage(size, QImage::Format_RGB32);
    stage.fill(QColor(30, 40, 90));
    QImage window(size, QImage::Format_RGB32);  // what the band's widget shows
    TPitchGuideView view;
    view.SetBand(TPitchGuideView::BandFor(size, size.height() * 3 / 4));
    view.SetMelody(Melody());
    int32_t heard = 10000;
    double cpu = 0, repainted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::deque<TPitchPoint> sung = Voice(heard);
        state.ResumeTiming();
        const double before = ProcessCpuSeconds();
        const std::vector<QRect> changed = view.Layout(heard, sung);
        {
            // As the band's widget paints: clipped to what is repainted.
            QRegion clip;
            for (const QRect& r : changed) clip += r;
            QPainter painter(&window);
            painter.setClipRegion(clip);
            view.Paint(painter, stage, changed);
        }
        cpu += ProcessCpuSeconds() - before;
        for (const QRect& r : changed) repainted += double(r.width()) * r.height();
        heard += 1000 / FramesPerSecond;
        if (heard > 90000) heard = 10000;
    }
    const double frames = double(state.iterations());
    state.counters["Frame_pct"] = 100.0 * FramesPerSecond * cpu / frames;
    const QRect band = view.Band();
    state.counters["Repainted_pct"] = 100.0 * repainted / frames / (band.width() * band.height());
}
BENCHMARK(Frame)
    ->ArgNames({"width", "height"})
    ->Args({1024, 768})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
