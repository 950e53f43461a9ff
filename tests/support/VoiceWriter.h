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
};

// 16-bit samples of the voice, totalMs long.
std::vector<int16_t> SynthesizeVoice(const std::vector<TVoiceNote>& notes, int32_t totalMs,
                                     const TVoiceOptions& options = {});

// Writes a canonical PCM WAV file (16-bit signed, or 8-bit unsigned when bitsPerSample is 8,
// each mono sample repeated over `channels`). Throws std::runtime_error when it cannot write.
void WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int32_t sampleRate,
                  int32_t bitsPerSample = 16, int32_t channels = 1);
