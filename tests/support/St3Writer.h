#pragma once

// Builds STAR karaoke files (.st3, versions 3.00 and 3.50) for test fixtures from a small
// description, packing blocks the way the format does (LZSS over a 4096-byte ring, then XOR
// with the version's key table). The key is passed in, so this code holds no format data.
//
//   fixtures::St3Song350 song;
//   song.Blocks.push_back(fixtures::St3Block().Tempo(0, 500000).TimeSignature(0, 4, 2));
//   song.Blocks.push_back(fixtures::St3Block().Note(0, 96, 0, 60, 100).Lyric(0, 0, 3));
//   song.Lyrics = {"La la"};
//   std::string file = fixtures::St3V350(song, St3Key(1));
//
// The lower-level pieces (St3File, St3Chunk, St3CeventPayload, St3V300Data, ...) lay out files
// part by part, so that damaged files are as easy to write as good ones.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

std::string LittleEndian16(uint16_t value);

// LZSS packing: flag bytes (bit 1 = literal, lowest bit first), references of two bytes
// (ring position low 8 bits; high 4 bits and length - 3), ring of 0s written from 4078; then
// every byte XORed with Key, cycling.
std::string St3Pack(std::string_view plain, std::span<const uint8_t> key);

// The header block: texts 1..7 at 0 (48 bytes), 48, 80, ..., 208 (32 bytes each).
struct St3Header {
    std::array<std::string, 7> Texts;
    uint32_t Size = 240;
    int MelodyByte = -1;  // version 3.00: the melody track in byte 246 (needs Size > 246)
    bool Plain = false;   // version 3.50: events stored unpacked (Size raised to 273, last byte 0)
};
std::string St3HeaderBlock(const St3Header& header);

// Signature, one byte, header length and block, skipped-block length and bytes, version data.
std::string St3File(std::string_view signature, std::string_view header,
                    std::string_view versionData, std::string_view skipped = {});

// --- version 3.50 ------------------------------------------------------------------------------

// The events of one track block: a variable-length delta, a variable-length length (the
// duration of a note), an event code, the code's data.
class St3Block {
  public:
    St3Block& Event(uint32_t delta, uint32_t length, uint8_t code, std::string_view data = {});
    // Code 0: a channel message; data2 only for two-byte messages.
    St3Block& Channel(uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2 = 0);
    St3Block& Note(uint32_t delta, uint32_t length, uint8_t channel, uint8_t key, uint8_t velocity);
    St3Block& TimeSignature(uint32_t delta, uint8_t numerator, uint8_t denominatorPower,
                            uint8_t clocks = 24, uint8_t thirtySeconds = 8);
    St3Block& Tempo(uint32_t delta, uint32_t microsecondsPerQuarter);  // stored little-endian
    St3Block& KeySignature(uint32_t delta, int8_t sharps, uint8_t minor);
    St3Block& Lyric(uint32_t delta, uint16_t offset, uint16_t length);  // into the LYRICS text
    St3Block& LineEnd(uint32_t delta);
    St3Block& Meta(uint32_t delta, uint8_t code, std::string_view text);  // codes 65..71
    St3Block& Raw(std::string_view bytes);

    const std::string& Bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// The unpacked event data: a table of 4-byte entries, then each block with its 4-byte length.
std::string St3EventData(const std::vector<St3Block>& blocks);
// The CEVENT payload; an empty key stores the event data unpacked. Extra header bytes follow
// the 14 fixed ones; declaredSize < 0 declares the real unpacked size.
std::string St3CeventPayload(uint16_t division, uint16_t blockCount, int16_t melodyTrack,
                             std::string_view eventData, std::span<const uint8_t> key,
                             std::string_view extraHeader = {}, int64_t declaredSize = -1);
// The LYRICS payload: 4 ignored bytes, then each entry with its 4-byte length.
std::string St3LyricsPayload(const std::vector<std::string>& entries);
// A chunk: 4-byte length, 6-byte tag, 4 ignored bytes, payload.
std::string St3Chunk(std::string_view tag, std::string_view payload);

struct St3Song350 {
    St3Header Header;
    uint16_t Division = 96;
    int16_t MelodyTrack = -1;
    std::vector<St3Block> Blocks;
    std::vector<std::string> Lyrics;  // LYRICS entries; the first non-empty one is the text
    bool WithLyrics = true;
};
std::string St3V350(const St3Song350& song, std::span<const uint8_t> key);

// --- version 3.00 ------------------------------------------------------------------------------

struct St3Syllable {
    uint16_t Time;
    std::string Text;
    uint8_t Kind = 16;  // 16 syllable, 17 line end
};
// 11-byte records; their texts are appended to textBlock.
std::string St3SyllableRecords(const std::vector<St3Syllable>& syllables, std::string& textBlock);
// Block 1 (packed records), the text block, block 3 (the packed MIDI file), with their sizes.
std::string St3V300Data(std::string_view packedRecords, uint32_t recordsSize,
                        std::string_view textBlock, std::string_view packedMidi, uint32_t midiSize);

struct St3Song300 {
    St3Header Header;
    std::string Midi;  // a Standard MIDI File image
    std::vector<St3Syllable> Syllables;
};
std::string St3V300(const St3Song300& song, std::span<const uint8_t> key);

// A long version 3.50 song for benchmarks: `notes` notes with a lyric on each, on a few blocks.
std::string St3LargeSong(int notes, std::span<const uint8_t> key);

}  // namespace fixtures
