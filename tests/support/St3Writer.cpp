/*
 * Writes STAR karaoke files for tests in layers, each function returning the bytes of one layer so
 * a test can assemble any of them or damage any of them. St3V350 turns St3Block event lists into
 * event data with a table of offsets. It wraps that data in a CEVENT payload, packed by St3Pack
 * unless the header is Plain, adds an optional LYRICS chunk, and hands the chunks to St3File
 * behind the header block. St3V300 instead packs its syllable records and its MIDI image
 * separately, around a text block that stays unpacked. St3Pack drives TMatcher, inserting each
 * position it has consumed before searching the next, so matches only point backwards.
 */
#include "tests/support/St3Writer.h"

#include <algorithm>

#include "tests/support/MidiFileWriter.h"

namespace fixtures {

namespace {

constexpr std::size_t kRingSize = 4096;
constexpr std::size_t kRingStart = 4078;
// Match lengths run from 3 to 18, so length - 3 fits the 4 low bits of a reference's second byte.
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMaxDistance = kRingStart;  // keeps every source byte in the ring
// At most 32 earlier positions are tried per search, so a longer match further down a chain may be
// missed and the output comes out longer.
constexpr int kChainDepth = 32;

char Byte(unsigned value) {
    return static_cast<char>(value & 0xFF);
}

// Finds the longest earlier match for the bytes at `at` through hash chains of 3-byte prefixes.
class TMatcher {
  public:
    explicit TMatcher(std::string_view plain) : plain_(plain), prev_(plain.size(), -1) {}

    // Walks one chain from its newest entry and keeps the first longest match, storing its
    // position in `from`. `from` is left as it was when nothing of 3 or more bytes is found. The
    // source may run into the bytes being matched: in "aaaa", position 1 matches position 0 for 3
    // bytes.
    std::size_t Longest(std::size_t at, std::size_t& from) const {
        std::size_t best = 0;
        if (at + kMinMatch > plain_.size()) return 0;
        const std::size_t limit = std::min(kMaxMatch, plain_.size() - at);
        long candidate = head_[Hash(at)];
        for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth) {
            const auto start = static_cast<std::size_t>(candidate);
            // Chains run from newest to oldest, so once one candidate is too far back, all the
            // rest are too.
            if (at - start > kMaxDistance) break;
            std::size_t length = 0;
            while (length < limit && plain_[start + length] == plain_[at + length]) ++length;
            // Different prefixes can share a hash, so only the compared bytes count. Such a
            // candidate gives a length below 3 and is dropped at the end.
            if (length > best) {
                best = length;
                from = start;
            }
            candidate = prev_[start];
        }
        return best >= kMinMatch ? best : 0;
    }

    void Insert(std::size_t at) {
        if (at + kMinMatch > plain_.size()) return;
        const unsigned hash = Hash(at);
        prev_[at] = head_[hash];
        head_[hash] = static_cast<long>(at);
    }

  private:
    static constexpr unsigned kHashSize = 1 << 14;
    unsigned Hash(std::size_t at) const {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(plain_[at + i]); };
        return (b(0) << 8 ^ b(1) << 4 ^ b(2)) & (kHashSize - 1);
    }

    std::string_view plain_;
    std::vector<long> prev_;
    std::vector<long> head_ = std::vector<long>(kHashSize, -1);
};

// Replaces exactly min(size, text.size()) bytes with at most size bytes of text, so the block
// keeps its length. A longer text is cut, and a shorter one leaves the field's remaining zeros.
void PutText(std::string& block, std::size_t offset, std::size_t size, const std::string& text) {
    block.replace(offset, std::min(size, text.size()), text.substr(0, size));
}

}  // namespace

std::string LittleEndian16(uint16_t value) {
    return {Byte(value), Byte(value >> 8)};
}

// Emits groups of up to 8 items behind a flag byte, each item a literal byte or a two-byte back
// reference; empty input gives an empty result.
std::string St3Pack(std::string_view plain, std::span<const uint8_t> key) {
    std::string packed;
    TMatcher matcher(plain);
    std::size_t at = 0;
    while (at < plain.size()) {
        const std::size_t flagAt = packed.size();
        packed += '\0';
        unsigned flags = 0;
        for (int bit = 0; bit < 8 && at < plain.size(); ++bit) {
            std::size_t from = 0;
            const std::size_t length = matcher.Longest(at, from);
            if (length == 0) {
                flags |= 1u << bit;
                packed += plain[at];
                matcher.Insert(at++);
                continue;
            }
            // A plain position maps into the ring as 4078 + from, wrapped at 4096. From 0 gives
            // 4078 (0xFEE), stored as 0xEE then 0xF0 | (length - 3); from 20 gives 2.
            const std::size_t ring = (kRingStart + from) % kRingSize;
            packed += Byte(ring);
            packed += Byte((ring >> 4 & 0xF0) | (length - kMinMatch));
            // Every covered position goes into the chains, so later matches can start inside this
            // one.
            for (std::size_t i = 0; i < length; ++i) matcher.Insert(at++);
        }
        packed[flagAt] = Byte(flags);
    }
    // The key cycles over every output byte, flag bytes included, starting at its first byte.
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = Byte(static_cast<unsigned char>(packed[i]) ^ key[i % key.size()]);
    return packed;
}

// Lays the seven texts into their fields over a zero-filled block. Fields are clipped at the
// block's end: with Size 100 the first two fit, the third gets 20 of its 32 bytes, and the rest
// are skipped.
std::string St3HeaderBlock(const St3Header& header) {
    static constexpr std::size_t offsets[] = {0, 48, 80, 112, 144, 176, 208};
    std::size_t size = header.Size;
    if (header.Plain) size = std::max<std::size_t>(size, 273);
    std::string block(size, '\0');
    for (std::size_t i = 0; i < 7 && offsets[i] < size; ++i)
        PutText(block, offsets[i], std::min<std::size_t>(i == 0 ? 48 : 32, size - offsets[i]),
                header.Texts[i]);
    if (header.MelodyByte >= 0 && size > 246) block[246] = Byte(header.MelodyByte);
    // Only a zero last byte of a long header marks the data as unpacked.
    if (!header.Plain && size >= 273) block.back() = 1;
    return block;
}

// Layout: signature, a 0x1A byte, the header's 4-byte length and bytes, the skipped block's length
// and bytes, then the version data. So skipped comes before versionData although it is the last
// argument.
std::string St3File(std::string_view signature, std::string_view header,
                    std::string_view versionData, std::string_view skipped) {
    std::string file(signature);
    file += '\x1A';
    file += LittleEndian32(static_cast<uint32_t>(header.size()));
    file += header;
    file += LittleEndian32(static_cast<uint32_t>(skipped.size()));
    file += skipped;
    file += versionData;
    return file;
}

St3Block& St3Block::Event(uint32_t delta, uint32_t length, uint8_t code, std::string_view data) {
    bytes_ += VarLen(delta) + VarLen(length) + Byte(code);
    bytes_ += data;
    return *this;
}

St3Block& St3Block::Channel(uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2) {
    std::string data{Byte(status), Byte(data1)};
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, so data2 is dropped
    // for them.
    const uint8_t kind = status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0) data += Byte(data2);
    return Event(delta, 0, 0, data);
}

St3Block& St3Block::Note(uint32_t delta, uint32_t length, uint8_t channel, uint8_t key,
                         uint8_t velocity) {
    return Event(delta, length, 0, std::string{Byte(0x90 | channel), Byte(key), Byte(velocity)});
}

St3Block& St3Block::TimeSignature(uint32_t delta, uint8_t numerator, uint8_t denominatorPower,
                                  uint8_t clocks, uint8_t thirtySeconds) {
    return Event(
        delta, 0, 1,
        std::string{Byte(numerator), Byte(denominatorPower), Byte(clocks), Byte(thirtySeconds)});
}

St3Block& St3Block::Tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
    // Keeps three bytes of the value, low first: 500000 (0x07A120) is stored as 0x20, 0xA1, 0x07.
    return Event(delta, 0, 2, LittleEndian32(microsecondsPerQuarter).substr(0, 3));
}

St3Block& St3Block::KeySignature(uint32_t delta, int8_t sharps, uint8_t minor) {
    return Event(delta, 0, 3, std::string{Byte(static_cast<uint8_t>(sharps)), Byte(minor)});
}

St3Block& St3Block::Lyric(uint32_t delta, uint16_t offset, uint16_t length) {
    return Event(delta, 0, 16, LittleEndian16(offset) + LittleEndian16(length));
}

St3Block& St3Block::LineEnd(uint32_t delta) {
    return Event(delta, 0, 17, std::string(4, '\0'));
}

St3Block& St3Block::Meta(uint32_t delta, uint8_t code, std::string_view text) {
    return Event(delta, 0, code,
                 LittleEndian16(static_cast<uint16_t>(text.size())) + std::string(text));
}

St3Block& St3Block::Raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
}

// Each table entry is a block's offset within the body, not within the whole result. Blocks of 5
// and 3 bytes give table 0, 9 and body [5][5 bytes][3][3 bytes].
std::string St3EventData(const std::vector<St3Block>& blocks) {
    std::string table;
    std::string body;
    for (const auto& block : blocks) {
        table += LittleEndian32(static_cast<uint32_t>(body.size()));
        body += LittleEndian32(static_cast<uint32_t>(block.Bytes().size())) + block.Bytes();
    }
    return table + body;
}

// The first field counts the 14 fixed bytes, itself included, plus extraHeader. Two zero bytes
// then separate the header from the event data. A MelodyTrack of -1 is written as 0xFFFF.
std::string St3CeventPayload(uint16_t division, uint16_t blockCount, int16_t melodyTrack,
                             std::string_view eventData, std::span<const uint8_t> key,
                             std::string_view extraHeader, int64_t declaredSize) {
    const auto size = static_cast<uint32_t>(declaredSize < 0 ? eventData.size() : declaredSize);
    std::string payload = LittleEndian16(static_cast<uint16_t>(14 + extraHeader.size()));
    payload += LittleEndian16(division) + LittleEndian16(blockCount);
    payload += LittleEndian16(static_cast<uint16_t>(melodyTrack)) + std::string(2, '\0');
    payload += LittleEndian32(size);
    payload += extraHeader;
    payload += std::string(2, '\0');
    payload += key.empty() ? std::string(eventData) : St3Pack(eventData, key);
    return payload;
}

std::string St3LyricsPayload(const std::vector<std::string>& entries) {
    std::string payload(4, '\0');
    for (const auto& entry : entries)
        payload += LittleEndian32(static_cast<uint32_t>(entry.size())) + entry;
    return payload;
}

// The length counts the tag, the 4 ignored bytes and the payload, but not itself. A tag is cut to
// 6 bytes and a shorter one is padded with spaces, so "ABC" becomes "ABC   ".
std::string St3Chunk(std::string_view tag, std::string_view payload) {
    std::string chunk = LittleEndian32(static_cast<uint32_t>(10 + payload.size()));
    chunk += std::string(tag).substr(0, 6);
    chunk.resize(4 + 6, ' ');
    chunk += std::string(4, '\0');
    chunk += payload;
    return chunk;
}

// A Plain header gets an empty key, so the events stay unpacked, matching the header's zero last
// byte; no skipped block is written.
std::string St3V350(const St3Song350& song, std::span<const uint8_t> key) {
    const auto blocks = static_cast<uint16_t>(song.Blocks.size());
    std::string data =
        St3Chunk("CEVENT", St3CeventPayload(song.Division, blocks, song.MelodyTrack,
                                            St3EventData(song.Blocks),
                                            song.Header.Plain ? std::span<const uint8_t>{} : key));
    if (song.WithLyrics) data += St3Chunk("LYRICS", St3LyricsPayload(song.Lyrics));
    return St3File("STAR DATA V3.50", St3HeaderBlock(song.Header), data);
}

// The offset is taken before the text is appended, so each record points at its own text even when
// textBlock starts non-empty. Record fields: time, 2 zeros, offset, length, 2 zeros, kind.
std::string St3SyllableRecords(const std::vector<St3Syllable>& syllables, std::string& textBlock) {
    std::string records;
    for (const auto& syllable : syllables) {
        records += LittleEndian16(syllable.Time) + std::string(2, '\0');
        records += LittleEndian16(static_cast<uint16_t>(textBlock.size()));
        records += LittleEndian16(static_cast<uint16_t>(syllable.Text.size()));
        records += std::string(2, '\0') + Byte(syllable.Kind);
        textBlock += syllable.Text;
    }
    return records;
}

// The first size field counts the packed records plus the 4-byte unpacked size after them. The
// MIDI field also counts a zero byte and the 4-byte unpacked size, hence + 5.
std::string St3V300Data(std::string_view packedRecords, uint32_t recordsSize,
                        std::string_view textBlock, std::string_view packedMidi,
                        uint32_t midiSize) {
    std::string data = LittleEndian32(static_cast<uint32_t>(packedRecords.size() + 4));
    data += LittleEndian32(recordsSize);
    data += packedRecords;
    data += LittleEndian32(static_cast<uint32_t>(textBlock.size()));
    data += textBlock;
    data += LittleEndian32(static_cast<uint32_t>(packedMidi.size() + 5)) + '\0';
    data += LittleEndian32(midiSize);
    data += packedMidi;
    return data;
}

// Records and MIDI are packed separately, each with the key from its first byte, whatever
// Header.Plain says.
std::string St3V300(const St3Song300& song, std::span<const uint8_t> key) {
    std::string text;
    const std::string records = St3SyllableRecords(song.Syllables, text);
    const std::string data =
        St3V300Data(St3Pack(records, key), static_cast<uint32_t>(records.size()), text,
                    St3Pack(song.Midi, key), static_cast<uint32_t>(song.Midi.size()));
    return St3File("STAR DATA V3.00", St3HeaderBlock(song.Header), data);
}

// Builds three blocks: tempo and time signature first, then melody notes 96 ticks apart, each
// followed by a lyric pointing at its syllable's place in the running text, with a line end after
// every eighth note. The third block holds accompaniment notes, each followed by a controller 7
// change on channel 1.
std::string St3LargeSong(int notes, std::span<const uint8_t> key) {
    static const char* const syllables[] = {"Can", "ta ", "co", "mi", "go ", "a", "go", "ra "};
    St3Song350 song;
    song.Header.Texts = {"Musica longa", "", "", "Autor", "", "", "Interprete"};
    song.MelodyTrack = 1;
    song.Blocks.push_back(St3Block().Tempo(0, 500000).TimeSignature(0, 4, 2));
    St3Block melody;
    St3Block accompaniment;
    std::string text;
    for (int i = 0; i < notes; ++i) {
        const std::string syllable = syllables[i % 8];
        // Lyric offsets wrap at 60000, so they stay within the 16-bit field.
        melody.Note(i ? 96 : 0, 90, 0, static_cast<uint8_t>(60 + i % 12), 100)
            .Lyric(0, static_cast<uint16_t>(text.size() % 60000),
                   static_cast<uint16_t>(syllable.size()));
        if (i % 8 == 7) melody.LineEnd(0);
        accompaniment.Note(i ? 96 : 0, 192, 1, static_cast<uint8_t>(48 + i % 7), 80)
            .Channel(0, 0xB1, 7, static_cast<uint8_t>(100 + i % 20));
        text += syllable;
    }
    song.Blocks.push_back(melody);
    song.Blocks.push_back(accompaniment);
    song.Lyrics = {"", text.substr(0, 65535)};
    return St3V350(song, key);
}

}  // namespace fixtures
