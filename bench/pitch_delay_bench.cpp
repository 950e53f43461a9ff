// From voice to screen: how long after a singer starts a note, or moves to another, the pitch
// guide shows it. A voice made here (a note of 400 ms after 600 ms of silence, then a step of a
// minor third for 400 ms, over and over) is sung into the microphone, and the real microphone,
// live pitch and guide (its band over an off-screen stage, frames at 60 a second) follow it; the
// song's time runs with the clock. A note counts as shown at the first frame whose voice is on it
// (within half a semitone); each event's time in the air is known from the voice.
//
//   Delay/source:S/piece:P
//     S=0  the voice from a WAV file delivered in real time (a sound card without latency)
//     S=1  the voice played into a private PulseAudio server's null sink and recorded from its
//          monitor as the microphone: the server's own capture path and latency included
//     P    samples the microphone hands over at a time (64, 128, 256: 8, 16, 32 ms)
//
// Counters (ms): Onset_* from a note's start out of silence, Step_* from a move to another note,
// as median and worst over the events; FrameGap_* the time from one painting of the band to the
// next, as median and 99th percentile (the voice's pieces pace the frames while they come).
//   build/bench/pitch_delay_bench
#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/PitchGuide.h"
#include "bench/Stats.h"
#include "platform/AudioCapture.h"
#include "platform/PulseMixer.h"
#include "scoring/Mic.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VoiceWriter.h"

namespace {

constexpr int32_t Rate = 8000;
constexpr int32_t CycleMs = 1400;
constexpr int32_t Cycles = 12;
constexpr int32_t Low = 69, High = 72;  // A4, then C5

struct TEvent {
    int32_t VoiceMs;  // into the voice
    int32_t Note;
    bool Step;
};

std::vector<TEvent> Events() {
    std::vector<TEvent> events;
    for (int32_t c = 0; c < Cycles; ++c) {
        events.push_back({c * CycleMs + 600, Low, false});
        events.push_back({c * CycleMs + 1000, High, true});
    }
    return events;
}

std::vector<int16_t> Voice() {
    std::vector<TVoiceNote> notes;
    for (const TEvent& e : Events()) notes.push_back({e.VoiceMs, 400, e.Note});
    TVoiceOptions options;
    options.VibratoCents = 0;
    // The two notes of a cycle sung legato: no fade between them.
    std::vector<int16_t> voice = SynthesizeVoice(notes, Cycles * CycleMs + 500, options);
    return voice;
}

// Plays the voice into the private server's null sink, noting when each sample is heard there.
class TPlayer {
  public:
    bool Start(const std::vector<int16_t>& voice) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(Rate), 1};
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(Rate / 100 * 2 * 2);  // 20 ms
        attributes.prebuf = attributes.minreq = attributes.fragsize = uint32_t(-1);
        int error = 0;
        FStream = pa_simple_new(nullptr, "vocalio-bench", PA_STREAM_PLAYBACK, "vocalio_sink",
                                "voice", &format, nullptr, &attributes, &error);
        if (!FStream) return false;
        FThread = std::thread([this, voice] {
            constexpr size_t Chunk = Rate / 200;  // 5 ms
            for (size_t i = 0; i < voice.size() && !FStop; i += Chunk) {
                const size_t n = std::min(Chunk, voice.size() - i);
                pa_simple_write(FStream, voice.data() + i, n * 2, nullptr);
                // What is written now plays after what the server still holds.
                const pa_usec_t latency = pa_simple_get_latency(FStream, nullptr);
                const auto heardAt = std::chrono::steady_clock::now() +
                                     std::chrono::microseconds(latency) -
                                     std::chrono::microseconds(int64_t(n) * 1000000 / Rate);
                std::lock_guard guard(FLock);
                FChunkStarts.push_back({i, heardAt});
            }
        });
        return true;
    }
    // When sample `index` of the voice was heard in the sink.
    std::chrono::steady_clock::time_point HeardAt(size_t index) {
        std::lock_guard guard(FLock);
        for (auto c = FChunkStarts.rbegin(); c != FChunkStarts.rend(); ++c)
            if (c->first <= index)
                return c->second +
                       std::chrono::microseconds(int64_t(index - c->first) * 1000000 / Rate);
        return {};
    }
    ~TPlayer() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FStream) pa_simple_free(FStream);
    }

  private:
    pa_simple* FStream = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> FChunkStarts;
};

// The times between the paintings of a widget.
class TPaintGaps : public QObject {
  public:
    explicit TPaintGaps(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<double> Gaps;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        if (FClock.isValid()) Gaps.push_back(double(FClock.nsecsElapsed()) / 1e6);
        FClock.start();
        return false;
    }

  private:
    QElapsedTimer FClock;
};

void Delay(benchmark::State& state) {
    const bool pulse = state.range(0) != 0;
    const int32_t piece = int32_t(state.range(1));
    const TTempFolder folder("vocalio-delay");
    const std::string voiceFile = (folder.Path() / "voice.wav").string();
    const std::vector<int16_t> voice = Voice();
    WriteWavFile(voiceFile, voice, Rate);
    TPulseServer server;
    if (pulse && !server.Start()) {
        state.SkipWithError("the PulseAudio server did not start");
        return;
    }
    // The microphone hears what is played into the sink.
    if (pulse && TPulseMixer().SetDefaultSource("vocalio_sink.monitor") != 0) {
        state.SkipWithError("cannot record the sink's monitor");
        return;
    }
    for (auto _ : state) {
        QWidget stage;
        stage.resize(1920, 1080);
        QImage picture(stage.size(), QImage::Format_RGB32);
        picture.fill(QColor(20, 30, 80));
        TMicrophoneServices services;
        if (pulse)
            services.Capture = std::make_unique<TPulseCapture>("vocalio-bench-mic");
        else
            services.Capture = std::make_unique<TWavFileCapture>(voiceFile);
        services.Mixer = std::make_unique<TFakeRecordingMixer>();
        services.AutoAdjustMixer = false;
        services.ShowError = [&state](const QString& text) {
            state.SkipWithError(text.toUtf8().constData());
        };
        TMicrophone microphone(nullptr, 1024, Rate, 16, std::move(services));
        QElapsedTimer song;
        TPitchGuideHost host;
        host.HeardTimeMs = [&song] { return int32_t(song.elapsed()); };
        host.TempoPercent = [] { return 100; };
        host.SongActive = [] { return true; };
        host.KeyShift = [] { return 0; };
        host.KeepClear = [] { return QRect(); };
        host.Listen = [&microphone, piece](std::shared_ptr<TLivePitch> live) {
            microphone.SetSampleListener(std::move(live), piece);
        };
        TPitchGuide guide(&stage, picture, host);
        guide.SetEnabled(true);
        guide.SetSong({{0, 1000000, Low}, {0, 1000000, High}}, 900);
        stage.show();
        TPaintGaps frames(stage.findChild<QWidget*>(QStringLiteral("PitchGuide")));

        // The voice starts with the song's clock (the file at once, the player a moment later).
        TPlayer player;
        song.start();
        const auto started = std::chrono::steady_clock::now();
        microphone.Start(true);
        if (pulse && !player.Start(voice)) {
            state.SkipWithError("cannot play into the server");
            break;
        }
        const std::vector<TEvent> events = Events();
        std::vector<double> onsets, steps;
        size_t next = 0;
        QEventLoop loop;
        QTimer poll;
        // Each millisecond: has the last frame shown the next event's note?
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (next >= events.size()) {
                loop.quit();
                return;
            }
            const TEvent& e = events[next];
            const auto air = pulse ? player.HeardAt(size_t(e.VoiceMs) * Rate / 1000)
                                   : started + std::chrono::milliseconds(e.VoiceMs);
            if (air == std::chrono::steady_clock::time_point{}) return;
            const int32_t eventSongMs = int32_t(
                std::chrono::duration_cast<std::chrono::milliseconds>(air - started).count());
            for (const TPitchPoint& p : guide.Sung().Points()) {
                if (p.TimeMs < eventSongMs - 30 || !p.Pitch || std::abs(*p.Pitch - e.Note) > 0.5f)
                    continue;
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - air)
                                      .count();
                (e.Step ? steps : onsets).push_back(ms);
                ++next;
                break;
            }
            if (song.elapsed() > (Cycles + 2) * CycleMs) loop.quit();
        });
        poll.start(1);
        loop.exec();
        microphone.Stop();
        if (onsets.size() + steps.size() < events.size())
            state.SkipWithError("not every note was shown");
        state.counters["Onset_median"] = Median(onsets);
        state.counters["Onset_worst"] =
            onsets.empty() ? NAN : *std::max_element(onsets.begin(), onsets.end());
        state.counters["Step_median"] = Median(steps);
        state.counters["Step_worst"] =
            steps.empty() ? NAN : *std::max_element(steps.begin(), steps.end());
        state.counters["FramePeriod_ms"] = guide.FrameIntervalMs();
        state.counters["FrameGap_median"] = Median(frames.Gaps);
        state.counters["FrameGap_p99"] = Percentile(frames.Gaps, 0.99);
    }
}
BENCHMARK(Delay)
    ->ArgNames({"source", "piece"})
    ->ArgsProduct({{0, 1}, {64, 128, 256}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PULSE_SERVER", "unix:/nonexistent/vocalio/native");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
