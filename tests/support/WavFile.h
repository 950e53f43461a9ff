#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads PCM WAV files for tests that check what was played or recorded. Writing is in
// VoiceWriter.h (WriteWavFile).

struct TWavData {
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    std::vector<int16_t> Samples;  // interleaved, Channels per frame

    size_t FrameCount() const { return Channels > 0 ? Samples.size() / size_t(Channels) : 0; }
    // The average of the channels, one value a frame, scaled to -1..1.
    std::vector<double> Mono() const;
};

// Reads a 16-bit PCM WAV file: the "fmt " and "data" chunks, skipping any other chunk. Throws
// std::runtime_error when the file cannot be read or is not 16-bit PCM, or when a chunk runs
// past the end of the file.
TWavData ReadWavFile(const std::string& path);

// The bytes the file's header promises for "RIFF" and "data", and the file's size, so that a
// test can check that a writer finished its header.
struct TWavSizes {
    uint32_t RiffSize = 0;
    uint32_t DataSize = 0;
    uint64_t FileSize = 0;
};
TWavSizes ReadWavSizes(const std::string& path);
