#include "album/AlbumFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "midi/unitMidiGlobals.h"

namespace {

enum TFilerTag : uint8_t {
    TagListEnd = 0x00,
    TagListBegin = 0x01,
    TagInt8 = 0x02,
    TagInt16 = 0x03,
    TagInt32 = 0x04,
    TagString = 0x06,
    TagLongString = 0x0C,
};

class TFilerWriter {
  public:
    void Tag(TFilerTag tag) { Bytes += static_cast<char>(tag); }
    void Integer(int32_t value) {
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
    void String(std::string_view text) {
        if (text.size() <= 255) {
            Tag(TagString);
            Little(static_cast<int32_t>(text.size()), 1);
        } else {
            Tag(TagLongString);
            Little(static_cast<int32_t>(text.size()), 4);
        }
        Bytes += text;
    }
    std::string Bytes;

  private:
    void Little(int32_t value, int count) {
        const auto bits = static_cast<uint32_t>(value);
        for (int i = 0; i < count; ++i) Bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
};

class TFilerReader {
  public:
    explicit TFilerReader(std::string_view bytes) : FBytes(bytes) {}

    void Expect(TFilerTag tag, const char* what) {
        if (Next() != tag) Fail(what);
    }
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
    std::string String() {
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
        std::string text(FBytes.substr(FPos, length));
        FPos += length;
        return text;
    }
    size_t Remaining() const { return FBytes.size() - FPos; }

  private:
    uint8_t Next() {
        if (FPos >= FBytes.size()) Fail("a value");
        return static_cast<uint8_t>(FBytes[FPos++]);
    }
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
    std::string path(nativePath);
    std::replace(path.begin(), path.end(), '/', '\\');
    // Windows-1252 bytes that happen to be valid UTF-8 would read back as other text.
    const std::optional<std::string> windows = EncodeWindows1252(path);
    return windows && DecodeText(*windows) == path ? *windows : path;
}

std::string EncodeAlbumFile(const TAlbumFileData& data) {
    TFilerWriter writer;
    writer.Tag(TagListBegin);
    writer.String(AlbumFileHeader);
    writer.String(AlbumFileVersion);
    writer.Integer(data.LastNumber);
    writer.String(data.Folder);
    writer.Integer(static_cast<int32_t>(data.Numbers.size()));
    for (const auto& [path, number] : data.Numbers) {
        writer.String(path);
        writer.String(number);
    }
    writer.Tag(TagListEnd);
    return std::move(writer.Bytes);
}

bool DecodeAlbumFile(std::string_view bytes, TAlbumFileData& data) {
    TFilerReader reader(bytes);
    reader.Expect(TagListBegin, "the list begin");
    if (reader.String() != AlbumFileHeader) return false;
    if (reader.String() != AlbumFileVersion) return false;
    data.LastNumber = reader.Integer();
    data.Folder = reader.String();
    const int32_t count = reader.Integer();
    if (count < 0) throw EAlbumFile("Album file damaged: negative number of songs");
    // A pair takes at least 4 bytes: never reserve more than the file can hold.
    data.Numbers.reserve(std::min<size_t>(static_cast<size_t>(count), reader.Remaining() / 4));
    for (int32_t i = 0; i < count; ++i) {
        std::string path = reader.String();
        std::string number = reader.String();
        data.Numbers.emplace_back(std::move(path), std::move(number));
    }
    reader.Expect(TagListEnd, "the list end");
    return true;
}

std::string PathKey(std::string_view raw) {
    std::string text = DecodeText(raw);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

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
