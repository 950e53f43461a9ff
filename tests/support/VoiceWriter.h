#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A singing voice made by our own code for the scoring tests: on each note a tone with a few
// harmonics and a slight vibrato, with short fades so that notes do not click, silence between.

struct TVoiceNote {
    int32_t StartMs = 0;
    int32_t DurationMs = 0;
    int32_t Note = 69;  // MIDI key number
};

struct TVoiceOptions {
    int32_t SampleRate = 8000;
    double Amplitude = 0.5;  // peak of the fundamental, as a share of full scale
    double VibratoHz = 5.5;
    double VibratoCents = 15.0;  // depth of the vibrato either way
    int32_t SemitoneShift = 0;   // sing every note this many semitones off
    // Strength of the fundamental and the harmonics above it; a dark vowel sung low has harmonics
    // stronger than its fundamental.
    std::vector<double> Harmonics = {1.0, 0.5, 0.3, 0.15};
};

// What a microphone hears when nobody sings.
enum class TNoiseKind {
    Breath,  // breathing close to the microphone: hiss in puffs, one breath every 2.5 s
    Room,    // a room's steady rumble and hiss (a fan, the street)
};

// 16-bit samples of the voice, totalMs long.
std::vector<int16_t> SynthesizeVoice(const std::vector<TVoiceNote>& notes, int32_t totalMs,
                                     const TVoiceOptions& options = {});

// 16-bit samples of noise, totalMs long, with its peak level at `amplitude` of full scale; the
// same seed gives the same noise.
std::vector<int16_t> SynthesizeNoise(TNoiseKind kind, int32_t totalMs, double amplitude,
                                     int32_t sampleRate = 8000, uint32_t seed = 1);

// Adds b to a sample by sample (the longer length), saturating.
std::vector<int16_t> MixSamples(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

// Writes a canonical PCM WAV file (16-bit signed, or 8-bit unsigned when bitsPerSample is 8,
// each mono sample repeated over `channels`). Throws std::runtime_error when it cannot write.
void WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int32_t sampleRate,
                  int32_t bitsPerSample = 16, int32_t channels = 1);
