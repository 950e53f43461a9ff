/*
 * Reads RIFF/WAVE bytes into mono 16-bit samples and builds the 44-byte header for writing PCM.
 * ParseWav walks the chunks after the 12-byte RIFF header, keeps the last "fmt " chunk seen, and
 * at the first "data" chunk checks that format before DecodeFrames averages each frame's channels
 * into one sample. LoadWavFile only reads the whole file into memory and hands it to ParseWav.
 * Results are the capture layer's codes.
 */
#include "platform/WavFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

// Builds the value from the last byte down, so the bytes 0x44 0xAC 0x00 0x00 give 0xAC44 = 44100.
uint32_t LittleEndian(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct TFmt {
    uint32_t Tag = 0, Channels = 0, Rate = 0, BlockAlign = 0, Bits = 0;
};

constexpr uint32_t FormatPcm = 1;
constexpr uint32_t FormatExtensible = 0xFFFE;

// Decodes whole frames only: frames = bytes / BlockAlign drops a trailing partial frame. 8-bit
// samples are unsigned around 128 and scaled by 256 (255 gives 32512); 16-bit ones are signed
// little-endian. It relies on ParseWav having checked that Channels is non-zero and that
// BlockAlign is Channels times the sample size.
int DecodeFrames(const uint8_t* data, size_t bytes, const TFmt& fmt, TWavSamples& out) {
    const size_t bytesPerSample = fmt.Bits / 8;
    const size_t frames = bytes / fmt.BlockAlign;
    out.Samples.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = data + f * fmt.BlockAlign;
        int64_t sum = 0;
        for (uint32_t c = 0; c < fmt.Channels; ++c) {
            const uint8_t* p = frame + c * bytesPerSample;
            sum += fmt.Bits == 8 ? (int32_t{p[0]} - 128) * 256
                                 : static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        }
        // Sums in 64 bits, then divides, truncating toward zero: stereo 1000 and -3001 gives
        // -1000.
        out.Samples[f] = static_cast<int16_t>(sum / static_cast<int64_t>(fmt.Channels));
    }
    out.SampleRate = static_cast<int32_t>(fmt.Rate);
    return CaptureOk;
}

}  // namespace

// The RIFF size is the file size less its first 8 bytes (36 + dataBytes); 44100 Hz stereo 16-bit
// gives blockAlign 4 and a byte rate of 176400.
std::array<uint8_t, WavHeaderBytes> PcmWavHeader(uint32_t sampleRate, uint32_t channels,
                                                 uint32_t bitsPerSample, uint32_t dataBytes) {
    const uint32_t blockAlign = channels * (bitsPerSample / 8);
    std::array<uint8_t, WavHeaderBytes> header{};
    std::copy_n("RIFF", 4, header.begin());
    PutLittleEndian(&header[4], WavHeaderBytes - 8 + dataBytes, 4);
    std::copy_n("WAVEfmt ", 8, header.begin() + 8);
    PutLittleEndian(&header[16], 16, 4);  // size of the format chunk
    PutLittleEndian(&header[20], FormatPcm, 2);
    PutLittleEndian(&header[22], channels, 2);
    PutLittleEndian(&header[24], sampleRate, 4);
    PutLittleEndian(&header[28], sampleRate * blockAlign, 4);
    PutLittleEndian(&header[32], blockAlign, 2);
    PutLittleEndian(&header[34], bitsPerSample, 2);
    std::copy_n("data", 4, header.begin() + 36);
    PutLittleEndian(&header[40], dataBytes, 4);
    return header;
}

int ParseWav(const std::vector<uint8_t>& bytes, TWavSamples& out) {
    const size_t size = bytes.size();
    if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return CaptureNotSupported;
    std::optional<TFmt> fmt;
    size_t at = 12;
    // The padding byte can leave at one past size, so at <= size must be tested before size - at,
    // which is unsigned.
    while (at <= size && size - at >= 8) {
        const uint8_t* chunk = bytes.data() + at;
        const size_t length = LittleEndian(chunk + 4, 4);
        const size_t available = std::min(length, size - at - 8);  // a truncated last chunk
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16) return CaptureNotSupported;
            // Fixed offsets into the format chunk: tag, channels, rate, then block align and bits;
            // the byte rate between them is not read.
            fmt = TFmt{LittleEndian(chunk + 8, 2), LittleEndian(chunk + 10, 2),
                       LittleEndian(chunk + 12, 4), LittleEndian(chunk + 20, 2),
                       LittleEndian(chunk + 22, 2)};
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Extensible files are taken on their base fields alone. Channels must be 1..32, the
            // rate 1000..384000 Hz, and a "data" chunk before any "fmt " is refused.
            if (!fmt || (fmt->Tag != FormatPcm && fmt->Tag != FormatExtensible) ||
                (fmt->Bits != 8 && fmt->Bits != 16) || fmt->Channels == 0 || fmt->Channels > 32 ||
                fmt->Rate < 1000 || fmt->Rate > 384000 ||
                fmt->BlockAlign != fmt->Channels * (fmt->Bits / 8))
                return CaptureNotSupported;
            // Only the first "data" chunk is decoded, with available already cut to the bytes
            // present.
            return DecodeFrames(chunk + 8, available, *fmt, out);
        }
        // A chunk claiming more bytes than remain ends the walk, since nothing lies after it.
        if (length > size - at - 8) break;
        // Odd-length chunks carry one pad byte: a length of 5 moves on by 14.
        at += 8 + length + (length & 1);
    }
    return CaptureNotSupported;
}

int LoadWavFile(const std::string& path, TWavSamples& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return CaptureNoEntity;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // bad() marks a failed read; end of file alone is not a failure.
    if (file.bad()) return CaptureIo;
    return ParseWav(bytes, out);
}
