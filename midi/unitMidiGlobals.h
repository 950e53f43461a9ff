#pragma once

// Types shared by the whole MIDI engine: the event record, the byte streams songs are read from,
// the stream errors, and text decoding. No Qt here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised when a read needs more bytes than the stream holds (a truncated file or chunk).
class EStreamRead : public std::runtime_error {
  public:
    EStreamRead() : std::runtime_error("Unexpected end of file") {}
};

// Raised when a song file cannot be opened or read from disk.
class EFileOpen : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// MIDI status bytes and meta event types the engine names.
namespace midi {
inline constexpr uint8_t StatusSysex = 0xF0;
inline constexpr uint8_t StatusSysexEscape = 0xF7;
inline constexpr uint8_t StatusMeta = 0xFF;

inline constexpr uint8_t MetaText = 0x01;
inline constexpr uint8_t MetaTrackName = 0x03;
inline constexpr uint8_t MetaLyric = 0x05;
inline constexpr uint8_t MetaPort = 0x21;
inline constexpr uint8_t MetaEndOfTrack = 0x2F;
inline constexpr uint8_t MetaTempo = 0x51;
inline constexpr uint8_t MetaTimeSignature = 0x58;
}  // namespace midi

// The data part of an event: two data bytes for channel messages, or the heap block of a sysex
// or meta event (owned by the record holding it).
union TMidiEventData {
    uint8_t Bytes[sizeof(uint8_t*)];  // [0] first data byte, [1] second data byte (0 if none)
    uint8_t* Block;                   // sysex: the data bytes; meta: type byte then payload
};

// One event of a track. Records are plain data stored back to back in a track's memory, so they
// can be moved with memmove; a record never frees its block itself (the track does).
struct TMidiEvent {
    int32_t Time;         // absolute time in ticks from the start of the track
    uint16_t DataLength;  // sysex: data bytes; meta: payload + 1 (the type byte); else 0
    uint8_t Status;       // 0x80..0xEF channel messages, 0xF0/0xF7 sysex, 0xFF meta, else no data
    uint8_t Reserved;
    TMidiEventData Data;

    // True for the statuses whose Data is a heap block (sysex and meta).
    static constexpr bool StatusHasBlock(uint8_t status) {
        return status == midi::StatusSysex || status == midi::StatusSysexEscape ||
               status == midi::StatusMeta;
    }
    bool HasBlock() const { return StatusHasBlock(Status); }
    bool IsChannelMessage() const { return Status >= 0x80 && Status < 0xF0; }
    bool IsMeta() const { return Status == midi::StatusMeta; }
    // Meta event of the given type (with its type byte present).
    bool IsMeta(uint8_t type) const { return IsMeta() && DataLength >= 1 && Data.Block[0] == type; }
    bool IsEndOfTrack() const { return IsMeta(midi::MetaEndOfTrack); }

    uint8_t Data1() const { return HasBlock() ? 0 : Data.Bytes[0]; }
    uint8_t Data2() const { return HasBlock() ? 0 : Data.Bytes[1]; }
    // Meta type byte, or 0 for anything that is not a meta event with a type byte.
    uint8_t MetaType() const { return IsMeta() && DataLength >= 1 ? Data.Block[0] : 0; }
    // Meta payload (the block without its type byte); empty for other events.
    std::string_view MetaPayload() const;
    // The whole block as bytes (sysex data, or meta type byte + payload); empty for other events.
    std::string_view BlockBytes() const;
};
static_assert(sizeof(TMidiEvent) == 16, "records are fixed-size and packed back to back");

// What a caller hands to TMidiTrackStream::InsertEvent: the status and either the two data bytes
// or, for sysex and meta events, the heap block that the track takes over.
struct TMidiEventBody {
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
    std::unique_ptr<uint8_t[]> Block;  // sysex / meta only

    static TMidiEventBody Channel(uint8_t status, uint8_t data1, uint8_t data2 = 0);
    // A block event (sysex or meta) whose block is a copy of the given bytes.
    static TMidiEventBody WithBlock(uint8_t status, std::string_view bytes);
};

// A readable, seekable byte stream (the base of the memory streams songs are read from).
class TStream {
  public:
    virtual ~TStream() = default;

    // Copies up to count bytes from Position into buffer; returns how many were copied.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes count bytes at Position; returns count.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Size() const = 0;

    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t value) { FPosition = value < 0 ? 0 : value; }
    int64_t Remaining() const { return FPosition < Size() ? Size() - FPosition : 0; }

    // Reads exactly count bytes or raises EStreamRead (then Position is unchanged).
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count) { Write(buffer, count); }

  protected:
    int64_t FPosition = 0;
};

// A stream over a block of memory owned elsewhere (by the derived class).
class TCustomMemoryStream : public TStream {
  public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Size() const override { return FSize; }
    uint8_t* Memory() { return FMemory; }
    const uint8_t* Memory() const { return FMemory; }

  protected:
    void SetPointer(uint8_t* memory, int64_t size) {
        FMemory = memory;
        FSize = size;
    }

  private:
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
};

// A memory stream that owns its bytes (grows on write). Songs are read into one before parsing.
class TMemoryStream : public TCustomMemoryStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes);
    explicit TMemoryStream(std::string_view bytes);

    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize);
    // Replaces the contents with the file's bytes and rewinds; raises EFileOpen on failure.
    void LoadFromFile(const std::string& fileName);
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

  private:
    void Sync() { SetPointer(FBytes.data(), static_cast<int64_t>(FBytes.size())); }
    std::vector<uint8_t> FBytes;
};

// Reads a whole file; raises EFileOpen with the file name and the system's reason on failure.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);

// Song texts (names, lyrics) carry no encoding mark: they are taken as UTF-8 when the bytes are
// valid UTF-8, otherwise as Windows-1252. Returns UTF-8.
std::string DecodeText(std::string_view bytes);
// DecodeText appended to `out`, for callers that decode many names into one buffer.
void AppendDecodedText(std::string& out, std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// The Windows-1252 bytes of UTF-8 text; none when the text is not valid UTF-8 or holds a
// character that Windows-1252 has no byte for. The inverse of DecodeText on such bytes.
std::optional<std::string> EncodeWindows1252(std::string_view utf8);
// EncodeWindows1252 appended to `out`; false (and `out` as it was) when there are no such bytes.
bool AppendWindows1252(std::string& out, std::string_view utf8);
// Appends the UTF-8 bytes (one to four) of a code point.
void AppendUtf8(std::string& out, char32_t c);
// The code point of the UTF-8 sequence of `length` bytes (one to four) at s[i]; the bytes after
// the lead are taken as continuation bytes without being checked.
char32_t CodePointAt(std::string_view s, size_t i, size_t length);
