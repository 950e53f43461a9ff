// Where the notes land in the sound: the click track (tests/support/ClickSong.h) plays in real time
// through the embedded synthesizer into a WAV file (VOCALIO_AUDIO_FILE), at the player's usual
// 25 ms tick. Each click's onset is found in the audio and set against the click's time through
// the tempo map. Lateness counts from the best-placed click (the start of play and the attack
// of the sound are the same for every click, so they drop out). Reported: median, 99th
// percentile and worst lateness in ms, the clicks found and expected, and the start offset of
// the best click (the latency of the whole chain). The loaded run keeps every core busy with
// a spinning thread of its own while the song plays. Each run takes about 25 s.
//
//   build/bench/onset_bench
//   build/bench/onset_bench --benchmark_filter=load:1

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "midi/cmpMidiPlayer.h"
#include "midi/cmpTrackOutputs.h"
#include "platform/MidiDeviceFluidSynth.h"
#include "tests/support/ClickSong.h"
#include "tests/support/CpuLoad.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/WavFile.h"

namespace {

constexpr int Clicks = 96;

// Plays the song through the synthesizer into the file; its onsets in ms from the file's start.
std::vector<double> RenderOnsetsMs(TMidiData& song, const std::string& file, int32_t tempo,
                                   bool load) {
    {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TMidiPlayer player;
        player.SetTimerResolution(25);
        player.SetTempoPercent(tempo);
        player.SetTrackOutputs(&outputs);
        std::promise<void> ended;
        player.OnStop = [&] { ended.set_value(); };
        TCpuLoad busy(load);
        player.SetPlay(true);
        ended.get_future().wait();
        player.StopTicks();
        player.OnStop = nullptr;
    }  // the outputs close the device, which finishes the file
    const TWavData wav = ReadWavFile(file);
    std::vector<double> onsets;
    const double rate = wav.SampleRate;
    for (const size_t at : Onsets(wav.Mono(), 0.3, static_cast<size_t>(rate * 0.05)))
        onsets.push_back(at * 1000.0 / rate);
    return onsets;
}

void BM_ClickOnsets(benchmark::State& state) {
    const auto tempo = static_cast<int32_t>(state.range(0));
    const bool load = state.range(1) != 0;
    if (FindSoundFont().empty()) {
        state.SkipWithError("no SoundFont");
        return;
    }
    TTempFolder temp("vocalio-onsets");
    const std::string file = (temp.Path() / "clicks.wav").string();
    TScopedEnv audioFile("VOCALIO_AUDIO_FILE", file.c_str());
    ScopedMidiDevices devices({CreateFluidSynthDevice()});
    const std::string bytes = fixtures::ClickSongBytes(Clicks);
    TMidiData song;
    TMemoryStream stream{std::string_view(bytes)};
    song.ReadHeader(stream);
    song.ReadTracks(stream);
    const std::vector<double> ideal = fixtures::ClickTimesMs(song, Clicks, tempo);

    std::vector<double> offsets;
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<double> onsets = RenderOnsetsMs(song, file, tempo, load);
        found = onsets.size();
        for (size_t i = 0; i < std::min(onsets.size(), ideal.size()); ++i)
            offsets.push_back(onsets[i] - ideal[i]);
    }
    if (offsets.empty()) {
        state.SkipWithError("no clicks in the sound");
        return;
    }
    const double best = *std::min_element(offsets.begin(), offsets.end());
    std::vector<double> late;
    for (const double offset : offsets) late.push_back(offset - best);
    std::sort(late.begin(), late.end());
    const auto at = [&](double fraction) {
        return late[static_cast<size_t>(fraction * static_cast<double>(late.size() - 1))];
    };
    state.counters["clicks_found"] = static_cast<double>(found);
    state.counters["clicks_expected"] = Clicks;
    state.counters["late_median_ms"] = at(0.5);
    state.counters["late_p99_ms"] = at(0.99);
    state.counters["late_max_ms"] = late.back();
    state.counters["start_offset_ms"] = best;
}

}  // namespace

BENCHMARK(BM_ClickOnsets)
    ->ArgNames({"tempo", "load"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
