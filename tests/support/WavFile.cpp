/*
 * Reads a whole WAV file into memory and walks its RIFF chunks to pull out the 16-bit PCM format
 * and the samples. Le reads little-endian fields with a bounds check, so a header that is cut
 * short throws instead of reading past the buffer. ReadWavFile needs "fmt " before "data" and
 * stops at the first data chunk. ReadWavSizes reads only two fixed header offsets and walks no
 * chunks. Mono averages the interleaved samples one frame at a time.
 */
#include "tests/support/WavFile.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the value little-endian by walking from the highest byte down and shifting left each
// time: the bytes 0x10 0x27 with count 2 give 0x2710, which is 10000.
uint32_t Le(std::string_view bytes, size_t at, int count) {
    if (at + size_t(count) > bytes.size()) throw std::runtime_error("WAV file cut short");
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

}  // namespace

std::vector<double> TWavData::Mono() const {
    std::vector<double> mono(FrameCount());
    for (size_t frame = 0; frame < mono.size(); ++frame) {
        double sum = 0;
        for (int32_t c = 0; c < Channels; ++c) sum += Samples[frame * size_t(Channels) + size_t(c)];
        // Divides by the channel count and then by 32768, so a full-scale negative sample maps to
        // exactly -1; the stereo frame (16384, -16384) gives 0.
        mono[frame] = sum / Channels / 32768.0;
    }
    return mono;
}

TWavData ReadWavFile(const std::string& path) {
    const std::string bytes = ReadAll(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error(path + " is not a WAV file");
    TWavData wav;
    bool haveFormat = false;
    // at + 8 <= size keeps a whole chunk header, a 4-byte id and a 4-byte size, in range before
    // either is read.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string_view id(bytes.data() + at, 4);
        const uint32_t size = Le(bytes, at + 4, 4);
        const size_t body = at + 8;
        // Compares size with the bytes that remain, so body + size is never formed from an
        // untrusted 32-bit size.
        if (size > bytes.size() - body) throw std::runtime_error("WAV chunk runs past the end");
        if (id == "fmt ") {
            // Format tag 1 is integer PCM, and offset 14 of the fmt body holds the bits per
            // sample.
            if (Le(bytes, body, 2) != 1 || Le(bytes, body + 14, 2) != 16)
                throw std::runtime_error(path + " is not 16-bit PCM");
            wav.Channels = int32_t(Le(bytes, body + 2, 2));
            wav.SampleRate = int32_t(Le(bytes, body + 4, 4));
            // A channel count of zero leaves haveFormat false, so a data chunk that follows throws
            // instead of returning zero frames.
            haveFormat = wav.Channels > 0;
        } else if (id == "data") {
            if (!haveFormat) throw std::runtime_error("WAV data before its format");
            // The integer division drops an odd trailing byte.
            wav.Samples.resize(size / 2);
            for (size_t i = 0; i < wav.Samples.size(); ++i)
                wav.Samples[i] = int16_t(Le(bytes, body + 2 * i, 2));
            return wav;
        }
        // RIFF pads chunks to an even length, so an odd size skips one extra byte: a 5-byte chunk
        // at 12 puts the next header at 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    throw std::runtime_error(path + " has no sound data");
}

TWavSizes ReadWavSizes(const std::string& path) {
    const std::string bytes = ReadAll(path);
    // Assumes the canonical 44-byte header, where the data size sits at offset 40; Le throws when
    // the file is shorter than 44 bytes.
    return {Le(bytes, 4, 4), Le(bytes, 40, 4), bytes.size()};
}
