#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "karaoke/Sillable.h"

// The pitch analysis and the score arithmetic. Nothing here estimates the sung frequency: for each
// block we ask whether there is more energy at the melody note than one semitone below and above
// it (three Goertzel filters), keep the strongest block per syllable, and turn those per-syllable
// results into points and a score. Plain C++ so it can be tested and measured without Qt.

constexpr int MaxBufferSamples = 4096;
constexpr int NoteCount = 128;

// Goertzel coefficients 2·cos(2πf/rate) per MIDI note for the note itself and its two neighbours.
struct TCoefficientTables {
    std::array<double, NoteCount> LowCoef{};
    std::array<double, NoteCount> CentreCoef{};
    std::array<double, NoteCount> HighCoef{};
};

// Frequency of a MIDI note in Hz (note 69 = 440 Hz).
long double NoteFrequency(int note);

// Low notes lie closer together than one frequency bin; their neighbour filters are pushed out to
// half a bin so that they still measure something other than the note itself.
TCoefficientTables BuildCoefficientTables(int32_t sampleRate, int32_t bufferSamples);

// 128 for 8-bit capture, 32768 for 16-bit.
int32_t ZeroLevelFor(int32_t bitsPerSample);

// Converts one captured buffer (8-bit unsigned or 16-bit little-endian PCM) into `out`: every
// sample is read as an unsigned number and zeroLevel is subtracted. The levels and the volume
// threshold of the scoring are defined on exactly this arithmetic, so it must not "fix" the sign.
// `raw` holds samples × bytes-per-sample bytes; out must have room for `samples` values.
void ConvertSamples(const uint8_t* raw, int32_t samples, int32_t bitsPerSample, int32_t zeroLevel,
                    int32_t* out);

// What the analysis has gathered since the performance loop last reset it.
struct TMeasurement {
    double LowPower = 0;
    double CentrePower = 0;
    double HighPower = 0;
    int32_t BufferCount = 0;
    int32_t PeakLevel = 0;
};

// Mean absolute sample value (16-bit scale, about -48 dBFS) below which a block counts as silence.
constexpr int32_t SilenceLevel = 128;

// Runs the three filters of targetNote (0..127) over `samples` converted values and keeps the
// block's powers when its centre power beats the stored one; raises PeakLevel when louder. A block
// quieter than SilenceLevel changes nothing.
void AnalyseBlock(const int32_t* block, int32_t samples, int32_t zeroLevel, int32_t targetNote,
                  const TCoefficientTables& tables, TMeasurement& m);

// Rounds to the nearest integer, ties to even, saturating at the int32 range (a hit index from a
// nearly silent neighbour pair can be astronomically large).
int32_t RoundToInt(double value);

// The difficulty menu's factor: tag / 10; 0 means no scoring.
enum class TDifficulty { MuitoFacil, Facil, Normal, Dificil, MuitoDificil, SemPontuacao };
double DifficultyFactorOf(TDifficulty level);

constexpr int32_t DefaultMinVolumeLevel = 10000;

// Writes Ratio and Points of every syllable and returns the score 0..100 for the volume threshold
// minVolumeLevel and the difficulty factor (not 0). A score of 0 means "no score possible".
int32_t ComputeScore(std::vector<TSillable>& syllables, int32_t minVolumeLevel,
                     double difficultyFactor);
