// Where the notes land in the sound a listener hears: the click track (tests/support/ClickSong.h)
// played by `vocalio-info --play` to a private PulseAudio server, whose null sink's monitor is
// recorded. Each click's onset is found in the recording and set against the click's time
// through the tempo map; lateness counts from the best-placed click (the chain's latency is the
// same for every click and drops out). Reported: clicks heard and expected, lateness median,
// 99th percentile and worst in ms, and the synthesizer stream's underruns, latency asked for and
// latency the server reported (from the program's own report on stderr). The loaded run keeps
// every core busy with spinning threads while the song plays. Each run takes about 25 s.
//
//   build/bench/live_onset_bench
//   build/bench/live_onset_bench --benchmark_filter=load:1

#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "midi/cmpMidiData.h"
#include "tests/support/ClickSong.h"
#include "tests/support/CpuLoad.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/VoiceWriter.h"

namespace {

constexpr int Clicks = 96;
constexpr int Rate = 44100;

// Records the null sink's monitor, mono, until Finish.
class MonitorRecorder {
  public:
    bool Start() {
        const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
        int error = 0;
        FStream = pa_simple_new(nullptr, "vocalio-bench", PA_STREAM_RECORD, "vocalio_sink.monitor",
                                "monitor", &format, nullptr, nullptr, &error);
        if (!FStream) return false;
        FThread = std::thread([this] {
            std::vector<int16_t> block(Rate / 100);
            while (!FStop) {
                if (pa_simple_read(FStream, block.data(), block.size() * 2, nullptr) < 0) break;
                for (const int16_t v : block) FSamples.push_back(v / 32768.0);
            }
        });
        return true;
    }
    std::vector<double> Finish() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FStream) pa_simple_free(FStream);
        FStream = nullptr;
        return FSamples;
    }
    ~MonitorRecorder() { Finish(); }

  private:
    pa_simple* FStream = nullptr;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::vector<double> FSamples;
};

// Runs the program on the song; its standard error.
std::string PlayToServer(const std::string& song, const std::string& errors) {
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen(errors.c_str(), "w", stderr)) _exit(126);
        execl(VOCALIO_INFO_PROGRAM, VOCALIO_INFO_PROGRAM, "--play", song.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(child, nullptr, 0);
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// VOCALIO_BENCH_RECORDINGS names a folder where each run's recording is kept, to be looked at.
void KeepRecording(const std::vector<double>& sound, bool load) {
    const char* folder = std::getenv("VOCALIO_BENCH_RECORDINGS");
    if (!folder || !*folder) return;
    std::vector<int16_t> samples;
    for (const double v : sound) samples.push_back(static_cast<int16_t>(v * 32767));
    WriteWavFile(std::string(folder) + (load ? "/busy.wav" : "/idle.wav"), samples, Rate);
}

// The offset of each click heard from its time, the song's start placed where the most clicks
// fall within 40 ms of an onset (the first onset may be any click: the recording of an idle sink
// starts late). A click with no onset that near was not heard.
std::vector<double> MatchClicks(const std::vector<double>& onsets,
                                const std::vector<double>& ideal) {
    constexpr double Window = 40;
    const auto offsetsFrom = [&](double start) {
        std::vector<double> offsets;
        for (const double time : ideal) {
            const auto nearest =
                std::min_element(onsets.begin(), onsets.end(), [&](double a, double b) {
                    return std::abs(a - start - time) < std::abs(b - start - time);
                });
            if (std::abs(*nearest - start - time) <= Window)
                offsets.push_back(*nearest - start - time);
        }
        return offsets;
    };
    std::vector<double> best;
    for (const double time : ideal) {
        std::vector<double> offsets = offsetsFrom(onsets.front() - time);
        if (offsets.size() > best.size()) best = std::move(offsets);
    }
    return best;
}

double Figure(const std::string& text, const char* pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stod(match[1]) : NAN;
}

void BM_LiveClickOnsets(benchmark::State& state) {
    const bool load = state.range(0) != 0;
    if (!TPulseServer::Installed()) {
        state.SkipWithError("pulseaudio is not installed");
        return;
    }
    TPulseServer server;
    if (!server.Start()) {
        state.SkipWithError("the PulseAudio server did not start");
        return;
    }
    TTempFolder temp("vocalio-live-onsets");
    const std::string song = (temp.Path() / "clicks.mid").string();
    const std::string bytes = fixtures::ClickSongBytes(Clicks);
    fixtures::WriteFile(song, bytes);
    TMidiData data;
    TMemoryStream stream{std::string_view(bytes)};
    data.ReadHeader(stream);
    data.ReadTracks(stream);
    const std::vector<double> ideal = fixtures::ClickTimesMs(data, Clicks, 100);

    std::vector<double> offsets;
    std::string report;
    for (auto _ : state) {
        MonitorRecorder recorder;
        if (!recorder.Start()) {
            state.SkipWithError("cannot record the monitor");
            return;
        }
        {
            const TCpuLoad busy(load);
            report = PlayToServer(song, (temp.Path() / "stderr.txt").string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<double> sound = recorder.Finish();
        KeepRecording(sound, load);
        std::vector<double> onsets;
        for (const size_t at : Onsets(sound, 0.3, Rate / 20)) onsets.push_back(at * 1000.0 / Rate);
        if (onsets.empty()) continue;
        const std::vector<double> heard = MatchClicks(onsets, ideal);
        offsets.insert(offsets.end(), heard.begin(), heard.end());
    }
    if (offsets.empty()) {
        state.SkipWithError(("no clicks in the sound: " + report).c_str());
        return;
    }
    const double best = *std::min_element(offsets.begin(), offsets.end());
    std::vector<double> late;
    for (const double offset : offsets) late.push_back(offset - best);
    std::sort(late.begin(), late.end());
    const auto at = [&](double fraction) {
        return late[static_cast<size_t>(fraction * static_cast<double>(late.size() - 1))];
    };
    state.counters["clicks_heard"] = static_cast<double>(offsets.size());
    state.counters["clicks_expected"] = Clicks;
    state.counters["late_median_ms"] = at(0.5);
    state.counters["late_p99_ms"] = at(0.99);
    state.counters["late_max_ms"] = late.back();
    state.counters["underruns"] = Figure(report, R"((\d+) underruns?)");
    state.counters["latency_asked_ms"] = Figure(report, R"(latency asked ([\d.]+) ms)");
    state.counters["latency_reported_ms"] = Figure(report, R"(reported ([\d.]+) ms)");
}

}  // namespace

BENCHMARK(BM_LiveClickOnsets)
    ->ArgNames({"load"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
