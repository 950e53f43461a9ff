#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Reading PCM WAV files: the voice the WAV-file microphone plays. Result codes are those of the
// capture layer, PulseAudio's error numbers (0 = success).

constexpr int CaptureOk = 0;
constexpr int CaptureBusy = 26;          // PA_ERR_BUSY: another program holds the device
constexpr int CaptureInvalid = 3;        // PA_ERR_INVALID: bad argument or format
constexpr int CaptureNoEntity = 5;       // PA_ERR_NOENTITY: no such source or file
constexpr int CaptureBadState = 15;      // PA_ERR_BADSTATE: call out of order
constexpr int CaptureNotSupported = 19;  // PA_ERR_NOTSUPPORTED: a format we cannot read
constexpr int CaptureIo = 25;            // PA_ERR_IO

// Mono 16-bit samples of a PCM WAV file (8 or 16 bits, channels mixed) at the file's own rate.
struct TWavSamples {
    int32_t SampleRate = 0;
    std::vector<int16_t> Samples;
};

// The 44-byte header of a PCM WAV file whose "data" chunk holds dataBytes bytes.
constexpr uint32_t WavHeaderBytes = 44;
std::array<uint8_t, WavHeaderBytes> PcmWavHeader(uint32_t sampleRate, uint32_t channels,
                                                 uint32_t bitsPerSample, uint32_t dataBytes);

// Malformed or truncated files give CaptureNotSupported, never a read past the data.
int ParseWav(const std::vector<uint8_t>& bytes, TWavSamples& out);
// CaptureNoEntity when the file cannot be opened.
int LoadWavFile(const std::string& path, TWavSamples& out);
