// What is lit against what is heard. A karaoke song whose every syllable has a click of its own
// plays through the embedded synthesizer to a private PulseAudio server, with the
// performance loop on its 55 ms threaded timer as on the stage. The null sink's monitor is
// recorded, each block stamped with the time its first sample was played (from the recording
// stream's own latency); each note's onset in the recording is the moment its syllable is heard.
// For each syllable: the time the loop drew it lit less the time its note was heard.
// Counters: LateMedian_ms, LateP99_ms, LateMin_ms, LateMax_ms (negative: lit before heard), the
// syllables matched to a click heard within 100 ms, and the output delay the player allowed for
// (OutputDelay_ms). About 15 s.
//
//   build/bench/heard_highlight_bench
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchStage.h"
#include "bench/Stats.h"
#include "common/Reg.h"
#include "karaoke/MidiKar.h"
#include "midi/ThdTimer.h"
#include "platform/Clock.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "show/PerformanceLoop.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToneAnalysis.h"

namespace {

constexpr int Rate = 44100;
constexpr int Syllables = 40;

QApplication& Application() {
    static int argc = 1;
    static char name[] = "heard_highlight_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A syllable every 175 to 300 ms (a fixed pattern) from 2 s on, each with a wood-block click of its
// own (the click song's, tests/support/ClickSong.h), whose onset stands out in the sound.
std::string PianoSong() {
    fixtures::TrackBuilder conductor, words, melody;
    // A silent note at the start: the song begins 2 s before its first syllable. (The monitor's
    // stamps are not to be trusted in the first half second of a new stream: the server is then
    // settling the sink's latency.)
    conductor.Name("Conductor").Tempo(0, 500000).NoteOn(0, 1, 40, 1).NoteOff(10, 1, 40);
    conductor.EndOfTrack(0);
    words.Name("Words");
    melody.Name("Clicks").Controller(0, 9, 91, 0).Controller(0, 9, 93, 0);
    uint32_t at = 2000, last = 0;  // ticks: a thousand a second
    for (int i = 0; i < Syllables; ++i) {
        words.Lyric(at - last, i % 8 == 0 ? "/la" : "la");
        melody.NoteOn(i == 0 ? at : at - last - 50, 9, 76, 127).NoteOff(50, 9, 76);
        last = at;
        at += 175 + uint32_t(i * 53 % 125);
    }
    words.EndOfTrack(500);
    melody.EndOfTrack(500);
    return fixtures::MidiFileWriter(1, 500)
        .AddTrack(conductor)
        .AddTrack(words)
        .AddTrack(melody)
        .Bytes();
}

// Records the null sink's monitor; each block is stamped (monotonic clock) with the time its
// first sample was played, from the recording stream's latency.
class TTimedMonitor {
  public:
    bool Start() {
        FLoop = pa_threaded_mainloop_new();
        FContext = pa_context_new(pa_threaded_mainloop_get_api(FLoop), "vocalio-bench");
        pa_context_set_state_callback(
            FContext, [](pa_context*, void* loop) { Signal(loop); }, FLoop);
        if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(FLoop) < 0)
            return false;
        pa_threaded_mainloop_lock(FLoop);
        while (pa_context_get_state(FContext) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext)))
            pa_threaded_mainloop_wait(FLoop);
        const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
        FStream = pa_stream_new(FContext, "monitor", &format, nullptr);
        pa_stream_set_read_callback(
            FStream,
            [](pa_stream*, size_t, void* self) { static_cast<TTimedMonitor*>(self)->Read(); },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &format));
        const bool connected =
            pa_stream_connect_record(FStream, "vocalio_sink.monitor", &attributes,
                                     static_cast<pa_stream_flags_t>(
                                         PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_INTERPOLATE_TIMING)) == 0;
        pa_threaded_mainloop_unlock(FLoop);
        return connected;
    }
    ~TTimedMonitor() {
        if (!FLoop) return;
        pa_threaded_mainloop_stop(FLoop);
        if (FStream) pa_stream_unref(FStream);
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        pa_threaded_mainloop_free(FLoop);
    }

    // The monotonic time each onset of the recording was played, in µs.
    std::vector<int64_t> OnsetTimes() {
        std::lock_guard lock(FMutex);
        std::vector<int64_t> times;
        for (const size_t at : Onsets(FSamples, 0.3, Rate / 10)) {
            // The stamp of the block the onset falls in.
            const auto block = std::prev(std::upper_bound(
                FStamps.begin(), FStamps.end(), at,
                [](size_t sample, const TStamp& stamp) { return sample < stamp.Sample; }));
            times.push_back(block->PlayedUs + int64_t(double(at - block->Sample) * 1e6 / Rate));
        }
        return times;
    }

  private:
    struct TStamp {
        size_t Sample;
        int64_t PlayedUs;
    };
    static void Signal(void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    void Read() {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(FStream, &data, &bytes) < 0 || bytes == 0) return;
        pa_usec_t latency = 0;
        int negative = 0;
        const bool timed = pa_stream_get_latency(FStream, &latency, &negative) == 0;
        if (data && timed) {
            std::lock_guard lock(FMutex);
            // The oldest sample waiting to be read was played `latency` ago.
            FStamps.push_back(
                {FSamples.size(), MonotonicMicroseconds() - int64_t(negative ? 0 : latency)});
            const auto* samples = static_cast<const int16_t*>(data);
            for (size_t i = 0; i < bytes / 2; ++i) FSamples.push_back(samples[i] / 32768.0);
        }
        pa_stream_drop(FStream);
    }

    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    pa_stream* FStream = nullptr;
    std::mutex FMutex;
    std::vector<double> FSamples;
    std::vector<TStamp> FStamps;
};

// Plays silence to the sink while it lives, so that the sink runs (as on a desktop where other
// sound plays) and the monitor's stamps hold from the song's first note.
class TSilence {
  public:
    TSilence() {
        const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
        FStream = pa_simple_new(nullptr, "vocalio-bench", PA_STREAM_PLAYBACK, nullptr, "silence",
                                &format, nullptr, nullptr, nullptr);
        if (!FStream) return;
        FThread = std::thread([this] {
            const std::vector<int16_t> block(Rate / 100);
            while (!FStop) pa_simple_write(FStream, block.data(), block.size() * 2, nullptr);
        });
    }
    ~TSilence() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FStream) pa_simple_free(FStream);
    }

  private:
    pa_simple* FStream = nullptr;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

void HeardAgainstLit(benchmark::State& state) {
    Application();
    if (!TPulseServer::Installed() || FindSoundFont().empty()) {
        state.SkipWithError("needs PulseAudio and a SoundFont");
        return;
    }
    const TScopedEnv audioFile("VOCALIO_AUDIO_FILE", nullptr);
    TPulseServer server;
    if (!server.Start()) {
        state.SkipWithError("the PulseAudio server did not start");
        return;
    }
    const TTempFolder folder("vocalio-heard-bench");
    TReg::SetSettingsFolder(QString::fromStdString(folder.PathWithSlash() + "settings"));
    const std::string path = folder.PathWithSlash() + "song.kar";
    fixtures::WriteFile(path, PianoSong());
    std::vector<double> late;
    double delayMs = 0;
    size_t heardCount = 0;
    for (auto _ : state) {
        const TSilence silence;
        TTimedMonitor monitor;
        if (!monitor.Start()) {
            state.SkipWithError("cannot record the monitor");
            return;
        }
        QThread::msleep(1000);  // the recording's timing settles
        QImage stageBitmap(1280, 720, QImage::Format_RGB32);
        TMidiKar song(&stageBitmap, LoadLyricFont(), nullptr, 0);
        TThreadedTimer timer;
        timer.SetInterval(TPerformanceLoop::LyricTimerInterval);
        std::function<void()> step;
        TBenchStage stage(timer, [&] { step(); });
        TPerformanceLoop loop(song, nullptr, stage);
        song.LoadSong(path, true);
        std::vector<int64_t> lit;
        QEventLoop finished;
        step = [&] {
            const int before = song.Lyric()->Index;
            loop.LyricTimerTimer();
            if (song.Lyric()->Index > before) lit.push_back(MonotonicMicroseconds());
            if (!timer.Enabled()) finished.quit();
        };
        timer.OnTimer = [&] { step(); };
        song.FirstLinePending = true;
        song.Play();
        loop.StartSong();
        timer.SetEnabled(true);
        delayMs = double(song.TrackOutputs().HeardDelayUs()) / 1000.0;
        finished.exec();
        QEventLoop rest;  // the last note's way to the monitor
        QTimer::singleShot(500, &rest, &QEventLoop::quit);
        rest.exec();
        song.Stop();
        const std::vector<int64_t> heard = monitor.OnsetTimes();
        // Each syllable against the click heard nearest its lighting, within 100 ms.
        for (const int64_t litUs : lit) {
            const auto nearest = std::min_element(heard.begin(), heard.end(), [&](auto a, auto b) {
                return std::abs(a - litUs) < std::abs(b - litUs);
            });
            if (nearest != heard.end() && std::abs(*nearest - litUs) <= 100000)
                late.push_back(double(litUs - *nearest) / 1000.0);
        }
        heardCount = late.size();
    }
    state.counters["Syllables"] = Syllables;
    state.counters["Heard"] = double(heardCount);
    state.counters["LateMedian_ms"] = Percentile(late, 0.5);
    state.counters["LateP99_ms"] = Percentile(late, 0.99);
    state.counters["AbsP99_ms"] = [&] {
        std::vector<double> magnitudes;
        for (const double value : late) magnitudes.push_back(std::abs(value));
        return Percentile(magnitudes, 0.99);
    }();
    state.counters["LateMin_ms"] = Percentile(late, 0.0);
    state.counters["LateMax_ms"] = Percentile(late, 1.0);
    state.counters["OutputDelay_ms"] = delayMs;
}
BENCHMARK(HeardAgainstLit)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
