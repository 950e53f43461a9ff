// Speed of the STAR converter, in MB/s of .st3 input, on long songs of both versions built by
// the fixture writer (the packing is done once, outside the timed loop).

#include <benchmark/benchmark.h>

#include "karaoke/ST3.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/St3Writer.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void Run(benchmark::State& state, const std::string& file) {
    for (auto _ : state) {
        std::vector<uint8_t> midi;
        benchmark::DoNotOptimize(ConvertSt3Data(Bytes(file), midi));
        benchmark::DoNotOptimize(midi.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    state.counters["input_KB"] = static_cast<double>(file.size()) / 1024;
}

// A 3.50 song: a conductor, a melody with a lyric on every note, an accompaniment.
void BM_ConvertVersion350(benchmark::State& state) {
    Run(state, fixtures::St3LargeSong(static_cast<int>(state.range(0)), St3Key(1)));
}
BENCHMARK(BM_ConvertVersion350)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A 3.00 song: a 16-track MIDI file and one syllable record per 10 ticks.
void BM_ConvertVersion300(benchmark::State& state) {
    fixtures::St3Song300 song;
    song.Header.Texts[0] = "Musica longa";
    song.Midi = fixtures::LargeSong(16, static_cast<int>(state.range(0)));
    for (int i = 0; i < 6000; ++i)
        song.Syllables.push_back({static_cast<uint16_t>(i * 10), "la", uint8_t(i % 8 ? 16 : 17)});
    Run(state, fixtures::St3V300(song, St3Key(0)));
}
BENCHMARK(BM_ConvertVersion300)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
