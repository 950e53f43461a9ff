/*
 * Shared helpers for the MIDI code: views of an event's data block, event bodies built from bytes,
 * byte streams over memory, reading a whole file, and text conversion between UTF-8 and
 * Windows-1252. ReadBuffer checks the count against Remaining before calling Read, so a short read
 * throws instead of returning fewer bytes. Decoding keeps text that is already valid UTF-8 and
 * otherwise reads each byte as Windows-1252. Encoding reverses this and fails, leaving the output
 * as it was, on any character the code page lacks.
 */
#include "midi/unitMidiGlobals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::string_view TMidiEvent::MetaPayload() const {
    // The block's first byte is skipped and the payload is what follows it. A length below 1 gives
    // an empty view.
    if (!IsMeta() || DataLength < 1) return {};
    return {reinterpret_cast<const char*>(Data.Block) + 1, static_cast<size_t>(DataLength - 1)};
}

std::string_view TMidiEvent::BlockBytes() const {
    if (!HasBlock() || DataLength == 0) return {};
    return {reinterpret_cast<const char*>(Data.Block), DataLength};
}

TMidiEventBody TMidiEventBody::Channel(uint8_t status, uint8_t data1, uint8_t data2) {
    TMidiEventBody body;
    body.Status = status;
    body.Data1 = data1;
    body.Data2 = data2;
    return body;
}

TMidiEventBody TMidiEventBody::WithBlock(uint8_t status, std::string_view bytes) {
    TMidiEventBody body;
    body.Status = status;
    // make_unique_for_overwrite leaves the bytes uninitialised, and the memcpy then fills all of
    // them.
    body.Block = std::make_unique_for_overwrite<uint8_t[]>(bytes.size());
    std::memcpy(body.Block.get(), bytes.data(), bytes.size());
    return body;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A negative or oversized count throws before anything is read, so the position does not move.
    if (count < 0 || count > Remaining()) throw EStreamRead();
    Read(buffer, count);
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    // The count is clamped to 0..Remaining. With 10 bytes left, a request for 16 copies 10 bytes
    // and returns 10.
    const int64_t n = std::clamp<int64_t>(count, 0, Remaining());
    if (n > 0) std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

TMemoryStream::TMemoryStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {
    Sync();
}

TMemoryStream::TMemoryStream(std::string_view bytes) : FBytes(bytes.begin(), bytes.end()) {
    Sync();
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // A write past the end grows the buffer first: position 8, size 10 and count 5 give size 13.
    if (FPosition + count > Size()) SetSize(FPosition + count);
    std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
    // A negative size empties the buffer.
    FBytes.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    Sync();
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    FBytes = ReadFileBytes(fileName);
    Sync();
    FPosition = 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    auto fail = [&](int error) {
        return EFileOpen("Cannot open file \"" + fileName + "\". " + std::strerror(error));
    };
    // The deleter closes the file on every exit, including the throws below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
    if (!file) throw fail(errno);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // A read error throws even after partial data instead of returning a truncated file. EIO
    // stands in when errno was left at zero.
    if (std::ferror(file.get())) throw fail(errno ? errno : EIO);
    return bytes;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid (overlong
// forms, surrogates and code points above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t len;
    uint32_t cp;
    // Lead bytes C0 and C1 are rejected because they could only encode code points below 0x80. F5
    // and above would start beyond U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, E0 80 80 decodes to 0, below the 3-byte minimum 0x800, and ED A0 80 decodes to
    // 0xD800, a surrogate; both return 0.
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the C1
// control of the same value, as Windows itself does.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// How many ASCII bytes begin s[i..].
size_t AsciiRun(std::string_view s, size_t i) {
    size_t end = i;
    while (end < s.size() && static_cast<uint8_t>(s[end]) < 0x80) ++end;
    return end - i;
}

// The Windows-1252 byte of a character, if it has one.
std::optional<uint8_t> Windows1252Byte(char32_t c) {
    // ASCII and 0xA0..0xFF map to the same byte value. Other characters are looked up in the
    // table, and one not found has no byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
    for (size_t i = 0; i < std::size(kCp1252High); ++i)
        if (kCp1252High[i] == c) return static_cast<uint8_t>(0x80 + i);
    return std::nullopt;
}

}  // namespace

char32_t CodePointAt(std::string_view s, size_t i, size_t length) {
    const auto lead = static_cast<uint8_t>(s[i]);
    if (length == 1) return lead;
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
    // 4. The length must come from Utf8SequenceLength, since nothing is checked here.
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    // The number of bytes follows the value's range; surrogates are not rejected here.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        // Eight ASCII bytes at a time: most names are mostly ASCII.
        uint64_t eight = 0;
        // The mask tests the high bit of all eight bytes at once. memcpy avoids an unaligned read,
        // and the comma operator copies the bytes before the test.
        if (i + 8 <= bytes.size() &&
            (std::memcpy(&eight, bytes.data() + i, 8), (eight & 0x8080808080808080u) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> EncodeWindows1252(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    // Every ASCII byte and every valid sequence becomes one byte, so the output is never longer
    // than utf8.
    if (!AppendWindows1252(bytes, utf8)) return std::nullopt;
    return bytes;
}

bool AppendWindows1252(std::string& out, std::string_view utf8) {
    const size_t start = out.size();
    for (size_t i = 0; i < utf8.size();) {
        const size_t ascii = AsciiRun(utf8, i);
        if (ascii > 0) {
            out.append(utf8.substr(i, ascii));
            i += ascii;
            continue;
        }
        const size_t length = Utf8SequenceLength(utf8, i);
        const std::optional<uint8_t> byte =
            length == 0 ? std::nullopt : Windows1252Byte(CodePointAt(utf8, i, length));
        if (!byte) {
            // Truncating to the starting size drops the partial output, so out is unchanged after
            // a failure.
            out.resize(start);
            return false;
        }
        out += static_cast<char>(*byte);
        i += length;
    }
    return true;
}

std::string DecodeText(std::string_view bytes) {
    std::string out;
    AppendDecodedText(out, bytes);
    return out;
}

void AppendDecodedText(std::string& out, std::string_view bytes) {
    // Text that is valid UTF-8 is never reinterpreted, even when it was written as Windows-1252.
    if (IsValidUtf8(bytes)) {
        out += bytes;
        return;
    }
    for (size_t i = 0; i < bytes.size();) {
        const size_t ascii = AsciiRun(bytes, i);
        if (ascii > 0) {
            out.append(bytes.substr(i, ascii));
            i += ascii;
            continue;
        }
        const auto b = static_cast<uint8_t>(bytes[i++]);
        // b is between 0x80 and 0xFF here. Below 0xA0 it indexes the table at b - 0x80; from 0xA0
        // on, the code point equals the byte, so the output is always valid UTF-8.
        AppendUtf8(out, b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
}
