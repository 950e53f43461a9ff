// Real-time timing of the player: the dense 16-track song plays for about 20 s through the real
// timer thread and the real clock into a recording device. For every note-on, its lateness is
// the time the device got it minus its ideal time from the start of play (its time through the
// tempo map, at the tempo percent). Reported: median, 99th percentile and worst lateness, and
// the process's CPU time per minute of playback (getrusage). Each run takes the song's length.
// The program plays at resolution 25 without BoostPriority; the other runs are for comparison.
// At tempo 150 a 25 ms tick steps 37.5 ms; the half is carried to the next tick, so the song
// keeps its exact length there too.
//
//   build/bench/timing_bench                                (four runs, about 80 s)
//   build/bench/timing_bench --benchmark_filter=resolution:4/

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "bench/DenseSong.h"
#include "midi/cmpMidiPlayer.h"
#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDeviceRecording.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int SongSeconds = 20;

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The ideal time in ms from the start of play of each channel's n-th note-on.
std::vector<double> IdealNoteOnMs(const TMidiData& song, int32_t tempoPercent) {
    TMidiPosition position;
    position.SetMidiData(&song);
    std::vector<double> ideal;
    for (int32_t tick = 0; tick < position.LastEventTick(); tick += bench::DenseNoteSpacing) {
        position.SetTicks(tick);
        ideal.push_back(position.Time() * 100.0 / tempoPercent);
    }
    return ideal;
}

void BM_RealTimeLateness(benchmark::State& state) {
    const auto resolution = static_cast<int32_t>(state.range(0));
    const auto tempoPercent = static_cast<int32_t>(state.range(1));
    const bool boost = state.range(2) != 0;
    auto device = RecordingMidiDevice::Create();
    ScopedMidiDevices devices({device});
    auto song = bench::ReadDenseSong(SongSeconds);
    const std::vector<double> ideal = IdealNoteOnMs(*song, tempoPercent);
    TTrackOutputs outputs;
    outputs.SetMidiData(song.get());
    outputs.SetActive(true);
    TMidiPlayer player;
    player.SetTimerResolution(resolution);
    player.SetTempoPercent(tempoPercent);
    player.SetBoostPriority(boost);
    player.SetTrackOutputs(&outputs);

    std::vector<double> latenessMs;
    double cpuMsPerMinute = 0;
    for (auto _ : state) {
        device->Clear();
        std::promise<void> ended;
        player.OnStop = [&] { ended.set_value(); };
        const double cpuBefore = CpuMs();
        const Steady::time_point start = Steady::now();
        player.SetPlay(true);
        ended.get_future().wait();
        const double playedMs =
            std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        cpuMsPerMinute = (CpuMs() - cpuBefore) / (playedMs / 60000.0);
        player.OnStop = nullptr;
        player.Rewind();

        std::vector<size_t> seen(bench::DenseChannels, 0);
        for (const auto& entry : device->Log()) {
            if (entry.What != RecordingMidiDevice::Kind::ShortMsg) continue;
            const uint8_t status = MessageStatus(entry.Message);
            if ((status & 0xF0) != 0x90 || MessageData2(entry.Message) == 0) continue;
            const size_t n = seen[status & 0x0F]++;
            if (n >= ideal.size()) continue;
            const double gotMs =
                std::chrono::duration<double, std::milli>(entry.Time - start).count();
            latenessMs.push_back(gotMs - ideal[n]);
        }
    }
    std::sort(latenessMs.begin(), latenessMs.end());
    const auto at = [&](double fraction) {
        return latenessMs[static_cast<size_t>(fraction *
                                              static_cast<double>(latenessMs.size() - 1))];
    };
    state.counters["note_ons"] = static_cast<double>(latenessMs.size());
    state.counters["late_median_ms"] = at(0.5);
    state.counters["late_p99_ms"] = at(0.99);
    state.counters["late_max_ms"] = latenessMs.back();
    state.counters["late_min_ms"] = latenessMs.front();
    state.counters["cpu_ms_per_min"] = cpuMsPerMinute;
}

}  // namespace

BENCHMARK(BM_RealTimeLateness)
    ->ArgNames({"resolution", "tempo", "boost"})
    ->Args({25, 100, 0})
    ->Args({4, 100, 0})
    ->Args({25, 150, 0})
    ->Args({4, 100, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
