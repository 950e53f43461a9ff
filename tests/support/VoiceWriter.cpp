#include "tests/support/VoiceWriter.h"

#include "platform/WavFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace {

constexpr double HarmonicWeights[] = {1.0, 0.5, 0.3, 0.15};
constexpr double FadeMs = 15.0;

double Frequency(int32_t note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

void AddNote(std::vector<double>& mix, const TVoiceNote& note, const TVoiceOptions& options) {
    const double rate = options.SampleRate;
    const double base = Frequency(note.Note + options.SemitoneShift);
    const auto first = static_cast<int64_t>(note.StartMs * rate / 1000.0);
    const auto count = static_cast<int64_t>(note.DurationMs * rate / 1000.0);
    const double fadeSamples = FadeMs * rate / 1000.0;
    double phase = 0;
    for (int64_t i = 0; i < count && first + i < static_cast<int64_t>(mix.size()); ++i) {
        if (first + i < 0) continue;
        const double t = i / rate;
        const double cents =
            options.VibratoCents * std::sin(2 * std::numbers::pi * options.VibratoHz * t);
        phase += 2 * std::numbers::pi * base * std::pow(2.0, cents / 1200.0) / rate;
        double value = 0;
        int harmonic = 1;
        for (double weight : HarmonicWeights) value += weight * std::sin(harmonic++ * phase);
        const double fade = std::min({1.0, i / fadeSamples, (count - 1 - i) / fadeSamples});
        mix[first + i] += options.Amplitude * fade * value;
    }
}

void PutLittleEndian(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<int16_t> SynthesizeVoice(const std::vector<TVoiceNote>& notes, int32_t totalMs,
                                     const TVoiceOptions& options) {
    std::vector<double> mix(static_cast<size_t>(int64_t{totalMs} * options.SampleRate / 1000), 0.0);
    for (const TVoiceNote& note : notes) AddNote(mix, note, options);
    std::vector<int16_t> samples(mix.size());
    std::transform(mix.begin(), mix.end(), samples.begin(), [](double v) {
        return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
    });
    return samples;
}

void WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int32_t sampleRate,
                  int32_t bitsPerSample, int32_t channels) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    const uint32_t bytesPerSample = bitsPerSample / 8;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * channels * bytesPerSample);
    const auto header = PcmWavHeader(sampleRate, channels, bitsPerSample, dataBytes);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    for (int16_t sample : samples) {
        for (int32_t c = 0; c < channels; ++c) {
            if (bitsPerSample == 8)
                PutLittleEndian(out, static_cast<uint32_t>((sample >> 8) + 128), 1);
            else
                PutLittleEndian(out, static_cast<uint16_t>(sample), 2);
        }
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}
