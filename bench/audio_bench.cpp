// The mixer under the volume sliders, on a private PulseAudio server: how long a volume change
// made by another client takes to reach the change notification on the GUI thread, and what the
// subscribed mixer costs while nothing happens.

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <memory>

#include "bench/EventWait.h"
#include "panel/Audio.h"
#include "platform/PulseMixer.h"
#include "tests/support/PulseServer.h"

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "audio_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Another client of the server, as the desktop's volume control would be.
int SetSinkVolume(TPulseConnection& outside, pa_volume_t volume) {
    pa_cvolume stereo;
    pa_cvolume_set(&stereo, 2, volume);
    return outside.Wait(pa_context_set_sink_volume_by_name(outside.Context(), "vocalio_sink",
                                                           &stereo, nullptr, nullptr));
}

void BM_OutsideChangeToNotification(benchmark::State& state) {
    App();
    TPulseServer server;
    if (!TPulseServer::Installed() || !server.Start()) {
        state.SkipWithError("no PulseAudio server");
        return;
    }
    TEventWait notified;
    TAudio audio(nullptr, [&notified](TAudio*, int destination, int source) {
        if (destination == SpeakersDestination && source == DestinationLine) notified.Done();
    });
    TPulseConnection outside;
    if (!audio.Opened() || outside.Connect("vocalio-bench") != 0) {
        state.SkipWithError("cannot reach the server");
        return;
    }
    pa_volume_t volume = PA_VOLUME_NORM / 4;
    for (auto _ : state) {
        notified.Reset();
        volume = volume == PA_VOLUME_NORM / 4 ? PA_VOLUME_NORM / 2 : PA_VOLUME_NORM / 4;
        const auto start = std::chrono::steady_clock::now();
        if (SetSinkVolume(outside, volume) != 0) {
            state.SkipWithError("the volume change failed");
            return;
        }
        if (!notified.Run(std::chrono::seconds(2))) {
            state.SkipWithError("no notification within 2 s");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_OutsideChangeToNotification)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU time of the whole process per second of wall time while the GUI loop idles with the
// mixer subscribed.
void BM_IdleCpuWhileSubscribed(benchmark::State& state) {
    App();
    TPulseServer server;
    if (!TPulseServer::Installed() || !server.Start()) {
        state.SkipWithError("no PulseAudio server");
        return;
    }
    TAudio audio(nullptr, [](TAudio*, int, int) {});
    if (!audio.Opened()) {
        state.SkipWithError("cannot reach the server");
        return;
    }
    constexpr int WindowMs = 1000;
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(WindowMs, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += ProcessCpuSeconds() - before;
    }
    state.counters["cpu_ms_per_s"] =
        benchmark::Counter(cpu * 1000.0 / (double(state.iterations()) * WindowMs / 1000.0));
}
BENCHMARK(BM_IdleCpuWhileSubscribed)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
