/*
 * Converts a STAR song file, of version 3.00 or 3.50, into a standard MIDI file byte stream.
 * ConvertSt3 reads the file and ConvertSt3Data runs one TMusic over it. TMusic::Convert picks the
 * version from the signature and reads the header block, then either unpacks the 3.00 syllable and
 * MIDI blocks or walks the 3.50 chunks, filling a list of track bodies. Both paths end in
 * CheckTrackCount and then MoveLyricTrack, and WriteOutput then puts together the MThd header and
 * the MTrk chunks, with the karaoke marks placed in front of track 1. Packed blocks are XORed with
 * an embedded key and decoded in St3Unpack, and every format fault raises ESt3 through Fail.
 */
#include "karaoke/ST3.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

// The key tables live in resources/data/st3-keys.txt; the build embeds that text here.
extern const unsigned char St3KeysText[];
extern const std::size_t St3KeysTextSize;

namespace {

// NewTrack refuses to start a 41st track and fails with the TooManyTracks text.
constexpr std::size_t kMaxTracks = 40;
// ScheduleNoteOff fails with kMaxNotes once 400 note-offs are already waiting in one track.
constexpr std::size_t kMaxPendingNotes = 400;
// WriteDelta fails with kBadTiming above this, because AppendVlq writes at most four 7-bit groups.
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // the most a 4-byte variable-length number holds
// Real songs unpack to well under a megabyte; a declared size beyond this is a broken file, and
// allocating it would only exhaust memory.
constexpr std::size_t kMaxUnpackedSize = 64u << 20;
// ConvertSt3 refuses a larger file before it allocates the buffer for it.
constexpr std::size_t kMaxFileSize = 64u << 20;
// Lyric events copy up to 255 bytes of text from a 6-byte record; this keeps a hostile file from
// growing the output without bound.
constexpr std::size_t kMaxOutputSize = 256u << 20;
// One flag byte and eight 2-byte references make 144 bytes out of 17 in.
constexpr std::size_t kMaxExpansion = 9;

// The dictionary of St3Unpack; it is a power of two, so positions wrap with the mask kRingSize -
// 1.
constexpr std::size_t kRingSize = 4096;
// The ring position the first unpacked byte is written to; a reference to a position not yet
// written reads the zero fill of the ring.
constexpr unsigned kRingStart = 4078;

// Index 0 is version 3.00 and index 1 is version 3.50; ReadOuterLayout stores the matching index
// in Version and compares without regard to case.
const char* const kSignatures[] = {"STAR DATA V3.00", "STAR DATA V3.50"};
// Both signatures have this length; the byte after the signature is skipped before the header size
// is read.
constexpr std::size_t kSignatureLength = 15;

// The texts of the header block: offset and size of texts 1..7.
constexpr std::array<std::size_t, 7> kTextOffsets = {0, 48, 80, 112, 144, 176, 208};
// Together with kTextOffsets, the seven fields lie back to back from 0 to 240: 0+48 gives 48, then
// six steps of 32 end at 240, which is kTextsHeaderSize.
constexpr std::array<std::size_t, 7> kTextSizes = {48, 32, 32, 32, 32, 32, 32};
// ReadHeaderBlock reads the seven texts only from a header block at least this long.
constexpr std::size_t kTextsHeaderSize = 240;
// Read for version 3.00 only: the header byte that holds the melody track index.
constexpr std::size_t kMelodyByte = 246;
// A header block at least this long whose last byte is 0 marks the event data as stored unpacked.
constexpr std::size_t kPlainHeaderSize = 273;

// Meta event type bytes, written after the 0xFF marker by WriteMeta and AppendMeta.
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;
constexpr uint8_t kMetaKeySignature = 0x59;

// The numbered texts are passed to Fail as they stand; several have the same wording and differ
// only in the number, which tells where the fault arose.
const char* const kMaxNotes = "Error ST3-1: Max notes exceeded";
const char* const kTrackCount = "Error ST3-2: Invalid track count";
const char* const kEventMemory = "Error ST3-4: Insufficient memory";
const char* const kDataTruncated = "Error ST3-5: ST3 file truncated";
const char* const kBlock1Truncated = "Error ST3-6: ST3 file truncated";
const char* const kBlock1Memory = "Error ST3-7: Insufficient memory";
const char* const kBlock3Memory = "Error ST3-8: Insufficient memory";
const char* const kNoTextLength = "Error ST3-9: ST3 file truncated";
const char* const kTextTruncated = "Error ST3-10: ST3 file truncated";
const char* const kBlock3Truncated = "Error ST3-11: ST3 file truncated";
const char* const kUnknownFormat = "Error ST3-12: Unknown format";
const char* const kBadTiming = "Error ST3-14: Invalid timing in the ST3 file";
const char* const kMidiHeaderLength = "Error ST3-15: ST3 file error";
const char* const kMidiTooShort = "Error ST3-17: ST3 file error";
const char* const kNoMThd = "Error ST3-18: ST3 file error";
const char* const kNoTrackChunk = "Error ST3-21: ST3 file error";
const char* const kNoMTrk = "Error ST3-22: ST3 file error";
const char* const kPartialSyllable = "Error ST3-23: ST3 file error";
const char* const kUnknownEvent = "Error ST3-25: ST3 file error";

// Faults the format has no text of its own for.
const char* const kHeaderTruncated = "Error ST3: ST3 file truncated in the header block";
const char* const kSkippedTruncated = "Error ST3: ST3 file truncated in the skipped block";
const char* const kChunkTruncated = "Error ST3: ST3 file truncated in a chunk";
const char* const kCeventTruncated = "Error ST3: ST3 file truncated in the event header";
const char* const kCeventHeaderLength = "Error ST3: ST3 file error (event header length)";
const char* const kLyricsTruncated = "Error ST3: ST3 file truncated in the lyric texts";
const char* const kEventsTruncated = "Error ST3: ST3 file truncated in the event data";
const char* const kMidiBlockTruncated = "Error ST3: ST3 file truncated in the MIDI block";
const char* const kMidiTrackTruncated = "Error ST3: ST3 file truncated in a MIDI track";
// Raised by WriteDelta once the finished tracks and the current one together pass kMaxOutputSize.
const char* const kOutputTooLarge = "Error ST3: the converted song is too large";

// Every format fault ends the conversion here, so the caller never gets a partial result.
[[noreturn]] void Fail(const std::string& text) {
    throw ESt3(text);
}

std::string TooManyTracks() {
    // With kMaxTracks at 40, this reads "more than 40 tracks".
    return "ERROR: There are more than " + std::to_string(kMaxTracks) + " tracks";
}

// Puts the high nibble of the status into the text as two hex digits with the low nibble zeroed;
// for example, status 0x85 gives "Error ST3-24(80)".
std::string UnsupportedStatus(uint8_t status) {
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t high = status & 0xF0;
    return std::string("Error ST3-24(") + digits[high >> 4] + digits[high & 15] +
           "): ST3 file error";
}

// --- key tables --------------------------------------------------------------------------------

struct TKeys {
    // Exactly 20 bytes, as ParseKeys checks; used for both 3.00 blocks.
    std::vector<uint8_t> V300;
    // Exactly 24 bytes, used for the packed 3.50 event chunks.
    std::vector<uint8_t> V350;
};

// Lines of "name hex-byte..." with '#' comments.
TKeys ParseKeys(std::string_view text) {
    TKeys keys;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // Drops everything from the first '#' on, so comment lines and comments at the end of a
        // line are ignored.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        // Blank lines and lines that are only a comment have no name and are passed over.
        if (!(words >> name)) continue;
        std::vector<uint8_t>* target = name == "v300"   ? &keys.V300
                                       : name == "v350" ? &keys.V350
                                                        : nullptr;
        // Lines whose name is neither table are ignored.
        if (!target) continue;
        std::string byte;
        while (words >> byte)
            target->push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    // The lengths are checked here, so a table with a missing or extra byte fails before any block
    // is unpacked with it.
    if (keys.V300.size() != 20 || keys.V350.size() != 24)
        Fail("Error ST3: the key tables of the program are damaged");
    return keys;
}

// The function-local static parses the embedded text on first use only; if ParseKeys throws, the
// static stays uninitialised and the next call tries again.
const TKeys& Keys() {
    static const TKeys keys =
        ParseKeys(std::string_view(reinterpret_cast<const char*>(St3KeysText), St3KeysTextSize));
    return keys;
}

// --- reading -----------------------------------------------------------------------------------

// Reads little-endian values from a block; reading beyond it raises the block's error.
class TReader {
  public:
    // Holds only a view: the bytes must outlive the reader. Each reader carries its own error
    // text, so a read past the end names the block it was in.
    TReader(std::span<const uint8_t> data, const char* error) : data_(data), error_(error) {}

    std::size_t Remaining() const { return data_.size() - pos_; }

    uint8_t U8() {
        Need(1);
        return data_[pos_++];
    }
    uint16_t U16() {
        Need(2);
        // Least significant byte first: bytes 0x34 0x12 give 0x1234.
        const uint16_t value = data_[pos_] | data_[pos_ + 1] << 8;
        pos_ += 2;
        return value;
    }
    uint32_t U32() {
        Need(4);
        const uint32_t value = data_[pos_] | data_[pos_ + 1] << 8 | data_[pos_ + 2] << 16 |
                               static_cast<uint32_t>(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return value;
    }
    // The returned span views the same bytes without copying, so it lives only as long as the
    // underlying data.
    std::span<const uint8_t> Bytes(std::size_t count) {
        Need(count);
        const auto bytes = data_.subspan(pos_, count);
        pos_ += count;
        return bytes;
    }
    void Skip(std::size_t count) { Bytes(count); }
    // Takes all that remains and leaves the reader at its end.
    std::span<const uint8_t> Rest() { return Bytes(Remaining()); }

    // A MIDI variable-length number: 7 bits a byte, most significant first, at most 4 bytes.
    uint32_t Vlq() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = U8();
            // For example, bytes 0x81 0x00 give 1 << 7 | 0 = 128.
            value = value << 7 | (byte & 0x7F);
            // After four bytes the loop stops even when the fourth still has its continuation bit,
            // so the value never exceeds 28 bits.
            if (!(byte & 0x80)) break;
        }
        return value;
    }

  private:
    void Need(std::size_t count) const {
        // Compares against Remaining instead of adding count to pos_, so a huge count cannot wrap
        // around and pass.
        if (count > Remaining()) Fail(error_);
    }

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
    const char* error_;
};

// Has no bounds check of its own; CopyMidiTracks calls it only at offsets it has already checked.
uint32_t BigEndian32(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
           bytes[at + 3];
}

uint16_t BigEndian16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// A case-insensitive prefix test: the bytes may run on past the text, so "star data v3.00"
// followed by more bytes still matches.
bool SameLetters(std::span<const uint8_t> bytes, const char* text) {
    const std::size_t length = std::strlen(text);
    if (bytes.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(bytes[i]) != std::toupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Views the characters of the text itself; a temporary std::string passed in lives until the end
// of the full expression, which covers the call it is used in.
std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The part of Text that [offset, offset + length) covers; a reference outside the text gives
// what lies inside it (possibly nothing), so a damaged pointer cannot read beyond the block.
std::span<const uint8_t> Slice(std::span<const uint8_t> text, std::size_t offset,
                               std::size_t length) {
    if (offset >= text.size()) return {};
    // For example, a 100-byte text with offset 90 and length 20 gives its last 10 bytes.
    return text.subspan(offset, std::min(length, text.size() - offset));
}

// Unpacks a block whose declared size has been checked against the cap; an allocation that
// fails anyway is reported with the block's own "Insufficient memory" text.
std::vector<uint8_t> UnpackBlock(std::span<const uint8_t> packed, std::span<const uint8_t> key,
                                 std::size_t size, const char* memoryError) {
    // Checked here as well, so that no caller can ask St3Unpack for more than the cap.
    if (size > kMaxUnpackedSize) Fail(memoryError);
    try {
        return St3Unpack(packed, key, size);
    } catch (const std::bad_alloc&) {
        Fail(memoryError);
    }
}

// --- writing -----------------------------------------------------------------------------------

void AppendVlq(std::vector<uint8_t>& out, uint32_t value) {
    // Values under 0x80 take one byte. Otherwise, 200 = 1*128 + 72 is written as 0x81 0x48: the
    // high groups carry the continuation bit and the last group does not. Callers keep values
    // within kMaxDelta.
    if (value < 0x80) {
        out.push_back(static_cast<uint8_t>(value));
        return;
    }
    uint8_t bytes[4];
    int count = 0;
    do {
        bytes[count++] = value & 0x7F;
        value >>= 7;
    } while (value && count < 4);
    while (count > 1) out.push_back(bytes[--count] | 0x80);
    out.push_back(bytes[0]);
}

// A meta event at delta 0, for track headers put together apart from the event stream.
void AppendMeta(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> data) {
    // 0x00 is the zero delta, and 0xFF marks a meta event.
    out.insert(out.end(), {0x00, 0xFF, type});
    AppendVlq(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    // Most significant byte first: value 6 with bytes 4 gives 00 00 00 06.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(value >> shift & 0xFF);
}

// A note-off still to come, ticks after the record before it in the pending list.
struct TPendingNote {
    // Relative to the entry before it; the first entry is relative to the current time. Note-offs
    // due at 10 and 25 ticks are stored as 10 and 15.
    int64_t Delta;
    uint8_t Status;
    uint8_t Key;
};

// One conversion: the model of the output (track byte strings and a few track indices) and the
// event writer that fills it.
class TMusic {
  public:
    explicit TMusic(std::span<const uint8_t> file) : file_(file) {}

    TSt3Result Convert(std::vector<uint8_t>& stream);

  private:
    void ReadOuterLayout();
    void ReadHeaderBlock(std::span<const uint8_t> header);

    void ConvertV350(std::span<const uint8_t> data);
    std::vector<uint8_t> ReadEventChunk(std::span<const uint8_t> payload, uint16_t& blocks);
    void ReadLyricsChunk(std::span<const uint8_t> payload, uint16_t blocks);
    void ConvertEventData(std::span<const uint8_t> events, uint16_t blocks);
    void ConvertTrackBlock(std::span<const uint8_t> block);
    void ConvertEvent(TReader& in, int64_t delta, uint32_t length, uint8_t code);
    void ConvertChannelEvent(TReader& in, int64_t delta, uint32_t length);
    int64_t WriteDueNotes(int64_t delta);
    void ScheduleNoteOff(uint8_t status, uint8_t key, uint32_t ticks);

    void ConvertV300(std::span<const uint8_t> data);
    void CopyMidiTracks(std::span<const uint8_t> midi);
    void WriteSyllables(std::span<const uint8_t> records, std::span<const uint8_t> text);

    void NewTrack();
    void WriteDelta(int64_t delta);
    void WriteChannel(int64_t delta, uint8_t status, std::span<const uint8_t> data);
    void WriteMeta(int64_t delta, uint8_t type, std::span<const uint8_t> data);
    void WriteLyricHeader();

    void MoveTrack(int from, int to);
    void MoveLyricTrack();
    void CheckTrackCount();
    void WriteOutput(std::vector<uint8_t>& stream) const;

    std::span<const uint8_t> file_;
    // The bytes after the skipped block; what is in them depends on Version.
    std::span<const uint8_t> versionData_;
    // Set by ReadHeaderBlock and consulted only by ReadEventChunk; the 3.00 blocks are always
    // unpacked.
    bool compressed_ = true;

    // 0 for 3.00 and 1 for 3.50, taken from the index in kSignatures; -1 until ReadOuterLayout
    // finds a signature.
    int Version = -1;
    // Taken from the header byte for 3.00, or from each CEVENT header for 3.50, where the last
    // chunk read wins.
    int MelodyTrack = -1;
    // Each text is cut at its first zero byte; texts 0, 3 and 6 go into the lyric header.
    std::array<std::string, 7> HeaderTexts;
    // Written into the MThd division field; it comes from the embedded MIDI header for 3.00, or
    // from the last CEVENT header for 3.50.
    int Division = 0;
    // A view into the file's LYRICS chunk; it stays empty when the chunk is missing or has no
    // non-empty entry, and lyric events then get empty text.
    std::span<const uint8_t> LyricText;
    // Track bodies without their MTrk head; the last one is the track being written.
    std::vector<std::vector<uint8_t>> Tracks;
    // This index and the two after it are indices into Tracks, -1 when there is none; MoveTrack
    // and CheckTrackCount keep them on the same tracks.
    int KmidiTrack = -1;
    int ConductorTrack = -1;
    int LyricTrack = -1;
    // Ticks of skipped events, added to the delta of the next event written so that later events
    // keep their time.
    int64_t PendingDelta = 0;
    // The last channel status written in the current track; -1 after a meta event or a new track,
    // so the next channel event writes its status byte.
    int RunningStatus = -1;
    // Makes sure WriteLyricHeader puts the header into a track only once.
    bool InfoWritten = false;
    std::vector<TPendingNote> PendingNotes;

    std::size_t unpackedSize_ = 0;        // of all event chunks together
    std::size_t finishedTracksSize_ = 0;  // of the tracks before the current one
};

// The 3.00 and 3.50 paths leave Tracks, Division and the track indices in the same form for
// WriteOutput.
TSt3Result TMusic::Convert(std::vector<uint8_t>& stream) {
    ReadOuterLayout();
    if (Version == 0)
        ConvertV300(versionData_);
    else
        ConvertV350(versionData_);

    WriteOutput(stream);
    TSt3Result result;
    result.Version = Version;
    const int trackCount = static_cast<int>(Tracks.size());
    // A melody index is passed on only below trackCount - 1: with 5 tracks, index 3 is kept and
    // index 4 gives -1.
    result.MelodyTrack = MelodyTrack >= 0 && MelodyTrack < trackCount - 1 ? MelodyTrack : -1;
    result.TrackCount = trackCount;
    result.Division = Division;
    result.ConductorTrack = ConductorTrack;
    result.LyricTrack = LyricTrack;
    result.KmidiTrack = KmidiTrack;
    return result;
}

void TMusic::ReadOuterLayout() {
    for (int version = 0; version < 2; ++version)
        if (file_.size() >= kSignatureLength && SameLetters(file_, kSignatures[version]))
            Version = version;
    // A file shorter than a signature, or with neither signature, fails here.
    if (Version < 0) Fail(kUnknownFormat);

    TReader in(file_, kHeaderTruncated);
    // The signature plus the one byte after it.
    in.Skip(kSignatureLength + 1);
    const uint32_t headerSize = in.U32();
    // Bytes fails with kHeaderTruncated when the declared header size runs past the end of the
    // file.
    ReadHeaderBlock(in.Bytes(headerSize));

    // A new reader over what follows the header: a 4-byte size, then that many skipped bytes; all
    // that is left after them is the version data.
    TReader skipped(file_.subspan(file_.size() - in.Remaining()), kSkippedTruncated);
    skipped.Skip(skipped.U32());
    versionData_ = skipped.Rest();
}

void TMusic::ReadHeaderBlock(std::span<const uint8_t> header) {
    if (header.size() >= kTextsHeaderSize) {
        for (std::size_t i = 0; i < HeaderTexts.size(); ++i) {
            const auto field = header.subspan(kTextOffsets[i], kTextSizes[i]);
            // A field with no zero byte gives all of its 48 or 32 bytes.
            const auto end = std::find(field.begin(), field.end(), 0);
            HeaderTexts[i].assign(field.begin(), end);
        }
        // A header that ends before the melody byte names no melody track.
        if (Version == 0 && header.size() > kMelodyByte) MelodyTrack = header[kMelodyByte];
    }
    // A 273-byte header ending in 0 is plain; a 272-byte header is read as compressed whatever its
    // last byte is.
    compressed_ = !(header.size() >= kPlainHeaderSize && header.back() == 0);
}

// --- version 3.50 ------------------------------------------------------------------------------

// The chunks are read first and the events converted after, so that the lyric events find
// their texts wherever the LYRICS chunk stands.
void TMusic::ConvertV350(std::span<const uint8_t> data) {
    struct TEventChunk {
        std::vector<uint8_t> Events;
        uint16_t Blocks;
    };
    std::vector<TEventChunk> eventChunks;
    std::span<const uint8_t> lyrics;
    bool hasLyrics = false;

    TReader in(data, kChunkTruncated);
    constexpr std::size_t kChunkHead = 10;  // 6-byte tag and 4 ignored bytes
    // The loop stops once 10 or fewer bytes are left, so a short tail after the last chunk is
    // ignored.
    while (in.Remaining() > kChunkHead) {
        const uint32_t declared = in.U32();
        const std::size_t size = std::min<std::size_t>(declared, in.Remaining());  // cut at the end
        // The size counts the tag and the ignored bytes, so a chunk shorter than its own head
        // cannot be read.
        if (size < kChunkHead) Fail(kChunkTruncated);
        const auto chunk = in.Bytes(size);
        const auto payload = chunk.subspan(kChunkHead);
        // Chunks with any other tag are skipped whole.
        if (SameLetters(chunk.first(6), "CEVENT")) {
            TEventChunk events;
            events.Events = ReadEventChunk(payload, events.Blocks);
            eventChunks.push_back(std::move(events));
        } else if (SameLetters(chunk.first(6), "LYRICS")) {
            lyrics = payload;
            // A later LYRICS chunk replaces an earlier one.
            hasLyrics = true;
        }
    }

    // The lyric texts are read with the block count of the last CEVENT chunk, or none when there
    // is no CEVENT chunk.
    if (hasLyrics) ReadLyricsChunk(lyrics, eventChunks.empty() ? 0 : eventChunks.back().Blocks);
    for (const auto& events : eventChunks) ConvertEventData(events.Events, events.Blocks);

    // Brings the conductor track, the last one with a time signature, to the front; MoveTrack
    // shifts the tracks before it down by one.
    if (ConductorTrack > 0) MoveTrack(ConductorTrack, 0);
    // Must come before MoveLyricTrack, because it makes sure there are at least three tracks, so
    // index 2 exists for the move.
    CheckTrackCount();
    MoveLyricTrack();
}

std::vector<uint8_t> TMusic::ReadEventChunk(std::span<const uint8_t> payload, uint16_t& blocks) {
    // Header size, division, blocks, melody, 2 skipped bytes and the 4-byte size: 2+2+2+2+2+4
    // gives 14.
    constexpr std::size_t kFixedHeader = 14;
    TReader in(payload, kCeventTruncated);
    const uint16_t headerSize = in.U16();
    Division = in.U16();
    blocks = in.U16();
    // Read as signed, so 0xFFFF gives -1, meaning no melody track.
    MelodyTrack = static_cast<int16_t>(in.U16());
    in.Skip(2);
    const uint32_t size = in.U32();
    if (headerSize < kFixedHeader) Fail(kCeventHeaderLength);
    // A header longer than the fixed part has its extra bytes skipped, and then two more bytes
    // follow before the data.
    in.Skip(headerSize - kFixedHeader);
    in.Skip(2);
    // Checks against what is left of the 64 MiB shared by all chunks. It is written as a
    // subtraction so the sum cannot overflow; unpackedSize_ never passes the cap, because each
    // chunk adds at most size.
    if (size > kMaxUnpackedSize - unpackedSize_) Fail(kEventMemory);
    std::vector<uint8_t> events;
    if (compressed_) {
        // The rest of the chunk is the packed data; the result can be shorter than size when that
        // data runs out first.
        events = UnpackBlock(in.Rest(), Keys().V350, size, kEventMemory);
    } else {
        // Unpacked data must have all size bytes present, or kCeventTruncated is raised.
        const auto plain = in.Bytes(size);
        events.assign(plain.begin(), plain.end());
    }
    unpackedSize_ += events.size();
    return events;
}

void TMusic::ReadLyricsChunk(std::span<const uint8_t> payload, uint16_t blocks) {
    TReader in(payload, kLyricsTruncated);
    // After 4 skipped bytes come up to blocks entries, each a 4-byte size and its text; only the
    // first non-empty one is kept, and a size past the end fails with kLyricsTruncated.
    in.Skip(4);
    for (uint16_t i = 0; i < blocks; ++i) {
        const auto entry = in.Bytes(in.U32());
        if (!entry.empty()) {
            LyricText = entry;
            return;
        }
    }
}

void TMusic::ConvertEventData(std::span<const uint8_t> events, uint16_t blocks) {
    TReader in(events, kEventsTruncated);
    in.Skip(std::size_t{4} * blocks);  // a table of offsets, not needed to walk the blocks
    // Each block is a 4-byte size and its bytes, and each becomes a track of its own.
    for (uint16_t i = 0; i < blocks; ++i) ConvertTrackBlock(in.Bytes(in.U32()));
}

void TMusic::ConvertTrackBlock(std::span<const uint8_t> block) {
    NewTrack();
    // Note-offs never carry over from one track block to the next.
    PendingNotes.clear();
    TReader in(block, kEventsTruncated);
    while (in.Remaining() > 0) {
        const int64_t delta = in.Vlq();
        const uint32_t length = in.Vlq();
        const uint8_t code = in.U8();
        // Each event is a delta, a length (the duration of a note-on) and a code. WriteDueNotes
        // first writes the note-offs that fall within the delta, then the event gets what is left
        // of it.
        ConvertEvent(in, WriteDueNotes(delta), length, code);
    }
    // Note-offs still waiting at the end are written one after another with their stored relative
    // deltas, so they keep their spacing.
    for (const auto& note : PendingNotes) {
        const uint8_t data[] = {note.Key, 0};
        WriteChannel(note.Delta, note.Status, data);
    }
    PendingNotes.clear();
    WriteMeta(0, kMetaEndOfTrack, {});
}

// Writes the note-offs that fall due within Delta ticks; returns what is left of Delta for the
// event that follows them.
int64_t TMusic::WriteDueNotes(int64_t delta) {
    std::size_t written = 0;
    // Uses <=, so a note-off due at the same tick as the event is written before it. With pending
    // entries 10 and 15 and a delta of 30, both are written and the event gets 5.
    while (written < PendingNotes.size() && PendingNotes[written].Delta <= delta) {
        const auto& note = PendingNotes[written++];
        const uint8_t data[] = {note.Key, 0};
        WriteChannel(note.Delta, note.Status, data);
        delta -= note.Delta;
    }
    PendingNotes.erase(PendingNotes.begin(), PendingNotes.begin() + written);
    // With pending entries 10 and 15 and a delta of 12, only the first is written, the next
    // becomes 13 and the event gets 2.
    if (!PendingNotes.empty()) PendingNotes.front().Delta -= delta;
    return delta;
}

// Queues a note-off Ticks after now, behind the ones due at the same time.
void TMusic::ScheduleNoteOff(uint8_t status, uint8_t key, uint32_t ticks) {
    if (PendingNotes.size() >= kMaxPendingNotes) Fail(kMaxNotes);
    int64_t due = ticks;
    auto at = PendingNotes.begin();
    while (at != PendingNotes.end() && at->Delta <= due) due -= (at++)->Delta;
    if (at != PendingNotes.end()) at->Delta -= due;
    PendingNotes.insert(at, TPendingNote{due, status, key});
}

void TMusic::ConvertEvent(TReader& in, int64_t delta, uint32_t length, uint8_t code) {
    // Codes 12 to 15 and 18 to 20 are skipped but keep their delta; 16 is a syllable and 17 a line
    // end; 65 to 71 are texts; any other code fails.
    switch (code) {
        case 0:
            ConvertChannelEvent(in, delta, length);
            return;
        case 1:
            WriteMeta(delta, kMetaTimeSignature, in.Bytes(4));
            // The last track with a time signature becomes the conductor track.
            ConductorTrack = static_cast<int>(Tracks.size()) - 1;
            return;
        case 2: {
            const auto tempo = in.Bytes(3);
            // The three tempo bytes are stored in reverse order: a b c is written as c b a.
            const uint8_t reversed[] = {tempo[2], tempo[1], tempo[0]};
            WriteMeta(delta, kMetaTempo, reversed);
            return;
        }
        case 3:
            WriteMeta(delta, kMetaKeySignature, in.Bytes(2));
            return;
        case 12:
            in.Skip(6);
            // The delta of a skipped event is saved in PendingDelta, so the next event written
            // stays at its place in time.
            PendingDelta += delta;
            return;
        case 13:
        case 14:
        case 15:
        case 19:
            in.Skip(in.U16());
            PendingDelta += delta;
            return;
        case 16: {
            const uint16_t offset = in.U16();
            // The length is capped at 255, and Slice clips it to LyricText, giving an empty text
            // when there is no LYRICS chunk.
            const uint16_t size = std::min<uint16_t>(in.U16(), 255);
            WriteMeta(delta, kMetaText, Slice(LyricText, offset, size));
            // The first syllable in a track makes it the lyric track and puts the song information
            // in front of it; later calls in the same track do nothing.
            WriteLyricHeader();
            return;
        }
        case 17:
            in.Skip(4);
            // A "/" text event marks the end of a lyric line.
            WriteMeta(delta, kMetaText, AsBytes("/"));
            return;
        case 18:
            in.Skip(4);
            PendingDelta += delta;
            return;
        case 20:
            in.Skip(1);
            PendingDelta += delta;
            return;
        default:
            break;
    }
    if (code >= 65 && code <= 71) {
        constexpr std::size_t kMaxMetaText = 200;
        const auto all = in.Bytes(in.U16());
        // Texts longer than 200 bytes are cut to 200.
        const auto text = all.first(std::min(all.size(), kMaxMetaText));
        // Code 65 gives meta type 1 (text) and code 71 gives type 7.
        WriteMeta(delta, static_cast<uint8_t>(code - 64), text);
        constexpr std::string_view kKmidi = "@KMIDI KARAOKE FILE";
        // An exact, case-sensitive match of a type-1 text marks the track as the one carrying the
        // karaoke mark.
        if (code == 65 && text.size() == kKmidi.size() &&
            std::equal(text.begin(), text.end(), kKmidi.begin()))
            KmidiTrack = static_cast<int>(Tracks.size()) - 1;
        return;
    }
    Fail(kUnknownEvent);
}

void TMusic::ConvertChannelEvent(TReader& in, int64_t delta, uint32_t length) {
    const uint8_t status = in.U8();
    std::size_t dataBytes = 0;
    // Program change and channel pressure take one data byte; note-on, polyphonic pressure,
    // controller and pitch bend take two. Note-off (0x80) and every other status fail.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            dataBytes = 1;
            break;
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            dataBytes = 2;
            break;
        default:
            Fail(UnsupportedStatus(status));
    }
    // Fail does not return, so dataBytes is always set when this line runs.
    const auto data = in.Bytes(dataBytes);
    WriteChannel(delta, status, data);
    // Each note-on gets a note-off length ticks later, written as the same status with velocity 0.
    if ((status & 0xF0) == 0x90) ScheduleNoteOff(status, data[0], length);
}

// --- version 3.00 ------------------------------------------------------------------------------

void TMusic::ConvertV300(std::span<const uint8_t> data) {
    // The blocks are: syllables (packed size, unpacked size, bytes), text (size, bytes), then MIDI
    // (packed size, one skipped byte, unpacked size, bytes).
    if (data.size() < 8) Fail(kDataTruncated);
    TReader in(data, kDataTruncated);
    uint32_t syllablesPacked = in.U32();  // counts the size field after it
    const uint32_t syllablesSize = in.U32();
    // A field of 104 means 100 packed bytes; a value under 4 is used as it stands.
    if (syllablesPacked >= 4) syllablesPacked -= 4;
    if (syllablesPacked > in.Remaining()) Fail(kBlock1Truncated);
    const auto syllables = in.Bytes(syllablesPacked);

    // Checked here so that a missing size field fails with its own text instead of kDataTruncated.
    if (in.Remaining() < 4) Fail(kNoTextLength);
    const uint32_t textSize = in.U32();
    if (textSize > in.Remaining()) Fail(kTextTruncated);
    const auto text = in.Bytes(textSize);

    if (in.Remaining() < 9) Fail(kBlock3Truncated);
    uint32_t midiPacked = in.U32();  // counts the byte and the size field after it
    in.Skip(1);
    const uint32_t midiSize = in.U32();
    // A field of 1005 means 1000 packed bytes.
    if (midiPacked >= 5) midiPacked -= 5;
    if (midiPacked > in.Remaining()) Fail(kMidiBlockTruncated);
    const auto midi = in.Bytes(midiPacked);

    const auto records = UnpackBlock(syllables, Keys().V300, syllablesSize, kBlock1Memory);
    CopyMidiTracks(UnpackBlock(midi, Keys().V300, midiSize, kBlock3Memory));
    // The lyric track is added after the copied MIDI tracks, and MoveLyricTrack then puts it at
    // index 2.
    WriteSyllables(records, text);
    CheckTrackCount();
    MoveLyricTrack();
}

void TMusic::CopyMidiTracks(std::span<const uint8_t> midi) {
    // The 14 bytes are "MThd", the header length, format, track count and division; the format is
    // not used.
    if (midi.size() < 14) Fail(kMidiTooShort);
    if (!std::equal(midi.begin(), midi.begin() + 4, AsBytes("MThd").begin())) Fail(kNoMThd);
    const uint32_t headerSize = BigEndian32(midi, 4);
    if (headerSize < 6) Fail(kMidiHeaderLength);
    const uint16_t trackCount = BigEndian16(midi, 10);
    Division = BigEndian16(midi, 12);

    // The header length comes from the data, so the position is kept in 64 bits and a huge length
    // cannot wrap it.
    uint64_t pos = 8 + uint64_t{headerSize};
    for (uint16_t i = 0; i < trackCount; ++i) {
        // pos is compared before the subtraction, so the subtraction cannot wrap.
        if (pos > midi.size() || midi.size() - pos < 8) Fail(kNoTrackChunk);
        if (!std::equal(midi.begin() + pos, midi.begin() + pos + 4, AsBytes("MTrk").begin()))
            Fail(kNoMTrk);
        const uint32_t size = BigEndian32(midi, pos + 4);
        pos += 8;
        if (size > midi.size() - pos) Fail(kMidiTrackTruncated);
        NewTrack();
        // Track bodies are copied unchanged, without re-encoding; bytes after the declared tracks
        // are ignored.
        Tracks.back().assign(midi.begin() + pos, midi.begin() + pos + size);
        pos += size;
    }
}

// Syllable records of 11 bytes: time (wrapping 16-bit ticks), 2 ignored, text offset, text
// length, 2 ignored, kind (16 syllable, 17 line end).
void TMusic::WriteSyllables(std::span<const uint8_t> records, std::span<const uint8_t> text) {
    constexpr std::size_t kRecordSize = 11;
    NewTrack();
    WriteLyricHeader();

    int previous = 0;  // time of the last event written
    // Times wrap at 65536, and a drop of more than 1000 ticks counts as a wrap: with previous at
    // 65000 and time 200, the delta is -64800 + 65536 = 736. A smaller step back gives 0.
    const auto deltaTo = [&previous](int time) {
        int delta = time - previous;
        if (delta < -1000) delta += 65536;
        return std::max(delta, 0);
    };
    bool breakPending = false;
    int breakDelta = 0;
    int breakTime = 0;

    TReader in(records, kPartialSyllable);
    while (in.Remaining() >= kRecordSize) {
        const int time = in.U16();
        in.Skip(2);
        const uint16_t offset = in.U16();
        const uint16_t size = std::min<uint16_t>(in.U16(), 255);
        in.Skip(2);
        const uint8_t kind = in.U8();
        if (kind == 16) {
            int delta = deltaTo(time);
            // The held line end is written just before this syllable, but no later than its own
            // time. With previous at 100, a break at 150 and a syllable at 180, "/" gets 50 and
            // the syllable 30.
            if (breakPending) {
                const int at = std::min(breakDelta, delta);
                WriteMeta(at, kMetaText, AsBytes("/"));
                delta -= at;
                breakPending = false;
            }
            WriteMeta(delta, kMetaText, Slice(text, offset, size));
            previous = time;
        } else if (kind == 17) {
            // Two line ends in a row: the first is written at its own delta, and previous moves to
            // its time so the next delta counts from there.
            if (breakPending) {
                WriteMeta(breakDelta, kMetaText, AsBytes("/"));
                previous = breakTime;
            }
            breakPending = true;
            breakDelta = deltaTo(time);
            breakTime = time;
        }
    }
    // A tail shorter than one record fails instead of being ignored.
    if (in.Remaining() != 0) Fail(kPartialSyllable);
    WriteMeta(0, kMetaEndOfTrack, {});
}

// --- the output model --------------------------------------------------------------------------

void TMusic::NewTrack() {
    if (Tracks.size() >= kMaxTracks) Fail(TooManyTracks());
    // A finished track's size is added once, when the next track starts, so WriteDelta's total
    // covers every byte written before the current track.
    if (!Tracks.empty()) finishedTracksSize_ += Tracks.back().size();
    Tracks.emplace_back();
    // Running status, skipped deltas and the lyric header flag all belong to one track.
    RunningStatus = -1;
    PendingDelta = 0;
    InfoWritten = false;
}

void TMusic::WriteDelta(int64_t delta) {
    delta += PendingDelta;
    PendingDelta = 0;
    // A delta that no 4-byte variable-length number can hold is as broken as a negative one.
    if (delta < 0 || delta > kMaxDelta) Fail(kBadTiming);
    // Checked before each event is written; the total is the finished tracks plus the current one.
    if (finishedTracksSize_ + Tracks.back().size() > kMaxOutputSize) Fail(kOutputTooLarge);
    AppendVlq(Tracks.back(), static_cast<uint32_t>(delta));
}

void TMusic::WriteChannel(int64_t delta, uint8_t status, std::span<const uint8_t> data) {
    WriteDelta(delta);
    auto& track = Tracks.back();
    // A status byte equal to the last one is left out: two note-ons in a row on the same channel
    // write 0x90 only once.
    if (status != RunningStatus) track.push_back(status);
    RunningStatus = status;
    for (const uint8_t byte : data) track.push_back(byte);
}

void TMusic::WriteMeta(int64_t delta, uint8_t type, std::span<const uint8_t> data) {
    WriteDelta(delta);
    auto& track = Tracks.back();
    track.insert(track.end(), {0xFF, type});
    AppendVlq(track, static_cast<uint32_t>(data.size()));
    track.insert(track.end(), data.begin(), data.end());
    // A meta event ends running status, so the next channel event writes its status in full.
    RunningStatus = -1;
}

// Names the current track as the lyric track and puts the song's information in front of it.
void TMusic::WriteLyricHeader() {
    if (InfoWritten) return;
    InfoWritten = true;
    // Records the current track as the lyric track.
    LyricTrack = static_cast<int>(Tracks.size()) - 1;
    std::vector<uint8_t> header;
    AppendMeta(header, kMetaTrackName, AsBytes("Words"));
    AppendMeta(header, kMetaText, AsBytes("@LENGL"));
    // Written in this order: text 3 with the "@T(ST3): " prefix, then text 0 with "@T", then text
    // 6 with "@I"; empty texts are left out.
    const std::pair<const char*, const std::string&> infos[] = {
        {"@T(ST3): ", HeaderTexts[3]}, {"@T", HeaderTexts[0]}, {"@I", HeaderTexts[6]}};
    for (const auto& [prefix, text] : infos)
        if (!text.empty()) AppendMeta(header, kMetaText, AsBytes(prefix + text));
    auto& track = Tracks.back();
    // The header goes in front of the track body at delta 0, ahead of any events already written
    // to this track.
    track.insert(track.begin(), header.begin(), header.end());
}

// Moves a track to another place; the tracks between shift by one, and the indices follow the
// tracks they name (so that moving one track never leaves another index on the wrong track).
void TMusic::MoveTrack(int from, int to) {
    if (from == to) return;
    auto moved = std::move(Tracks[from]);
    Tracks.erase(Tracks.begin() + from);
    Tracks.insert(Tracks.begin() + to, std::move(moved));
    // Moving from 4 to 2 makes index 2 into 3, 3 into 4, and 4 into 2.
    for (int* index : {&ConductorTrack, &LyricTrack, &KmidiTrack}) {
        if (*index == from)
            *index = to;
        else if (from<to&& * index> from && *index <= to)
            --*index;
        else if (to < from && *index >= to && *index < from)
            ++*index;
    }
}

// The lyrics go to track 2, unless they share the conductor track: that one must stay at 0,
// where the tempo map is read from.
void TMusic::MoveLyricTrack() {
    // Both conversion paths call CheckTrackCount first, so there are at least three tracks and
    // index 2 is valid.
    if (LyricTrack >= 0 && LyricTrack != ConductorTrack) MoveTrack(LyricTrack, 2);
}

// A karaoke file has at least the conductor, the karaoke marks in track 1, and the song.
void TMusic::CheckTrackCount() {
    // A song with fewer than two tracks fails.
    if (Tracks.size() < 2) Fail(kTrackCount);
    if (Tracks.size() == 2) {
        // With exactly two tracks A and B, an empty track holding only End of Track is added and
        // swapped into index 1, giving A, empty, B; indices equal to 1 move to 2 along with B.
        NewTrack();
        WriteMeta(0, kMetaEndOfTrack, {});
        std::swap(Tracks[1], Tracks[2]);
        for (int* index : {&ConductorTrack, &LyricTrack, &KmidiTrack})
            if (*index == 1) *index = 2;
    }
}

void TMusic::WriteOutput(std::vector<uint8_t>& stream) const {
    std::vector<uint8_t> marks;
    // The marks are put at the front of track 1 in every output, ahead of its own events.
    AppendMeta(marks, kMetaTrackName, AsBytes("Soft karaoke"));
    AppendMeta(marks, kMetaText, AsBytes("@KMIDI KARAOKE FILE"));

    // 14 bytes for MThd and 8 bytes for the head of each MTrk chunk.
    std::size_t total = 14 + marks.size();
    for (const auto& track : Tracks) total += 8 + track.size();
    stream.reserve(stream.size() + total);

    // "MThd", a header length of 6 and format 1, followed by the track count and the division.
    stream.insert(stream.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    AppendBigEndian(stream, static_cast<uint32_t>(Tracks.size()), 2);
    AppendBigEndian(stream, static_cast<uint32_t>(Division), 2);
    for (std::size_t i = 0; i < Tracks.size(); ++i) {
        const auto& track = Tracks[i];
        const bool marked = i == 1;
        stream.insert(stream.end(), {'M', 'T', 'r', 'k'});
        AppendBigEndian(stream, static_cast<uint32_t>(track.size() + (marked ? marks.size() : 0)),
                        4);
        if (marked) stream.insert(stream.end(), marks.begin(), marks.end());
        stream.insert(stream.end(), track.begin(), track.end());
    }
}

}  // namespace

std::vector<uint8_t> St3Unpack(std::span<const uint8_t> packed, std::span<const uint8_t> key,
                               std::size_t size) {
    // The key first, over the whole block: the decoder then reads plain bytes.
    std::vector<uint8_t> input(packed.begin(), packed.end());
    // The key repeats over the block: with a 20-byte key, byte 45 is XORed with key[5]. An empty
    // key leaves the bytes as they are.
    for (std::size_t start = 0; !key.empty() && start < input.size(); start += key.size()) {
        const std::size_t count = std::min(key.size(), input.size() - start);
        for (std::size_t i = 0; i < count; ++i) input[start + i] ^= key[i];
    }

    // Nothing can come out beyond this, whatever the block declares.
    const std::size_t limit = std::min(size, packed.size() * kMaxExpansion + 8);
    std::vector<uint8_t> out(limit);
    std::size_t o = 0;
    std::array<uint8_t, kRingSize> ring{};
    unsigned r = kRingStart;
    std::size_t in = 0;
    const std::size_t end = input.size();
    // Past the end, a literal or the second byte of a reference reads as 0xFF.
    const auto nextOrFF = [&] { return in < end ? input[in++] : uint8_t{0xFF}; };

    while (o < limit && in < end) {
        // Each flag byte covers up to eight items, read from the lowest bit: 1 for a literal byte,
        // 0 for a reference.
        unsigned flags = input[in++];
        for (int bit = 0; bit < 8 && o < limit; ++bit, flags >>= 1) {
            if (flags & 1) {
                const uint8_t byte = nextOrFF();
                out[o++] = byte;
                ring[r] = byte;
                r = (r + 1) & (kRingSize - 1);
                continue;
            }
            // A reference with no bytes left ends this flag byte; the outer loop then ends as
            // well.
            if (in == end) break;
            const uint8_t low = input[in++];
            const uint8_t high = nextOrFF();
            // A 12-bit ring position and a length of 3 to 18: low 0x10 and high 0x32 give position
            // 0x310 and count 5.
            const unsigned from = low | (high & 0xF0) << 4;
            const unsigned count = std::min<std::size_t>((high & 15) + 3, limit - o);
            for (unsigned i = 0; i < count; ++i) {
                // Copied one byte at a time while the ring is written, so a reference can overlap
                // the bytes it is producing.
                const uint8_t byte = ring[(from + i) & (kRingSize - 1)];
                out[o++] = byte;
                ring[r] = byte;
                r = (r + 1) & (kRingSize - 1);
            }
        }
    }
    // Shrinks to what was actually produced, which can be less than the declared size.
    out.resize(o);
    return out;
}

std::span<const uint8_t> St3Key(int version) {
    // Version 0 selects the 3.00 table and any other value selects the 3.50 table.
    return version == 0 ? std::span<const uint8_t>(Keys().V300) : Keys().V350;
}

TSt3Result ConvertSt3Data(std::span<const uint8_t> file, std::vector<uint8_t>& stream) {
    // Converts into a local buffer, so a conversion that throws leaves stream untouched; the
    // result is moved into an empty stream or appended to one that has bytes.
    std::vector<uint8_t> bytes;
    TMusic music(file);
    const TSt3Result result = music.Convert(bytes);
    if (stream.empty())
        stream = std::move(bytes);
    else
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    return result;
}

TSt3Result ConvertSt3(const std::string& fileName, std::vector<uint8_t>& stream, int& melodyTrack) {
    std::error_code error;
    // The error_code overloads do not throw; a missing path is simply not a regular file.
    const bool regular = std::filesystem::is_regular_file(fileName, error);
    std::ifstream file(fileName, std::ios::binary);
    if (!regular || !file) Fail("Error ST3: cannot open the file " + fileName);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(fileName, error));
    // A failed size query sets error, and the size computed from it is never used.
    if (error) Fail("Error ST3: cannot read the file " + fileName);
    if (size > kMaxFileSize) Fail("Error ST3: the file is too large for an ST3 song");
    std::vector<uint8_t> data(size);
    // Fewer bytes than the reported size make the read fail.
    if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
        Fail("Error ST3: cannot read the file " + fileName);
    const TSt3Result result = ConvertSt3Data(data, stream);
    // The melody track is also returned through the out parameter, with the same filter as in the
    // result.
    melodyTrack = result.MelodyTrack;
    return result;
}
