/*
 * Times the per-block analysis, with and without the sample conversion before it, plus the
 * coefficient-table build and a whole-song score. SungBlock makes the 1024-sample test block from
 * a synthesized note of the given pitch, as 16-bit bytes turned into int32 by ConvertSamples.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "scoring/Analysis.h"
#include "tests/support/VoiceWriter.h"

// The analysis runs on the GUI thread for every 128 ms block: it must stay far below that.

namespace {

std::vector<int32_t> SungBlock(int32_t note) {
    const std::vector<int16_t> voice = SynthesizeVoice({{0, 500, note}}, 500);
    std::vector<uint8_t> raw;
    // Takes samples 1000 to 2023, skipping the first 1000 of the synthesized voice.
    for (size_t i = 1000; i < 1000 + 1024; ++i) {
        // Low byte first, then high byte: 2048 bytes for the 1024 samples.
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(voice[i]) & 0xFF));
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(voice[i]) >> 8));
    }
    std::vector<int32_t> block(1024);
    ConvertSamples(raw.data(), 1024, 16, 32768, block.data());
    return block;
}

void BM_AnalyseBlock(benchmark::State& state) {
    const TCoefficientTables tables = BuildCoefficientTables(8000, 1024);
    const std::vector<int32_t> block = SungBlock(67);
    TMeasurement m;
    for (auto _ : state) {
        m.CentrePower = 0;  // every block replaces the powers: the longest path
        AnalyseBlock(block.data(), 1024, 32768, 67, tables, m);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyseBlock);

void BM_ConvertAndAnalyseBlock(benchmark::State& state) {
    const TCoefficientTables tables = BuildCoefficientTables(8000, 1024);
    const std::vector<int16_t> voice = SynthesizeVoice({{0, 500, 67}}, 500);
    // Reads the int16 voice memory directly as bytes, without a copy; on a little-endian host this
    // is the same layout SungBlock builds.
    const auto* raw = reinterpret_cast<const uint8_t*>(voice.data() + 1000);
    std::vector<int32_t> block(1024);
    TMeasurement m;
    for (auto _ : state) {
        ConvertSamples(raw, 1024, 16, 32768, block.data());
        m.CentrePower = 0;
        AnalyseBlock(block.data(), 1024, 32768, 67, tables, m);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertAndAnalyseBlock);

void BM_BuildCoefficientTables(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(BuildCoefficientTables(8000, 1024));
}
BENCHMARK(BM_BuildCoefficientTables);

void BM_ComputeScore(benchmark::State& state) {
    // The song length comes from the argument: 300 syllables as registered.
    std::vector<TSillable> song(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < song.size(); ++i) {
        song[i].PowerLow = 1;
        // Varies the powers per syllable; syllable 8, for example, gets PowerHigh 2 and
        // PowerCentre 48.
        song[i].PowerHigh = 1 + static_cast<double>(i % 7);
        song[i].PowerCentre = 40 + static_cast<double>(i % 13);
        song[i].BufferCount = 2;
        song[i].Level = 33000;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ComputeScore(song, DefaultMinVolumeLevel, 2.0));
}
BENCHMARK(BM_ComputeScore)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
