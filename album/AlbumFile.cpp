/*
 * Reads and writes the album file's tagged bytes: a list begin, the header, the version, the last
 * number, the folder, the count, that many path and number string pairs, then a list end.
 * TFilerReader walks the bytes with one cursor and throws EAlbumFile with the byte position at the
 * first value that does not fit. TAlbumFileEncoder appends the same values in the same order, each
 * in the smallest form that holds it. The view decoder returns string_views into the input, and
 * the data decoder copies them out, even after damage. Paths are turned into their stored form,
 * and stored paths into matching keys.
 */
#include "album/AlbumFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "midi/unitMidiGlobals.h"

namespace {

// Each value is a tag byte followed by its little-endian payload. Integers have three widths and
// strings two, so reader and encoder must agree on these bytes.
enum TFilerTag : uint8_t {
    TagListEnd = 0x00,
    TagListBegin = 0x01,
    TagInt8 = 0x02,
    TagInt16 = 0x03,
    TagInt32 = 0x04,
    TagString = 0x06,
    TagLongString = 0x0C,
};

class TFilerReader {
  public:
    explicit TFilerReader(std::string_view bytes) : FBytes(bytes) {}

    void Expect(TFilerTag tag, const char* what) {
        if (Next() != tag) Fail(what);
    }
    // The casts sign-extend, so TagInt8 followed by 0xFF reads as -1. Fail never returns, so the
    // default case needs no value.
    int32_t Integer() {
        switch (Next()) {
            case TagInt8:
                return static_cast<int8_t>(Little(1));
            case TagInt16:
                return static_cast<int16_t>(Little(2));
            case TagInt32:
                return static_cast<int32_t>(Little(4));
            default:
                Fail("an integer");
        }
    }
    // The view points into FBytes and lives only as long as those bytes do. TagString has a
    // one-byte length (0..255) and TagLongString a four-byte one.
    std::string_view String() {
        uint32_t length = 0;
        switch (Next()) {
            case TagString:
                length = Little(1);
                break;
            case TagLongString:
                length = Little(4);
                break;
            default:
                Fail("a string");
        }
        // Checked before anything is allocated: a damaged length must not ask for gigabytes.
        if (length > FBytes.size() - FPos) Fail("the bytes of a string");
        const std::string_view text = FBytes.substr(FPos, length);
        FPos += length;
        return text;
    }
    size_t Remaining() const { return FBytes.size() - FPos; }

  private:
    // FPos never passes FBytes.size(), so the subtractions in Remaining, Little and String cannot
    // wrap.
    uint8_t Next() {
        if (FPos >= FBytes.size()) Fail("a value");
        return static_cast<uint8_t>(FBytes[FPos++]);
    }
    // The low byte comes first: 0x34 then 0x12 with count 2 give 0x1234.
    uint32_t Little(int count) {
        if (FBytes.size() - FPos < static_cast<size_t>(count)) Fail("the bytes of a value");
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(FBytes[FPos++])) << (8 * i);
        return value;
    }
    [[noreturn]] void Fail(const char* what) const {
        throw EAlbumFile("Album file damaged: " + std::string(what) + " expected at byte " +
                         std::to_string(FPos));
    }
    std::string_view FBytes;
    size_t FPos = 0;
};

// Album files larger than this are not album files (a million songs take some 60 MB).
constexpr std::uintmax_t MaxAlbumFileSize = 512u << 20;

}  // namespace

std::string AlbumFilePath(std::string_view nativePath) {
    std::string path;
    AppendAlbumFilePath(path, nativePath);
    return path;
}

// Only the bytes from start on are touched, so the caller's earlier text in out stays. The
// Windows-1252 form is kept when it cannot be misread as UTF-8, or when it equals the native bytes
// (plain ASCII).
void AppendAlbumFilePath(std::string& out, std::string_view nativePath) {
    const size_t start = out.size();
    const auto backslashes = [&] {
        std::replace(out.begin() + std::ptrdiff_t(start), out.end(), '/', '\\');
    };
    // Windows-1252 bytes that happen to be valid UTF-8 would read back as other text; bytes that
    // are not (and every non-ASCII text has such bytes) read back as the text itself.
    if (AppendWindows1252(out, nativePath) && (!IsValidUtf8(std::string_view(out).substr(start)) ||
                                               std::string_view(out).substr(start) == nativePath)) {
        backslashes();
        return;
    }
    // Drops the converted bytes and falls back to the native bytes. Either way "/" becomes "\":
    // "Sub/a.kar" is stored as "Sub\a.kar".
    out.resize(start);
    out += nativePath;
    backslashes();
}

// The count is written up front, and the decoder reads exactly that many pairs before it expects
// the list end. Exactly count Add calls must therefore come before Finish.
TAlbumFileEncoder::TAlbumFileEncoder(int32_t lastNumber, std::string_view folder, int32_t count,
                                     size_t sizeHint) {
    FBytes.reserve(sizeHint);
    Tag(TagListBegin);
    String(AlbumFileHeader);
    String(AlbumFileVersion);
    Integer(lastNumber);
    String(folder);
    Integer(count);
}

void TAlbumFileEncoder::Add(std::string_view path, std::string_view number) {
    String(path);
    String(number);
}

std::string TAlbumFileEncoder::Finish() {
    Tag(TagListEnd);
    // FBytes is moved out, so Finish gives the bytes once.
    return std::move(FBytes);
}

void TAlbumFileEncoder::Tag(uint8_t tag) {
    FBytes += static_cast<char>(tag);
}

// 100 takes TagInt8 and one byte; 1000 takes TagInt16 and 0xE8 0x03; 999999 takes TagInt32 and
// four bytes.
void TAlbumFileEncoder::Integer(int32_t value) {
    if (value >= -128 && value <= 127) {
        Tag(TagInt8);
        Little(value, 1);
    } else if (value >= -32768 && value <= 32767) {
        Tag(TagInt16);
        Little(value, 2);
    } else {
        Tag(TagInt32);
        Little(value, 4);
    }
}

void TAlbumFileEncoder::String(std::string_view text) {
    if (text.size() <= 255) {
        Tag(TagString);
        Little(static_cast<int32_t>(text.size()), 1);
    } else {
        Tag(TagLongString);
        Little(static_cast<int32_t>(text.size()), 4);
    }
    FBytes += text;
}

// Negative values are written as their two's-complement bits, which the reader's signed casts
// restore.
void TAlbumFileEncoder::Little(int32_t value, int count) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < count; ++i) FBytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

std::string EncodeAlbumFile(const TAlbumFileData& data) {
    TAlbumFileEncoder encoder(data.LastNumber, data.Folder,
                              static_cast<int32_t>(data.Numbers.size()));
    for (const auto& [path, number] : data.Numbers) encoder.Add(path, number);
    return encoder.Finish();
}

bool DecodeAlbumFile(std::string_view bytes, TAlbumFileView& view) {
    TFilerReader reader(bytes);
    reader.Expect(TagListBegin, "the list begin");
    // A foreign header or version stops the read with false. LastNumber, Folder and Numbers are
    // then left unset.
    if (reader.String() != AlbumFileHeader) return false;
    if (reader.String() != AlbumFileVersion) return false;
    view.LastNumber = reader.Integer();
    view.Folder = reader.String();
    const int32_t count = reader.Integer();
    // A negative count would skip the loop, so it is rejected here.
    if (count < 0) throw EAlbumFile("Album file damaged: negative number of songs");
    // A pair takes at least 4 bytes: never reserve more than the file can hold.
    view.Numbers.reserve(std::min<size_t>(static_cast<size_t>(count), reader.Remaining() / 4));
    for (int32_t i = 0; i < count; ++i) {
        const std::string_view path = reader.String();
        const std::string_view number = reader.String();
        view.Numbers.emplace_back(path, number);
    }
    reader.Expect(TagListEnd, "the list end");
    return true;
}

// On false, data is left as it was. On damage, the pairs read so far are copied before the
// exception is rethrown.
bool DecodeAlbumFile(std::string_view bytes, TAlbumFileData& data) {
    TAlbumFileView view;
    // Whatever was read before damage is kept, as the view kept it.
    const auto copy = [&] {
        data.LastNumber = view.LastNumber;
        data.Folder = view.Folder;
        data.Numbers.assign(view.Numbers.begin(), view.Numbers.end());
    };
    try {
        const bool read = DecodeAlbumFile(bytes, view);
        if (read) copy();
        return read;
    } catch (const EAlbumFile&) {
        copy();
        throw;
    }
}

std::string PathKey(std::string_view raw) {
    std::string key;
    AppendPathKey(key, raw);
    return key;
}

// After decoding, backslashes become "/", so "Sub\a.kar" and "Sub/a.kar" give the same key.
void AppendPathKey(std::string& out, std::string_view raw) {
    const size_t start = out.size();
    AppendDecodedText(out, raw);
    std::replace(out.begin() + std::ptrdiff_t(start), out.end(), '\\', '/');
}

// The size is taken first so that a huge file is refused before memory is allocated. The read must
// then fill exactly that many bytes, or it throws.
std::string ReadAlbumFileBytes(const std::string& fileName) {
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    if (error) throw EAlbumFile("Cannot read " + fileName + ": " + error.message());
    if (size > MaxAlbumFileSize) throw EAlbumFile("Album file too large: " + fileName);
    std::ifstream in(fileName, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw EAlbumFile("Cannot read " + fileName);
    return bytes;
}
