/*
 * Measures recorded samples: the power of single frequencies through the Goertzel recurrence,
 * scans of that power over a range, and the positions where sounds start. Wherever a threshold is
 * needed, it is taken relative to the loudest sample.
 */
#include "tests/support/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double PowerAt(const std::vector<double>& samples, double frequency, double sampleRate) {
    // One filter pass per frequency; the final two states give the squared magnitude at that
    // frequency, with no window applied.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (double v : samples) {
        const double s0 = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

std::vector<double> Spectrum(const std::vector<double>& samples, double sampleRate, double low,
                             double high, double step) {
    std::vector<double> powers;
    // The frequency grows by repeated addition, so rounding can decide whether high itself is
    // included; low 50, high 4000 and step 1 give 3951 values.
    for (double f = low; f <= high; f += step) powers.push_back(PowerAt(samples, f, sampleRate));
    return powers;
}

double StrongestFrequency(const std::vector<double>& samples, double sampleRate, double low,
                          double high, double step) {
    const auto powers = Spectrum(samples, sampleRate, low, high, step);
    // The first highest power wins. An empty range (low > high) gives index 0 and so returns low.
    const auto best = std::max_element(powers.begin(), powers.end()) - powers.begin();
    return low + double(best) * step;
}

std::vector<double> AfterOnset(const std::vector<double>& samples, size_t skip, size_t length) {
    double peak = 0;
    for (double v : samples) peak = std::max(peak, std::abs(v));
    if (peak == 0) return {};
    const auto onset = std::find_if(samples.begin(), samples.end(),
                                    [&](double v) { return std::abs(v) > peak / 20; });
    const size_t start = std::min(size_t(onset - samples.begin()) + skip, samples.size());
    const size_t end = std::min(start + length, samples.size());
    return {samples.begin() + long(start), samples.begin() + long(end)};
}

std::vector<std::size_t> Onsets(const std::vector<double>& samples, double threshold,
                                std::size_t quietGap) {
    double peak = 0;
    for (const double x : samples) peak = std::max(peak, std::abs(x));
    std::vector<std::size_t> onsets;
    if (peak == 0) return onsets;
    const double loud = threshold * peak;
    std::size_t belowRun = quietGap;  // the file's start counts as quiet
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool isLoud = std::abs(samples[i]) >= loud;
        // A loud run gives one onset, and the next onset needs quietGap quiet samples in a row.
        // With a gap of 3, loud, quiet, quiet, loud gives only the first.
        if (isLoud && belowRun >= quietGap) onsets.push_back(i);
        belowRun = isLoud ? 0 : belowRun + 1;
    }
    return onsets;
}
