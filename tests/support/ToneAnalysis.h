#pragma once

#include <cstddef>
#include <vector>

// Frequency analysis of recorded sound for tests: single-frequency power (Goertzel) and a scan
// for the strongest frequency, so a test can check the pitch of what was played.

// Power of one frequency in the samples.
double PowerAt(const std::vector<double>& samples, double frequency, double sampleRate);

// Powers from low to high Hz in steps of step Hz.
std::vector<double> Spectrum(const std::vector<double>& samples, double sampleRate, double low,
                             double high, double step);

// The frequency with the most power between low and high Hz, to within step Hz.
double StrongestFrequency(const std::vector<double>& samples, double sampleRate, double low = 50,
                          double high = 4000, double step = 1);

// samples[from, from + length) from the first sample above a twentieth of the peak, offset by
// skip samples (the note's attack); shorter near the end. Empty when all is silent.
std::vector<double> AfterOnset(const std::vector<double>& samples, std::size_t skip,
                               std::size_t length);

// The starts of separate sounds: each sample at or above threshold (a fraction of the peak)
// that follows at least quietGap samples below it. Positions in samples, in order.
std::vector<std::size_t> Onsets(const std::vector<double>& samples, double threshold,
                                std::size_t quietGap);
