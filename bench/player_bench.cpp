// What one tick of the player costs while it walks the dense 16-track song: the clock and the
// timer are moved by hand, and the device only counts the messages (a recording device's
// growing log would be measured too). Besides Google Benchmark's mean,
// the counters give the 99th percentile and the worst tick, in the thread's CPU time (so that
// the other programs of a busy machine do not count) and in wall time.
//
//   build/bench/player_bench

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <vector>

#include "bench/DenseSong.h"
#include "midi/cmpMidiPlayer.h"
#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDevice.h"

namespace {

double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double WallUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

class CountingDevice : public MidiOutDevice {
  public:
    MidiOutCaps Caps() const override { return {"Contador", MOD_SYNTH}; }
    unsigned Open(std::unique_ptr<MidiOutConnection>& connection) override {
        connection = std::make_unique<Connection>(Messages);
        return MIDIOUT_NOERROR;
    }
    int64_t Messages = 0;

  private:
    struct Connection : MidiOutConnection {
        explicit Connection(int64_t& count) : Count(count) {}
        void ShortMsg(uint32_t) override { ++Count; }
        void Reset() override {}
        int64_t& Count;
    };
};

double Percentile(std::vector<double>& values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_PlayerTick(benchmark::State& state) {
    const auto resolution = static_cast<int32_t>(state.range(0));
    auto device = std::make_shared<CountingDevice>();
    ScopedMidiDevices devices({device});
    auto song = bench::ReadDenseSong(20);
    TTrackOutputs outputs;
    outputs.SetMidiData(song.get());
    outputs.SetActive(true);
    ManualClock clock;
    auto timer = std::make_unique<ManualPeriodicTimer>();
    ManualPeriodicTimer& ticks = *timer;
    TMidiPlayer player(clock, std::move(timer));
    player.SetTimerResolution(resolution);
    player.SetTrackOutputs(&outputs);
    player.SetPlay(true);

    std::vector<double> cpuUs, wallUs;
    cpuUs.reserve(4'000'000);
    wallUs.reserve(4'000'000);
    for (auto _ : state) {
        if (!player.Play()) {  // the song ended: start again, off the clock
            state.PauseTiming();
            player.Rewind();
            player.SetPlay(true);
            state.ResumeTiming();
        }
        clock.Advance(static_cast<uint32_t>(resolution));
        const double cpuStart = ThreadCpuUs();
        const double wallStart = WallUs();
        ticks.Fire();
        wallUs.push_back(WallUs() - wallStart);
        cpuUs.push_back(ThreadCpuUs() - cpuStart);
    }
    const int64_t messages = device->Messages;
    state.counters["cpu_p99_us"] = Percentile(cpuUs, 0.99);
    state.counters["cpu_max_us"] = cpuUs.back();
    state.counters["wall_p99_us"] = Percentile(wallUs, 0.99);
    state.counters["wall_max_us"] = wallUs.back();
    state.counters["messages_per_tick"] =
        static_cast<double>(messages) / static_cast<double>(cpuUs.size());
}

}  // namespace

BENCHMARK(BM_PlayerTick)->Arg(25)->Arg(4)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
