// The live pitch estimate on our own voices: how close it comes to the melody, how much of the
// singing it hears as voiced (and of silence, breath and a room's noise, how little), and what it
// costs. Each voice sings (or does not sing) the same phrase of notes at 8000 Hz, as the
// microphone records it; the estimator runs over it in hops as it does on the capture thread.
//
//   Voice/voice:V/method:M/window:W/hop:H
//     V  0 in tune (C4 to C5), 1 a semitone sharp, 2 an octave below, 3 a bass on a dark vowel
//        (E2 to E3, its second and third harmonics louder than the fundamental), 4 a soprano (C5
//        to C6), 5 in tune over a room's noise, 6 silence, 7 breath, 8 a room's noise
//     M  0 YIN, 1 YIN-FFT, 2 YIN through an FFT ("yinfast"), 3 YIN-FFT with no confidence gate
//        (aubio's YIN-FFT says 0 for its confidence on most notes)
//     W  samples per window, H samples from one estimate to the next (128: 16 ms)
//
// Counters:
//   Offset_semitones  median of (estimate - melody note) over the estimates inside the notes
//                     (away from their edges); for the octave-below voice that is -12
//   Voiced_pct        share of those estimates with a pitch; for silence, breath and noise the
//                     share of all estimates, which should be 0
//   Onset_ms          median, over the notes, of the time from a note's start in the voice to the
//                     end of the first window whose estimate is on the note sung (within half a
//                     semitone, octaves folded): the estimator's share of the delay from voice to
//                     screen
//   Core_pct          CPU per second of audio, in percent of one core
//   build/bench/pitch_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "bench/Stats.h"
#include "scoring/PitchTrack.h"
#include "tests/support/VoiceWriter.h"

namespace {

constexpr int32_t Rate = 8000;
// Estimates within this much of a note's start or end are left out: the window straddles it.
constexpr int32_t EdgeMs = 60;

enum TVoice { InTune, Sharp, OctaveBelow, LowDark, High, InTuneInRoom, Silence, Breath, Room };

// A phrase of 16 notes of 350 ms with 100 ms between them, from `lowest` up a major scale and
// back down.
std::vector<TVoiceNote> Phrase(int32_t lowest) {
    constexpr int32_t Steps[] = {0, 2, 4, 5, 7, 9, 11, 12, 12, 11, 9, 7, 5, 4, 2, 0};
    std::vector<TVoiceNote> notes;
    int32_t start = 200;
    for (const int32_t step : Steps) {
        notes.push_back({start, 350, lowest + step});
        start += 450;
    }
    return notes;
}

constexpr int32_t PhraseMs = 200 + 16 * 450 + 200;

struct TSung {
    std::vector<int16_t> Samples;
    std::vector<TVoiceNote> Melody;  // empty: nobody sings
    int32_t Shift = 0;               // semitones sung off the melody
};

TSung Sing(TVoice voice) {
    std::vector<TVoiceNote> melody = Phrase(voice == LowDark ? 40 : voice == High ? 72 : 60);
    TVoiceOptions options;
    switch (voice) {
        case Sharp:
            options.SemitoneShift = 1;
            break;
        case OctaveBelow:
            options.SemitoneShift = -12;
            break;
        case LowDark:
            options.Harmonics = {0.4, 1.0, 0.8, 0.5, 0.3, 0.2};
            break;
        default:
            break;
    }
    switch (voice) {
        case Sharp:
            return {SynthesizeVoice(melody, PhraseMs, options), melody, 1};
        case Silence:
            return {std::vector<int16_t>(size_t(PhraseMs) * Rate / 1000, 0), {}};
        case Breath:
            return {SynthesizeNoise(TNoiseKind::Breath, PhraseMs, 0.3), {}};
        case Room:
            return {SynthesizeNoise(TNoiseKind::Room, PhraseMs, 0.1), {}};
        case InTuneInRoom:
            return {MixSamples(SynthesizeVoice(melody, PhraseMs, options),
                               SynthesizeNoise(TNoiseKind::Room, PhraseMs, 0.1)),
                    melody};
        default:
            return {SynthesizeVoice(melody, PhraseMs, options), melody};
    }
}

// The note sung at ms, away from its edges; 0 when none.
int32_t NoteAt(const std::vector<TVoiceNote>& melody, double ms) {
    for (const TVoiceNote& n : melody)
        if (ms >= n.StartMs + EdgeMs && ms <= n.StartMs + n.DurationMs - EdgeMs) return n.Note;
    return 0;
}

// For each note, the ms from its start to the end of the first estimate on the note sung.
std::vector<double> OnsetDelays(const std::vector<TPitchEstimate>& estimates, const TSung& sung) {
    std::vector<double> delays;
    for (const TVoiceNote& n : sung.Melody) {
        const TPitch note = TPitch(n.Note + sung.Shift);
        const int64_t start = int64_t(n.StartMs) * Rate / 1000;
        const int64_t end = int64_t(n.StartMs + n.DurationMs) * Rate / 1000;
        for (const TPitchEstimate& e : estimates)
            if (e.EndSample > start && e.EndSample <= end && e.Pitch &&
                std::abs(FoldToOctave(*e.Pitch, note) - note) <= 0.5f) {
                delays.push_back(double(e.EndSample - start) * 1000.0 / Rate);
                break;
            }
    }
    return delays;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

void Voice(benchmark::State& state) {
    const auto voice = TVoice(state.range(0));
    TPitchSettings settings;
    constexpr TPitchMethod Methods[] = {TPitchMethod::Yin, TPitchMethod::YinFft,
                                        TPitchMethod::YinFast, TPitchMethod::YinFft};
    settings.Method = Methods[state.range(1)];
    if (state.range(1) == 3) settings.MinConfidence = 0;
    settings.Window = int32_t(state.range(2));
    settings.Hop = int32_t(state.range(3));
    const TSung sung = Sing(voice);
    TPitchEstimator estimator(settings);
    std::vector<TPitchEstimate> estimates;
    double cpu = 0;
    int64_t fed = 0;
    for (auto _ : state) {
        estimator.Reset();
        estimates.clear();
        const double before = ThreadCpuSeconds();
        // In the capture's pieces of one hop.
        const size_t hop = size_t(settings.Hop);
        for (size_t i = 0; i < sung.Samples.size(); i += hop)
            estimator.Feed(sung.Samples.data() + i, std::min(hop, sung.Samples.size() - i),
                           estimates);
        cpu += ThreadCpuSeconds() - before;
        fed += int64_t(sung.Samples.size());
    }
    std::vector<double> offsets;
    int64_t considered = 0, voiced = 0;
    for (const TPitchEstimate& e : estimates) {
        const double middleMs = (double(e.EndSample) - settings.Window / 2.0) * 1000.0 / Rate;
        const int32_t note = NoteAt(sung.Melody, middleMs);
        if (!sung.Melody.empty() && note == 0) continue;
        ++considered;
        if (!e.Pitch) continue;
        ++voiced;
        if (note) offsets.push_back(*e.Pitch - note);
    }
    state.counters["Offset_semitones"] = Median(offsets);
    state.counters["Onset_ms"] = Median(OnsetDelays(estimates, sung));
    state.counters["Voiced_pct"] = considered ? 100.0 * voiced / considered : 0;
    state.counters["Core_pct"] = 100.0 * cpu / (double(fed) / Rate);
}
BENCHMARK(Voice)
    ->ArgNames({"voice", "method", "window", "hop"})
    ->ArgsProduct({{InTune, Sharp, OctaveBelow, LowDark, High, InTuneInRoom, Silence, Breath, Room},
                   {0, 1, 2, 3},
                   {256, 512},
                   {64, 128}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
