// The live pitch estimate: our own voices against the melody they sing, and the estimates placed
// at the moment of the song they were sung.

#include "scoring/PitchTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/VoiceWriter.h"

namespace {

constexpr int32_t Rate = 8000;

// Six notes of 400 ms, 100 ms apart, up and down a fifth from `lowest`.
std::vector<TVoiceNote> Phrase(int32_t lowest) {
    std::vector<TVoiceNote> notes;
    int32_t start = 100;
    for (const int32_t step : {0, 4, 7, 5, 2, 0}) {
        notes.push_back({start, 400, lowest + step});
        start += 500;
    }
    return notes;
}
constexpr int32_t PhraseMs = 3200;

struct THeard {
    double MedianOffset = NAN;  // estimate - written note, inside the notes
    double VoicedShare = 0;     // of the estimates inside the notes (of all, without notes)
};

// What the estimator makes of the samples, against the notes (none: nobody sings), leaving out
// the estimates whose window straddles a note's edge.
THeard Hear(const std::vector<int16_t>& samples, const std::vector<TVoiceNote>& notes,
            bool fold = false) {
    TPitchEstimator estimator;
    std::vector<TPitchEstimate> estimates;
    for (size_t i = 0; i < samples.size(); i += 64)
        estimator.Feed(samples.data() + i, std::min<size_t>(64, samples.size() - i), estimates);
    const int32_t window = estimator.Settings().Window;
    std::vector<double> offsets;
    int considered = 0, voiced = 0;
    for (const TPitchEstimate& e : estimates) {
        const int64_t first = e.EndSample - window;
        const TVoiceNote* within = nullptr;
        for (const TVoiceNote& n : notes)
            if (first >= int64_t(n.StartMs + 30) * Rate / 1000 &&
                e.EndSample <= int64_t(n.StartMs + n.DurationMs - 30) * Rate / 1000)
                within = &n;
        if (!notes.empty() && !within) continue;
        ++considered;
        if (!e.Pitch) continue;
        ++voiced;
        if (within) {
            const TPitch pitch = fold ? FoldToOctave(*e.Pitch, TPitch(within->Note)) : *e.Pitch;
            offsets.push_back(pitch - within->Note);
        }
    }
    THeard heard;
    heard.VoicedShare = considered ? double(voiced) / considered : 0;
    if (!offsets.empty()) {
        std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
        heard.MedianOffset = offsets[offsets.size() / 2];
    }
    return heard;
}

TEST(PitchEstimator, HearsOurVoicesOnTheirNotesAndNothingInSilenceBreathOrNoise) {
    const std::vector<TVoiceNote> middle = Phrase(60), bass = Phrase(40),
                                  soprano = Phrase(77);  // up to C6
    TVoiceOptions sharp, octaveBelow, darkVowel;
    sharp.SemitoneShift = 1;
    octaveBelow.SemitoneShift = -12;
    darkVowel.Harmonics = {0.4, 1.0, 0.8, 0.5, 0.3, 0.2};  // the fundamental weaker than two above
    const std::vector<int16_t> room = SynthesizeNoise(TNoiseKind::Room, PhraseMs, 0.1);
    struct TCase {
        const char* Name;
        std::vector<int16_t> Samples;
        std::vector<TVoiceNote> Notes;
        bool Fold;
        double Offset;  // expected median offset; NaN: nobody sings
    };
    const TCase cases[] = {
        {"in tune", SynthesizeVoice(middle, PhraseMs), middle, false, 0},
        {"a semitone sharp", SynthesizeVoice(middle, PhraseMs, sharp), middle, false, 1},
        {"an octave below", SynthesizeVoice(middle, PhraseMs, octaveBelow), middle, false, -12},
        {"an octave below, folded", SynthesizeVoice(middle, PhraseMs, octaveBelow), middle, true,
         0},
        {"a bass on a dark vowel", SynthesizeVoice(bass, PhraseMs, darkVowel), bass, false, 0},
        {"a soprano", SynthesizeVoice(soprano, PhraseMs), soprano, false, 0},
        {"in tune in a noisy room", MixSamples(SynthesizeVoice(middle, PhraseMs), room), middle,
         false, 0},
        {"silence", std::vector<int16_t>(PhraseMs * Rate / 1000, 0), {}, false, NAN},
        {"breath", SynthesizeNoise(TNoiseKind::Breath, PhraseMs, 0.5), {}, false, NAN},
        {"a noisy room", room, {}, false, NAN},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const THeard heard = Hear(c.Samples, c.Notes, c.Fold);
        if (std::isnan(c.Offset)) {
            EXPECT_LE(heard.VoicedShare, 0.01);
            continue;
        }
        EXPECT_NEAR(heard.MedianOffset, c.Offset, 0.15);
        EXPECT_GE(heard.VoicedShare, 0.95);
    }
}

// The microphone's pieces as the capture reads them: 64 samples, each last sample sung at
// `sungUs` on the pitch clock.
void Feed(TLivePitch& live, const std::vector<int16_t>& samples, int64_t startUs) {
    for (size_t i = 0; i + 64 <= samples.size(); i += 64)
        live.SamplesHeard(samples.data() + i, 64, startUs + int64_t(i + 64) * 1000000 / Rate);
}

TEST(LivePitch, EstimatesLandAtTheSongTimeTheirVoiceWasSung) {
    // Silence, then A4 from 500 ms to 1300 ms of the recording.
    const std::vector<int16_t> voice = SynthesizeVoice({{500, 800, 69}}, 1500);
    TLivePitch live;
    const int64_t startUs = 50'000'000;
    Feed(live, voice, startUs);
    // Heard at the end of the recording: the song was then at 10 s, at 80 % of its tempo.
    TPitchHistory history;
    history.Take(live, startUs + 1'500'000, 10000, 80);
    const auto& points = history.Points();
    ASSERT_EQ(points.size(), voice.size() / 64);  // one a hop, 125 a second
    // 1.5 s of singing took 1.2 s of the song.
    EXPECT_NEAR(points.back().TimeMs - points.front().TimeMs, 1200, 10);
    const auto voiced = std::find_if(points.begin(), points.end(),
                                     [](const TPitchPoint& p) { return p.Pitch.has_value(); });
    ASSERT_NE(voiced, points.end());
    // The note began 1 s before the end of the recording: 800 ms of song before 10 s.
    EXPECT_NEAR(voiced->TimeMs, 10000 - 800, 30);
    EXPECT_NEAR(*voiced->Pitch, 69, 0.3);
    for (size_t i = 1; i < points.size(); ++i) EXPECT_GE(points[i].TimeMs, points[i - 1].TimeMs);

    // A move back in the song starts the history over; a new recording, the estimator.
    Feed(live, voice, startUs + 5'000'000);
    history.Take(live, startUs + 6'500'000, 2000, 100);
    EXPECT_EQ(history.Points().size(), voice.size() / 64);
    EXPECT_NEAR(history.Points().front().TimeMs, 500, 10);
    EXPECT_FALSE(history.Points().front().Pitch.has_value());
}

}  // namespace
