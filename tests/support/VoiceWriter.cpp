/*
 * Synthesizes test audio and writes it as WAV. SynthesizeVoice adds each note into a double mix as
 * a sum of harmonics with vibrato and short fades. SynthesizeNoise makes seeded breath or room
 * noise scaled to a given peak. Both end as 16-bit samples through ToSample; MixSamples can sum
 * such samples, and WriteWavFile stores them at 8 or 16 bits.
 */
#include "tests/support/VoiceWriter.h"

#include "platform/WavFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

namespace {

constexpr double FadeMs = 15.0;

double Frequency(int32_t note) {
    // Uses MIDI numbering: note 69 is 440 Hz and each semitone is a factor of 2^(1/12), so note 81
    // gives 880 Hz.
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

void AddNote(std::vector<double>& mix, const TVoiceNote& note, const TVoiceOptions& options) {
    const double rate = options.SampleRate;
    const double base = Frequency(note.Note + options.SemitoneShift);
    const auto first = static_cast<int64_t>(note.StartMs * rate / 1000.0);
    const auto count = static_cast<int64_t>(note.DurationMs * rate / 1000.0);
    const double fadeSamples = FadeMs * rate / 1000.0;
    double phase = 0;
    // Samples past the mix's end are dropped and those before 0 are skipped, so a note can be cut
    // at either end.
    for (int64_t i = 0; i < count && first + i < static_cast<int64_t>(mix.size()); ++i) {
        if (first + i < 0) continue;
        const double t = i / rate;
        const double cents =
            options.VibratoCents * std::sin(2 * std::numbers::pi * options.VibratoHz * t);
        // The phase is summed sample by sample, so vibrato bends the pitch without jumps in the
        // wave.
        phase += 2 * std::numbers::pi * base * std::pow(2.0, cents / 1200.0) / rate;
        double value = 0;
        int harmonic = 1;
        // Harmonics[k] weights the (k+1)th multiple of the phase.
        for (double weight : options.Harmonics) value += weight * std::sin(harmonic++ * phase);
        // Applies linear 15 ms ramps at both ends. At 44100 Hz each ramp is 661.5 samples, and a
        // note shorter than 30 ms never reaches full level.
        const double fade = std::min({1.0, i / fadeSamples, (count - 1 - i) / fadeSamples});
        mix[first + i] += options.Amplitude * fade * value;
    }
}

int16_t ToSample(double value) {
    // Clamps to what a 16-bit sample can hold: 1.0 becomes 32767 and -1.0 becomes -32768.
    return static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 32767.0 / 32768.0) * 32768.0));
}

// A one-pole low-pass filter's coefficient for a cut-off frequency.
double LowPassCoefficient(double hz, double rate) {
    return 1.0 - std::exp(-2 * std::numbers::pi * hz / rate);
}

void PutLittleEndian(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<int16_t> SynthesizeNoise(TNoiseKind kind, int32_t totalMs, double amplitude,
                                     int32_t sampleRate, uint32_t seed) {
    // A given seed repeats the same noise with the same standard library.
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    const size_t count = static_cast<size_t>(int64_t{totalMs} * sampleRate / 1000);
    std::vector<double> noise(count);
    // Breath is hiss, high-passed (what is left above 500 Hz); a room is mostly rumble below
    // 300 Hz with some hiss over it.
    const double low = LowPassCoefficient(kind == TNoiseKind::Breath ? 500 : 300, sampleRate);
    double lowState = 0;
    for (size_t i = 0; i < count; ++i) {
        const double w = white(random);
        lowState += low * (w - lowState);
        const double t = double(i) / sampleRate;
        if (kind == TNoiseKind::Breath) {
            // Puffs: out for 1.2 s, in for 0.8 s, a pause of 0.5 s, each swelling and fading.
            const double phase = std::fmod(t, 2.5);
            const double puff = phase < 1.2 ? std::sin(std::numbers::pi * phase / 1.2)
                                : phase < 2.0
                                    ? 0.6 * std::sin(std::numbers::pi * (phase - 1.2) / 0.8)
                                    : 0.0;
            noise[i] = (w - lowState) * puff;
        } else {
            noise[i] = 4 * lowState + 0.3 * w;
        }
    }
    // Scales so the loudest sample lands on amplitude; the 1e-9 floor keeps all-zero noise from
    // dividing by zero.
    const double peak = std::max(
        1e-9, std::abs(*std::max_element(noise.begin(), noise.end(), [](double a, double b) {
            return std::abs(a) < std::abs(b);
        })));
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = ToSample(noise[i] / peak * amplitude);
    return samples;
}

std::vector<int16_t> MixSamples(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<int16_t> mix(std::max(a.size(), b.size()));
    for (size_t i = 0; i < mix.size(); ++i) {
        // Sums in 32 bits and clamps, with the shorter input counting as silence past its end.
        const int32_t sum = (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        mix[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
    }
    return mix;
}

std::vector<int16_t> SynthesizeVoice(const std::vector<TVoiceNote>& notes, int32_t totalMs,
                                     const TVoiceOptions& options) {
    std::vector<double> mix(static_cast<size_t>(int64_t{totalMs} * options.SampleRate / 1000), 0.0);
    for (const TVoiceNote& note : notes) AddNote(mix, note, options);
    std::vector<int16_t> samples(mix.size());
    std::transform(mix.begin(), mix.end(), samples.begin(), ToSample);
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
        // Each sample is written alike to every channel.
        for (int32_t c = 0; c < channels; ++c) {
            if (bitsPerSample == 8)
                PutLittleEndian(out, static_cast<uint32_t>((sample >> 8) + 128), 1);
            else
                PutLittleEndian(out, static_cast<uint16_t>(sample), 2);
        }
    }
    // The stream is checked again after writing, so a failed write also throws.
    if (!out) throw std::runtime_error("cannot write " + path);
}
