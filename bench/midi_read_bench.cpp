// Reading a large song from memory: 16 tracks of 60 000 events, the way a song file is read
// once it is in memory (header, then every track chunk into its records).

#include <benchmark/benchmark.h>

#include "midi/cmpMidiData.h"
#include "tests/support/MidiFileWriter.h"

namespace {

void BM_ReadLargeSong(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const int eventsPerTrack = static_cast<int>(state.range(1));
    const std::string bytes = fixtures::LargeSong(tracks, eventsPerTrack);
    int64_t events = 0;
    for (auto _ : state) {
        TMemoryStream stream(bytes);
        TMidiData song;
        song.LoadFromStream(stream, false);
        events = 0;
        for (int t = 0; t < song.TrackCount(); ++t) events += song.Track(t)->EventCount();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * events);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ReadLargeSong)->Args({16, 60000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
