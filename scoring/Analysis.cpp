/*
 * Holds the pitch and score arithmetic. Coefficient tables are built once per rate and buffer
 * size, and raw capture bytes are converted. AnalyseBlock feeds one block through three Goertzel
 * filters and keeps the block with the strongest centre power in a TMeasurement. ComputeScore
 * later turns the per-syllable powers and levels into Ratio, Points and a score from 0 to 100.
 */
#include "scoring/Analysis.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

long double NoteFrequency(int note) {
    return 440.0L * std::pow(2.0L, static_cast<long double>(note - 69) / 12.0L);
}

TCoefficientTables BuildCoefficientTables(int32_t sampleRate, int32_t bufferSamples) {
    TCoefficientTables tables;
    const long double rate = sampleRate;
    const long double half = (rate / bufferSamples) / 2.0L;
    const auto coefficient = [rate](long double frequency) {
        return static_cast<double>(
            2.0L * std::cos(2.0L * std::numbers::pi_v<long double> * frequency / rate));
    };
    for (int n = 0; n < NoteCount; ++n) {
        const long double f = NoteFrequency(n);
        long double fLow = NoteFrequency(n - 1);
        // half is half a frequency bin, about 3.9 Hz at 8000 Hz and 1024 samples. Note 30 (about
        // 46.2 Hz) lies only about 2.6 Hz above note 29, so its low filter moves out to f minus
        // 3.9 Hz.
        if (f - fLow < half) fLow = f - half;
        long double fHigh = NoteFrequency(n + 1);
        if (fHigh - f < half) fHigh = f + half;
        tables.LowCoef[n] = coefficient(fLow);
        tables.CentreCoef[n] = coefficient(f);
        tables.HighCoef[n] = coefficient(fHigh);
    }
    return tables;
}

int32_t ZeroLevelFor(int32_t bitsPerSample) {
    // Any depth other than 8 gets the 16-bit zero level.
    return bitsPerSample == 8 ? 128 : 32768;
}

void ConvertSamples(const uint8_t* raw, int32_t samples, int32_t bitsPerSample, int32_t zeroLevel,
                    int32_t* out) {
    if (bitsPerSample == 8) {
        for (int32_t i = 0; i < samples; ++i) out[i] = int32_t{raw[i]} - zeroLevel;
        return;
    }
    for (int32_t i = 0; i < samples; ++i) {
        // Bytes are little-endian and read as unsigned: bytes FF FF, which are signed -1, give
        // 65535 and so 32767 after 32768 is subtracted.
        const uint32_t unsignedSample = raw[2 * i] | (uint32_t{raw[2 * i + 1]} << 8);
        out[i] = static_cast<int32_t>(unsignedSample) - zeroLevel;
    }
}

namespace {

// The sample as it was captured, 16-bit scale, from a value converted by ConvertSamples.
int32_t CapturedSample(int32_t converted, int32_t zeroLevel) {
    // For 8-bit the value is scaled by 256. For 16-bit the unsigned reading is undone: 32767 goes
    // back to -1, and -32668 (signed 100) goes back to 100.
    if (zeroLevel != 32768) return converted * (32768 / zeroLevel);
    return converted < 0 ? converted + 32768 : converted - 32768;
}

struct TGoertzel {
    double Coef;
    double S1 = 0;
    double S2 = 0;
    void Feed(double x) {
        // One step of the Goertzel recurrence. S1 and S2 hold the last two outputs, from which
        // Power gives the squared magnitude at the filter's frequency.
        const double s0 = Coef * S1 + x - S2;
        S2 = S1;
        S1 = s0;
    }
    double Power() const { return S1 * S1 + S2 * S2 - Coef * S1 * S2; }
};

}  // namespace

void AnalyseBlock(const int32_t* block, int32_t samples, int32_t zeroLevel, int32_t targetNote,
                  const TCoefficientTables& tables, TMeasurement& m) {
    if (samples <= 0 || zeroLevel <= 0) return;
    if (targetNote < 0 || targetNote >= NoteCount) targetNote = 0;
    TGoertzel low{tables.LowCoef[targetNote]};
    TGoertzel centre{tables.CentreCoef[targetNote]};
    TGoertzel high{tables.HighCoef[targetNote]};
    int64_t sum = 0;
    int64_t loudness = 0;
    const double scale = 1.0 / zeroLevel;
    for (int32_t i = 0; i < samples; ++i) {
        // The block already had the zero level taken off once; taking it off again is what the
        // levels and the volume threshold are calibrated on.
        const int32_t d = block[i] - zeroLevel;
        sum += std::abs(d);
        loudness += std::abs(CapturedSample(block[i], zeroLevel));
        const double x = d * scale;
        low.Feed(x);
        centre.Feed(x);
        high.Feed(x);
    }
    // On this arithmetic a silent block reads as loud as singing (zeros give the top level) and
    // its noise still lands on the note now and then, so silence would score. A block below the
    // silence floor is therefore not heard at all.
    if (loudness / samples < SilenceLevel) return;
    const auto level = static_cast<int32_t>(sum / samples);
    if (level > m.PeakLevel) m.PeakLevel = level;
    const double centrePower = centre.Power();
    // The low and high powers are copied from the same block as the centre power, so the three
    // always describe one block.
    if (centrePower > m.CentrePower) {
        m.CentrePower = centrePower;
        m.LowPower = low.Power();
        m.HighPower = high.Power();
    }
}

int32_t RoundToInt(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

double DifficultyFactorOf(TDifficulty level) {
    switch (level) {
        case TDifficulty::MuitoFacil:
            return 0.3;
        case TDifficulty::Facil:
            return 1.2;
        case TDifficulty::Normal:
            return 2.0;
        case TDifficulty::Dificil:
            return 2.8;
        case TDifficulty::MuitoDificil:
            return 3.6;
        case TDifficulty::SemPontuacao:
            return 0.0;
    }
    return 0.0;
}

int32_t ComputeScore(std::vector<TSillable>& syllables, int32_t minVolumeLevel,
                     double difficultyFactor) {
    double counted = 0;
    double sumHit = 0;
    double sumLevel = 0;
    for (TSillable& s : syllables) {
        if (s.Level < minVolumeLevel) continue;  // keeps its previous Ratio
        const double p = s.PowerLow + s.PowerHigh;
        // This is the centre power over the mean of the two neighbour powers: centre 3, low 1 and
        // high 1 give 3. With both neighbours at 0 the ratio is 0.
        s.Ratio = p > 0 ? RoundToInt(s.PowerCentre / (p / 2)) : 0;
        // A syllable counts only if at least one block was analysed for it and its ratio rounds to
        // 1 or more.
        if (s.BufferCount >= 1 && s.Ratio >= 1) {
            counted += 1;
            sumHit += s.Ratio;
            sumLevel += s.Level;
        }
    }
    double avgHit = 0;
    int32_t avgLevel = 0;
    if (counted > 0) {
        avgHit = sumHit / counted;
        avgLevel = RoundToInt(sumLevel / counted);
    }
    // With this floor and every syllable counted, the divisor below is at least 0.25, so each
    // ratio point is worth at most 4 points.
    if (avgHit < 25.0) avgHit = 25.0;

    const double k = static_cast<double>(syllables.size());
    double sumPoints = 0;
    for (TSillable& s : syllables) {
        s.Points =
            k > 0 && counted > 0 ? RoundToInt(s.Ratio / (avgHit / (100 / (k / counted)))) : 0;
        if (s.Points > 100) s.Points = 100;
        sumPoints += s.Points;
    }
    // There is no score when nothing counted, or when fewer than half the syllables counted (k /
    // counted above 2). There is also none when the counted syllables' average level is under the
    // threshold, or when there is no difficulty factor.
    if (counted <= 0 || k / counted > 2.0 || avgLevel < minVolumeLevel || difficultyFactor <= 0)
        return 0;
    // The score is the average points times 10 over twice the factor: an average of 30 at Normal
    // (2.0) gives 300 / 4 = 75.
    const int32_t score = RoundToInt((sumPoints / counted) * 10 / (difficultyFactor * 2));
    return score > 100 ? 100 : score;
}
