#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "scoring/Analysis.h"
#include "tests/support/VoiceWriter.h"

namespace {

constexpr int32_t Rate = 8000;
constexpr int32_t Block = 1024;
constexpr double HalfBin = 3.90625;

double Coef(long double frequency) {
    return static_cast<double>(2.0L *
                               std::cos(2.0L * std::numbers::pi_v<long double> * frequency / Rate));
}

// Raw little-endian 16-bit PCM of the given signed samples, converted as the microphone does.
std::vector<int32_t> Converted(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> raw;
    for (int16_t s : samples) {
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    std::vector<int32_t> out(samples.size());
    ConvertSamples(raw.data(), static_cast<int32_t>(samples.size()), 16, 32768, out.data());
    return out;
}

std::vector<int16_t> Tone(int32_t note, double amplitude = 0.5) {
    return SynthesizeVoice({{0, 1000, note}}, 1000, {.Amplitude = amplitude, .VibratoCents = 0});
}

// A block taken from the steady middle of a tone.
std::vector<int32_t> ToneBlock(int32_t note, double amplitude = 0.5) {
    const std::vector<int16_t> tone = Tone(note, amplitude);
    return Converted({tone.begin() + 2000, tone.begin() + 2000 + Block});
}

}  // namespace

TEST(CoefficientTables, NeighboursSitOneSemitoneAwayAboveTheLowNotes) {
    const TCoefficientTables t = BuildCoefficientTables(Rate, Block);
    EXPECT_DOUBLE_EQ(t.CentreCoef[69], 2 * std::cos(2 * std::numbers::pi * 440.0 / Rate));
    for (int n = 1; n < 127; ++n) {
        SCOPED_TRACE(n);
        // Up to note 37 the semitone below is closer than half a bin; up to 36 the one above.
        const double low = n <= 37 ? Coef(NoteFrequency(n) - HalfBin) : t.CentreCoef[n - 1];
        const double high = n <= 36 ? Coef(NoteFrequency(n) + HalfBin) : t.CentreCoef[n + 1];
        EXPECT_DOUBLE_EQ(t.LowCoef[n], low);
        EXPECT_DOUBLE_EQ(t.HighCoef[n], high);
    }
    EXPECT_DOUBLE_EQ(t.LowCoef[30], Coef(NoteFrequency(30) - HalfBin));
    EXPECT_DOUBLE_EQ(t.LowCoef[60], t.CentreCoef[59]);
    // The corrections stop exactly there: one semitone is wider than half a bin from 38 / 37.
    EXPECT_LT(NoteFrequency(37) - NoteFrequency(36), HalfBin);
    EXPECT_GT(NoteFrequency(38) - NoteFrequency(37), HalfBin);
}

TEST(ConvertSamples, ReadsSamplesUnsignedAndTakesOffTheZeroLevel) {
    struct Case {
        int16_t Sample;
        int32_t Expected;
    };
    // A 16-bit sample read without its sign: 0 -> -32768, -1 (0xFFFF) -> 32767.
    for (const Case c :
         {Case{0, -32768}, Case{1, -32767}, Case{-1, 32767}, Case{32767, -1}, Case{-32768, 0}}) {
        EXPECT_EQ(Converted({c.Sample})[0], c.Expected) << c.Sample;
    }
    const std::vector<uint8_t> bytes = {0, 128, 255};
    std::vector<int32_t> out(3);
    ConvertSamples(bytes.data(), 3, 8, 128, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{-128, 0, 127}));
    EXPECT_EQ(ZeroLevelFor(8), 128);
    EXPECT_EQ(ZeroLevelFor(16), 32768);
}

TEST(AnalyseBlock, FindsTheSungNoteStrongerThanItsNeighbours) {
    const TCoefficientTables t = BuildCoefficientTables(Rate, Block);
    for (int note : {45, 57, 60, 67, 72, 84}) {
        SCOPED_TRACE(note);
        TMeasurement on;
        AnalyseBlock(ToneBlock(note).data(), Block, 32768, note, t, on);
        EXPECT_GT(on.CentrePower, 10 * on.LowPower);
        EXPECT_GT(on.CentrePower, 10 * on.HighPower);
        // A semitone sharp: the filter above wins.
        TMeasurement sharp;
        AnalyseBlock(ToneBlock(note + 1).data(), Block, 32768, note, t, sharp);
        EXPECT_GT(sharp.HighPower, 10 * sharp.CentrePower);
        // Level of a voice centred on zero is about 32768 on this arithmetic, loud or soft.
        EXPECT_NEAR(on.PeakLevel, 32768, 4000);
        EXPECT_EQ(on.BufferCount, 0);  // counted by the microphone, not here
    }
}

TEST(AnalyseBlock, KeepsTheStrongestBlocksPowersButTheLoudestLevel) {
    const TCoefficientTables t = BuildCoefficientTables(Rate, Block);
    TMeasurement m;
    AnalyseBlock(ToneBlock(60).data(), Block, 32768, 60, t, m);
    const TMeasurement first = m;

    // A block of positive samples: very loud on this arithmetic (d = s - 65536), no note in it.
    const std::vector<int32_t> offNote = Converted(std::vector<int16_t>(Block, 1000));
    AnalyseBlock(offNote.data(), Block, 32768, 60, t, m);
    EXPECT_EQ(m.PeakLevel, 65536 - 1000);
    EXPECT_EQ(m.CentrePower, first.CentrePower);
    EXPECT_EQ(m.LowPower, first.LowPower);
    EXPECT_EQ(m.HighPower, first.HighPower);

    // With the stored centre power reset (next syllable), a block replaces all three powers.
    m.CentrePower = 0;
    AnalyseBlock(ToneBlock(62).data(), Block, 32768, 60, t, m);
    EXPECT_NE(m.LowPower, first.LowPower);
    EXPECT_NE(m.HighPower, first.HighPower);
}

TEST(AnalyseBlock, SilenceIsNotHeard) {
    // Digital silence reads as the loudest level on this arithmetic, and faint noise still hits
    // the note now and then; neither may count as singing.
    const TCoefficientTables t = BuildCoefficientTables(Rate, Block);
    std::vector<int16_t> noise(Block);
    uint32_t seed = 12345;
    for (int16_t& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed >> 24) - 128);  // about -48 dBFS peak
    }
    for (const auto& block : {std::vector<int16_t>(Block, 0), noise}) {
        TMeasurement m;
        AnalyseBlock(Converted(block).data(), Block, 32768, 60, t, m);
        EXPECT_EQ(m.PeakLevel, 0);
        EXPECT_EQ(m.CentrePower, 0);
    }
    // A soft voice (about -30 dBFS) is still heard.
    TMeasurement soft;
    AnalyseBlock(ToneBlock(60, 0.03).data(), Block, 32768, 60, t, soft);
    EXPECT_GT(soft.PeakLevel, 30000);
    EXPECT_GT(soft.CentrePower, 10 * soft.LowPower);
}

TEST(AnalyseBlock, IgnoresAnEmptyBlockAndClampsTheNote) {
    const TCoefficientTables t = BuildCoefficientTables(Rate, Block);
    TMeasurement m;
    AnalyseBlock(nullptr, 0, 32768, 60, t, m);
    EXPECT_EQ(m.PeakLevel, 0);
    AnalyseBlock(ToneBlock(60).data(), Block, 32768, 500, t, m);  // read as note 0, no crash
    EXPECT_GT(m.PeakLevel, 0);
}

TEST(RoundToInt, TiesGoToEvenAndHugeValuesSaturate) {
    struct Case {
        double Value;
        int32_t Expected;
    };
    for (const Case c :
         {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{-0.5, 0}, Case{-1.5, -2}, Case{82.5, 82},
          Case{55.56, 56}, Case{1e300, std::numeric_limits<int32_t>::max()},
          Case{-1e300, std::numeric_limits<int32_t>::min()}, Case{NAN, 0}}) {
        EXPECT_EQ(RoundToInt(c.Value), c.Expected) << c.Value;
    }
}

namespace {

// Ten syllables heard in one block each, loud enough, with the given hit index.
std::vector<TSillable> Syllables(int count, int32_t ratio, int32_t level = 32768) {
    std::vector<TSillable> out(count);
    for (TSillable& s : out) {
        s.PowerLow = 1;
        s.PowerHigh = 1;
        s.PowerCentre = ratio;
        s.BufferCount = 1;
        s.Level = level;
    }
    return out;
}

}  // namespace

TEST(ComputeScore, TenSyllablesAtEachDifficulty) {
    struct Case {
        int32_t Ratio;
        TDifficulty Level;
        int32_t Points;
        int32_t Score;
    };
    // Hit index 10 is raised to the floor of 25: 40 points each, 2.5 x 40 = 100 on Normal.
    const Case cases[] = {
        {10, TDifficulty::MuitoFacil, 40, 100},  {10, TDifficulty::Facil, 40, 100},
        {10, TDifficulty::Normal, 40, 100},      {10, TDifficulty::Dificil, 40, 71},
        {10, TDifficulty::MuitoDificil, 40, 56}, {50, TDifficulty::MuitoFacil, 100, 100},
        {50, TDifficulty::Normal, 100, 100},     {50, TDifficulty::MuitoDificil, 100, 100},
        {4, TDifficulty::Normal, 16, 40},        {4, TDifficulty::MuitoDificil, 16, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ratio " << c.Ratio << " level " << static_cast<int>(c.Level));
        std::vector<TSillable> s = Syllables(10, c.Ratio);
        EXPECT_EQ(ComputeScore(s, DefaultMinVolumeLevel, DifficultyFactorOf(c.Level)), c.Score);
        for (const TSillable& one : s) {
            EXPECT_EQ(one.Ratio, c.Ratio);
            EXPECT_EQ(one.Points, c.Points);
        }
    }
}

TEST(ComputeScore, GivesNoScoreWithoutEnoughHeardSyllables) {
    // Four of ten counted: K / counted = 2.5 > 2, whatever the points.
    std::vector<TSillable> four = Syllables(10, 100);
    for (int i = 4; i < 10; ++i) four[i].BufferCount = 0;
    EXPECT_EQ(ComputeScore(four, DefaultMinVolumeLevel, 2.0), 0);
    EXPECT_EQ(four[4].Ratio, 100);  // computed (p > 0) but not counted without a block

    // Five of ten is enough; a counted syllable at the average hit index gets the share of
    // counted syllables, 50 points, and 2.5 x 50 is limited to 100.
    std::vector<TSillable> five = Syllables(10, 50);
    for (int i = 5; i < 10; ++i) five[i].PowerCentre = 0;  // ratio 0: not counted
    EXPECT_EQ(ComputeScore(five, DefaultMinVolumeLevel, 2.0), 100);
    EXPECT_EQ(five[0].Points, 50);
    EXPECT_EQ(five[9].Points, 0);

    // All below the volume threshold: no score, and the ratios of an earlier computation stay.
    std::vector<TSillable> quiet = Syllables(10, 10, 9999);
    quiet[3].Ratio = 7;
    EXPECT_EQ(ComputeScore(quiet, DefaultMinVolumeLevel, 2.0), 0);
    EXPECT_EQ(quiet[3].Ratio, 7);
    EXPECT_EQ(quiet[0].Ratio, 0);

    // A syllable without any analysed block has no powers: ratio 0, not counted.
    std::vector<TSillable> unheard = Syllables(1, 0);
    unheard[0] = TSillable{};
    unheard[0].Level = 40000;
    EXPECT_EQ(ComputeScore(unheard, DefaultMinVolumeLevel, 2.0), 0);
    EXPECT_EQ(unheard[0].Ratio, 0);

    std::vector<TSillable> none;
    EXPECT_EQ(ComputeScore(none, DefaultMinVolumeLevel, 2.0), 0);
}

TEST(ComputeScore, RoundsTheHitIndexTiesToEvenAndSurvivesSilentNeighbours) {
    std::vector<TSillable> s = Syllables(3, 0);
    s[0].PowerCentre = 2.5;  // 2.5 -> 2
    s[1].PowerCentre = 3.5;  // 3.5 -> 4
    s[2].PowerLow = 1e-300;  // neighbours all but silent: an enormous index, saturated
    s[2].PowerHigh = 0;
    s[2].PowerCentre = 1;
    const int32_t score = ComputeScore(s, DefaultMinVolumeLevel, 2.0);
    EXPECT_EQ(s[0].Ratio, 2);
    EXPECT_EQ(s[1].Ratio, 4);
    EXPECT_EQ(s[2].Ratio, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(s[2].Points, 100);
    EXPECT_GE(score, 0);
    EXPECT_LE(score, 100);
}

TEST(DifficultyFactor, IsTheMenuTagOverTen) {
    EXPECT_DOUBLE_EQ(DifficultyFactorOf(TDifficulty::MuitoFacil), 0.3);
    EXPECT_DOUBLE_EQ(DifficultyFactorOf(TDifficulty::Facil), 1.2);
    EXPECT_DOUBLE_EQ(DifficultyFactorOf(TDifficulty::Normal), 2.0);
    EXPECT_DOUBLE_EQ(DifficultyFactorOf(TDifficulty::Dificil), 2.8);
    EXPECT_DOUBLE_EQ(DifficultyFactorOf(TDifficulty::MuitoDificil), 3.6);
    EXPECT_DOUBLE_EQ(DifficultyFactorOf(TDifficulty::SemPontuacao), 0.0);
}
