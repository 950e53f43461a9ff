// The STAR converter against files written by our own fixture writer: both versions, the byte
// layout of the karaoke MIDI file it makes, every error, and reading the result as a song.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>

#include "karaoke/ST3.h"
#include "midi/cmpMidiData.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/St3Writer.h"

using fixtures::LittleEndian16;
using fixtures::LittleEndian32;
using fixtures::St3Block;
using fixtures::TrackBuilder;

namespace {

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The converted file split into its header values and track bodies.
struct TConverted {
    TSt3Result Result;
    std::string Midi;
    int Format = -1;
    int TrackCount = -1;
    int Division = -1;
    std::vector<std::string> Tracks;
};

// Reads size bytes at offset at as a big-endian number, for example 00 06 gives 6. bytes.at throws
// std::out_of_range past the end, so a short output fails the test instead of reading beyond the
// string.
uint32_t BigEndianAt(const std::string& bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// Splits the converter's output as a standard MIDI file. It checks MThd with header length 6 and
// reads format, track count and division at offsets 8, 10 and 12. It then walks MTrk chunks from
// offset 14 by their 4-byte lengths. Tracks hold chunk bodies without the 8-byte chunk header, so
// they compare directly with TrackBuilder().Bytes(). A converter exception propagates out of
// Convert.
TConverted Convert(const std::string& file) {
    TConverted out;
    std::vector<uint8_t> stream;
    out.Result = ConvertSt3Data(Bytes(file), stream);
    out.Midi.assign(stream.begin(), stream.end());
    EXPECT_EQ(out.Midi.substr(0, 8), std::string("MThd\0\0\0\6", 8));
    out.Format = static_cast<int>(BigEndianAt(out.Midi, 8, 2));
    out.TrackCount = static_cast<int>(BigEndianAt(out.Midi, 10, 2));
    out.Division = static_cast<int>(BigEndianAt(out.Midi, 12, 2));
    for (std::size_t at = 14; at < out.Midi.size();) {
        EXPECT_EQ(out.Midi.substr(at, 4), "MTrk");
        const uint32_t size = BigEndianAt(out.Midi, at + 4, 4);
        // substr clamps at the end of the string, so a chunk length larger than the rest only
        // shortens that body. The track count check below still catches it.
        out.Tracks.push_back(out.Midi.substr(at + 8, size));
        at += 8 + size;
    }
    // The header's count must match the number of MTrk chunks actually found.
    EXPECT_EQ(out.TrackCount, static_cast<int>(out.Tracks.size()));
    return out;
}

// Returns the ESt3 message and checks that a failed conversion leaves the output buffer empty. The
// "(converted)" result makes an expected failure that did not happen show up clearly in the diff.
std::string ErrorOf(const std::string& file) {
    std::vector<uint8_t> stream;
    try {
        ConvertSt3Data(Bytes(file), stream);
    } catch (const ESt3& error) {
        EXPECT_TRUE(stream.empty());
        return error.what();
    }
    return "(converted)";
}

// The name and text events that the expectations show at the start of output track 1.
const std::string kMarks =
    TrackBuilder().Name("Soft karaoke").Text(0, "@KMIDI KARAOKE FILE").Bytes();

// The lyric track opens with the name "Words", then "@LENGL", then each info text, all at delta 0.
std::string LyricHeader(std::vector<std::string> infos = {}) {
    TrackBuilder header;
    header.Name("Words").Text(0, "@LENGL");
    for (const auto& info : infos) header.Text(0, info);
    return header.Bytes();
}

// The conductor block and, below, the track the converter is expected to make from it.
const St3Block kConductor = St3Block().Tempo(0, 500000).TimeSignature(0, 4, 2);
const std::string kConductorTrack =
    TrackBuilder().Tempo(0, 500000).TimeSignature(0, 4, 2).EndOfTrack().Bytes();
// The track 1 that appears when no block supplies one: only the karaoke marks and the end of
// track.
const std::string kEmptyMarkedTrack = kMarks + TrackBuilder().EndOfTrack().Bytes();

// Default header, blocks in the order given, and version 1 key.
std::string V350(std::vector<St3Block> blocks, std::vector<std::string> lyrics = {"la"}) {
    fixtures::St3Song350 song;
    song.Blocks = std::move(blocks);
    song.Lyrics = std::move(lyrics);
    return fixtures::St3V350(song, St3Key(1));
}

// A 3.00 file from its plain parts; sizes below 0 declare the real size.
std::string V300(const std::string& records, const std::string& text, const std::string& midi,
                 int64_t recordsSize = -1, int64_t midiSize = -1) {
    // Records and MIDI bytes are packed separately with the version 0 key. Their declared unpacked
    // sizes default to the real sizes, so error cases can declare absurd sizes without changing
    // the data.
    const auto key = St3Key(0);
    const auto data = fixtures::St3V300Data(
        fixtures::St3Pack(records, key),
        static_cast<uint32_t>(recordsSize < 0 ? records.size() : recordsSize), text,
        fixtures::St3Pack(midi, key), static_cast<uint32_t>(midiSize < 0 ? midi.size() : midiSize));
    return fixtures::St3File("STAR DATA V3.00", fixtures::St3HeaderBlock({}), data);
}

// Wraps hand-made data with no packing, so truncation errors can be placed at exact offsets.
std::string V300Data(const std::string& data) {
    return fixtures::St3File("STAR DATA V3.00", fixtures::St3HeaderBlock({}), data);
}

// Format 1, division 120, one empty track: the smallest embedded MIDI file the 3.00 cases use.
const std::string kSmallMidi =
    fixtures::MidiFileWriter(1, 120).AddTrack(TrackBuilder().EndOfTrack()).Bytes();

}  // namespace

// Only the lengths (20 and 24) and the end bytes are pinned. That is enough to notice if the
// tables come from the wrong place.
TEST(St3Keys, TablesComeFromTheDataFile) {
    const auto v300 = St3Key(0);
    const auto v350 = St3Key(1);
    ASSERT_EQ(v300.size(), 20u);
    ASSERT_EQ(v350.size(), 24u);
    EXPECT_EQ(v300.front(), 0xEE);
    EXPECT_EQ(v300.back(), 0x2F);
    EXPECT_EQ(v350.front(), 0xCB);
    EXPECT_EQ(v350.back(), 0x08);
}

// The seeded generator keeps the noise the same on every run. The cases cover empty input, a
// single byte, repeats that invite back references, a long run, incompressible bytes and ordinary
// text, all under both keys.
TEST(St3Unpack, RoundTripsWhatTheWriterPacks) {
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    std::string song;
    for (int i = 0; i < 3000; ++i) song += "la " + std::to_string(i % 17);
    const std::string cases[] = {"",    "a", "abcabcabcabcabcabcabc", std::string(10000, 'x'),
                                 noise, song};
    for (int version = 0; version < 2; ++version)
        for (const auto& plain : cases) {
            const auto packed = fixtures::St3Pack(plain, St3Key(version));
            const auto unpacked = St3Unpack(Bytes(packed), St3Key(version), plain.size());
            EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), plain)
                << "version " << version << ", " << plain.size() << " bytes";
        }
}

// Hand-made streams (before the key) for the decoder's corners.
TEST(St3Unpack, EndsAndPadsAsTheFormatSays) {
    const auto key = St3Key(1);
    // Applies the key cyclically to the hand-written stream, so each case below is written as the
    // decoder sees it once the key is removed.
    const auto unpack = [&](std::string plainStream, std::size_t size) {
        for (std::size_t i = 0; i < plainStream.size(); ++i)
            plainStream[i] = static_cast<char>(plainStream[i] ^ key[i % key.size()]);
        const auto out = St3Unpack(Bytes(plainStream), key, size);
        return std::string(out.begin(), out.end());
    };
    // Two literals flagged, one present: the missing literal reads 0xFF; the next bit's
    // reference finds the input exhausted and decoding ends.
    EXPECT_EQ(unpack("\x03"
                     "A",
                     100),
              "A\xFF");
    // A reference into the untouched ring gives zeros; output beyond the declared size is dropped.
    EXPECT_EQ(unpack(std::string("\x00\x00\x0F", 3), 100), std::string(18, '\0'));
    // The same 18-byte reference with a declared size of 5 yields only 5 bytes.
    EXPECT_EQ(unpack(std::string("\x00\x00\x0F", 3), 5), std::string(5, '\0'));
    // A reference to ring position 4078 (where writing starts) repeats what was just written,
    // overlapping itself.
    EXPECT_EQ(unpack("\x03"
                     "ab\xEE\xF1",
                     100),
              "ababab");
    // A reference whose second byte is missing reads it as 0xFF: 18 bytes from ring 0xF00 + low.
    EXPECT_EQ(unpack(std::string("\x00\x10", 2), 100), std::string(18, '\0'));
}

// Header texts 0, 3 and 6 become "@TMar", "@T(ST3): Joao" and "@IAna", with the second written
// first. The block with notes and lyrics moves to track 2, and an empty marked track fills track
// 1.
TEST(St3Convert, Version350MakesAKaraokeFile) {
    fixtures::St3Song350 song;
    song.Header.Texts = {"Mar", "", "", "Joao", "", "", "Ana"};
    song.Division = 120;
    song.MelodyTrack = 1;
    song.Blocks.push_back(kConductor);
    song.Blocks.push_back(St3Block()
                              .Note(0, 96, 0, 60, 100)
                              .Lyric(0, 0, 3)
                              .Note(48, 96, 0, 62, 90)
                              .Lyric(0, 3, 5)
                              .LineEnd(80)
                              .Channel(0, 0xB0, 7, 100)
                              .Channel(0, 0xB0, 10, 64));
    song.Lyrics = {"", "Mar aberto"};
    const auto out = Convert(fixtures::St3V350(song, St3Key(1)));

    EXPECT_EQ(out.Format, 1);
    EXPECT_EQ(out.Division, 120);
    ASSERT_EQ(out.TrackCount, 3);
    EXPECT_EQ(out.Tracks[0], kConductorTrack);
    EXPECT_EQ(out.Tracks[1], kEmptyMarkedTrack);
    // The note-off of the first note (due at 96) falls between the events at 48 and 128; the
    // second controller shares the first one's status; the last note ends after the events.
    const std::string notes = TrackBuilder()
                                  .NoteOn(0, 0, 60, 100)
                                  .Text(0, "Mar")
                                  .NoteOn(48, 0, 62, 90)
                                  .Text(0, " aber")
                                  .NoteOn(48, 0, 60, 0)
                                  .Text(32, "/")
                                  .Controller(0, 0, 7, 100)
                                  .Running(0, 10, 64)
                                  .NoteOn(16, 0, 62, 0)
                                  .EndOfTrack()
                                  .Bytes();
    EXPECT_EQ(out.Tracks[2], LyricHeader({"@T(ST3): Joao", "@TMar", "@IAna"}) + notes);
    EXPECT_EQ(out.Result.Version, 1);
    EXPECT_EQ(out.Result.ConductorTrack, 0);
    EXPECT_EQ(out.Result.LyricTrack, 2);
    EXPECT_EQ(out.Result.MelodyTrack, 1);
}

// Each skipped code's data is consumed by its length, whether fixed (12, 18, 20) or a 16-bit
// length prefix (13, 14, 15, 19). The next event stays aligned and its delta becomes 10 + 5 = 15.
TEST(St3Convert, Version350EventTable) {
    // Each skipped event's delta is carried to the next event written.
    for (const auto& [code, data] :
         std::vector<std::pair<uint8_t, std::string>>{{12, "123456"},
                                                      {13, LittleEndian16(3) + "abc"},
                                                      {14, LittleEndian16(0)},
                                                      {15, LittleEndian16(1) + "z"},
                                                      {19, LittleEndian16(2) + "zz"},
                                                      {18, "1234"},
                                                      {20, "1"}}) {
        const auto out =
            Convert(V350({St3Block().Event(10, 0, code, data).Tempo(5, 500000), St3Block()}));
        EXPECT_EQ(out.Tracks[0], TrackBuilder().Tempo(15, 500000).EndOfTrack().Bytes())
            << "code " << int(code);
    }

    // The 250-character lyric meta is cut to 200 bytes in the output.
    const std::string longText(250, 'k');
    const auto out = Convert(V350({St3Block()
                                       .KeySignature(0, -2, 1)
                                       .Channel(0, 0xC3, 5)
                                       .Channel(0, 0xD3, 40)
                                       .Channel(0, 0xE3, 0, 64)
                                       .Channel(0, 0xA3, 60, 20)
                                       .Meta(0, 65, "@KMIDI KARAOKE FILE")
                                       .Meta(0, 67, "Piano")
                                       .Meta(0, 69, longText)
                                       .Tempo(7, 600000),
                                   St3Block()}));
    // Key signature -2 is written as byte FE. Program and channel pressure take one data byte,
    // while pitch bend and poly pressure take two. Codes 65, 67 and 69 become a text, a track name
    // and a lyric meta.
    EXPECT_EQ(out.Tracks[0], TrackBuilder()
                                 .Meta(0, 0x59, "\xFE\x01")
                                 .Program(0, 3, 5)
                                 .Message(0, 0xD3, 40)
                                 .Message(0, 0xE3, 0, 64)
                                 .Message(0, 0xA3, 60, 20)
                                 .Text(0, "@KMIDI KARAOKE FILE")
                                 .Name("Piano")
                                 .Lyric(0, longText.substr(0, 200))
                                 .Tempo(7, 600000)
                                 .EndOfTrack()
                                 .Bytes());
    // KmidiTrack is 0 because the "@KMIDI KARAOKE FILE" text sits in track 0.
    EXPECT_EQ(out.Result.KmidiTrack, 0);
}

// Deltas are written as MIDI variable-length numbers: 128 gives 81 00, and 0x0FFFFFFF, the largest
// 28-bit value, gives FF FF FF 7F. The byte after the number must be the FF of the tempo meta.
TEST(St3Convert, DeltasAreVariableLengthNumbers) {
    for (const auto& [delta, bytes] :
         std::vector<std::pair<uint32_t, std::string>>{{0, std::string(1, '\0')},
                                                       {127, "\x7F"},
                                                       {128, std::string("\x81\x00", 2)},
                                                       {0x0FFFFFFF, "\xFF\xFF\xFF\x7F"}}) {
        const auto out = Convert(V350({St3Block().Tempo(delta, 500000), St3Block()}));
        EXPECT_EQ(out.Tracks[0].substr(0, bytes.size() + 1), bytes + "\xFF") << delta;
    }
}

// Only header text 3 is set, so only its "@T(ST3): " line appears. The second lyric takes offset
// 2, length 2 of "Oi tchau", which is " t".
TEST(St3Convert, LyricTrackHeaderTakesOnlyTheTextsThatExist) {
    fixtures::St3Song350 song;
    song.Header.Texts[3] = "Rita";
    song.Blocks = {kConductor, St3Block().Lyric(0, 0, 2).Lyric(10, 2, 2)};
    song.Lyrics = {"Oi tchau"};
    const auto out = Convert(fixtures::St3V350(song, St3Key(1)));
    const std::string info = "@T(ST3): Rita";
    // Pins the info text at 13 bytes, so a change in its prefix shows up here.
    EXPECT_EQ(info.size(), 13u);
    EXPECT_EQ(out.Tracks[2], LyricHeader({info}) +
                                 TrackBuilder().Text(0, "Oi").Text(10, " t").EndOfTrack().Bytes());
}

TEST(St3Convert, LyricTextsOutsideTheTextBlockComeOutEmpty) {
    const auto lyricTrack = [](std::vector<std::string> lyrics, bool withChunk) {
        fixtures::St3Song350 song;
        song.Blocks = {kConductor, St3Block().Lyric(0, 3, 10).Lyric(0, 90, 2)};
        song.Lyrics = std::move(lyrics);
        song.WithLyrics = withChunk;
        return Convert(fixtures::St3V350(song, St3Key(1))).Tracks[2];
    };
    // Offset 3, length 10 of "abcdef" is clipped to "def", and offset 90 lies past the text and
    // gives an empty lyric. Without a LYRICS chunk every lyric is empty, but the events are still
    // written.
    EXPECT_EQ(lyricTrack({"abcdef"}, true),
              LyricHeader() + TrackBuilder().Text(0, "def").Text(0, "").EndOfTrack().Bytes());
    EXPECT_EQ(lyricTrack({}, false),
              LyricHeader() + TrackBuilder().Text(0, "").Text(0, "").EndOfTrack().Bytes());
}

// The conductor goes to track 0 and the lyrics to track 2 wherever their blocks stand, and the
// indices follow the tracks that move.
TEST(St3Convert, ConductorAndLyricTracksMoveIntoPlace) {
    const St3Block lyrics = St3Block().Lyric(0, 0, 2);
    const St3Block music = St3Block().Note(0, 10, 1, 50, 90);
    const auto lyricTrack = LyricHeader() + TrackBuilder().Text(0, "la").EndOfTrack().Bytes();
    const auto musicTrack =
        TrackBuilder().NoteOn(0, 1, 50, 90).Running(10, 50, 0).EndOfTrack().Bytes();

    // Lyrics, conductor, music comes out as conductor, music and lyrics. The marks go onto the
    // music block now at track 1.
    auto out = Convert(V350({lyrics, kConductor, music}));
    EXPECT_EQ(out.Tracks,
              (std::vector<std::string>{kConductorTrack, kMarks + musicTrack, lyricTrack}));
    EXPECT_EQ(out.Result.ConductorTrack, 0);
    EXPECT_EQ(out.Result.LyricTrack, 2);

    // Music, lyrics, music, conductor: the conductor is pulled to 0 and the first music block
    // takes 1 with the marks. The lyrics stay at 2 and the last music block is untouched at 3.
    out = Convert(V350({music, lyrics, music, kConductor}));
    EXPECT_EQ(out.Tracks, (std::vector<std::string>{kConductorTrack, kMarks + musicTrack,
                                                    lyricTrack, musicTrack}));

    // Lyrics sharing the conductor's block stay at 0, where the tempo map is read from.
    out = Convert(
        V350({music, St3Block().Tempo(0, 500000).TimeSignature(0, 4, 2).Lyric(0, 0, 2), music}));
    EXPECT_EQ(out.Result.ConductorTrack, 0);
    EXPECT_EQ(out.Result.LyricTrack, 0);
    // Offset 4 is right after delta 00, FF 03 and the length byte, so the name "Words" is the
    // first event of track 0.
    EXPECT_EQ(out.Tracks[0].find("Words"), 4u);

    // Without a conductor block the lyric track still lands at 2.
    out = Convert(V350({lyrics, music, music}));
    EXPECT_EQ(out.Tracks[2], lyricTrack);
    EXPECT_EQ(out.Result.ConductorTrack, -1);
}

TEST(St3Convert, FileVariantsConvertAlike) {
    fixtures::St3Song350 song;
    song.Blocks = {kConductor, St3Block().Note(0, 10, 0, 60, 100).Lyric(0, 0, 2)};
    song.Lyrics = {"oi"};
    // Each variant below must produce exactly these bytes.
    const auto expected = Convert(fixtures::St3V350(song, St3Key(1))).Midi;

    auto plain = song;
    plain.Header.Plain = true;
    EXPECT_EQ(Convert(fixtures::St3V350(plain, St3Key(1))).Midi, expected) << "unpacked events";

    auto lower = fixtures::St3V350(song, St3Key(1));
    // The first 15 bytes are the signature, replaced by its lower-case form.
    lower.replace(0, 15, "star data v3.50");
    for (const char* tag : {"CEVENT", "LYRICS"}) {
        const auto at = lower.find(tag);
        // Lowers the six letters of each chunk tag in place.
        for (std::size_t i = 0; i < 6; ++i)
            lower[at + i] = static_cast<char>(std::tolower(lower[at + i]));
    }
    EXPECT_EQ(Convert(lower).Midi, expected) << "letter case";

    // LYRICS before CEVENT, an unknown chunk, a skipped block, and a last chunk longer than
    // the file (cut at the end).
    const auto events = fixtures::St3Chunk(
        "CEVENT",
        fixtures::St3CeventPayload(96, 2, -1, fixtures::St3EventData(song.Blocks), St3Key(1)));
    auto lyricsChunk = fixtures::St3Chunk("LYRICS", fixtures::St3LyricsPayload({"oi"}));
    auto lastLyrics = lyricsChunk;
    // The chunk's leading 4-byte length is set to 5000, far past the end of the file. The
    // converter must cut it at the end and still read the lyrics.
    lastLyrics.replace(0, 4, LittleEndian32(5000));
    const auto header = fixtures::St3HeaderBlock({});
    EXPECT_EQ(Convert(fixtures::St3File("STAR DATA V3.50", header,
                                        lyricsChunk + fixtures::St3Chunk("EXTRAS", "??") + events,
                                        "skipped"))
                  .Midi,
              expected);
    EXPECT_EQ(Convert(fixtures::St3File("STAR DATA V3.50", header, events + lastLyrics)).Midi,
              expected);
}

// Header text 0 becomes "@TParabens". The embedded MIDI tracks are copied, with the marks added to
// track 1.
TEST(St3Convert, Version300MakesAKaraokeFile) {
    fixtures::St3Song300 song;
    song.Header.Size = 256;
    song.Header.MelodyByte = 1;
    song.Header.Texts[0] = "Parabens";
    song.Midi = fixtures::MidiFileWriter(1, 120)
                    .AddTrack(TrackBuilder().Tempo(0, 600000).EndOfTrack())
                    .AddTrack(TrackBuilder().Name("Melodia").NoteOn(0, 0, 60, 90).EndOfTrack(10))
                    .Bytes();
    // Syllable times are absolute 16-bit ticks. Worked deltas: the pending break at 320 is written
    // before "ti", so "ti" gets 65500 - 320 = 65180. The wrap to 20 gives 65536 - 65500 + 20 = 56.
    song.Syllables = {{100, "Pa"},   {200, "", 17},
                      {250, "ra"},                   // the break at 200 comes before "ra"
                      {300, "", 17}, {320, "", 17},  // a second break writes the first
                      {310, "x", 5},                 // another kind is skipped
                      {65500, "ti"}, {20, "co"},     // the time wrapped: 56 ticks
                      {10, "da"},                    // a small step back: delta 0
                      {500, "", 17}};                // a break still pending is dropped
    const auto out = Convert(fixtures::St3V300(song, St3Key(0)));

    EXPECT_EQ(out.Division, 120);
    ASSERT_EQ(out.TrackCount, 3);
    EXPECT_EQ(out.Tracks[0], TrackBuilder().Tempo(0, 600000).EndOfTrack().Bytes());
    EXPECT_EQ(out.Tracks[1],
              kMarks + TrackBuilder().Name("Melodia").NoteOn(0, 0, 60, 90).EndOfTrack(10).Bytes());
    EXPECT_EQ(out.Tracks[2], LyricHeader({"@TParabens"}) + TrackBuilder()
                                                               .Text(100, "Pa")
                                                               .Text(100, "/")
                                                               .Text(50, "ra")
                                                               .Text(50, "/")
                                                               .Text(20, "/")
                                                               .Text(65180, "ti")
                                                               .Text(56, "co")
                                                               .Text(0, "da")
                                                               .EndOfTrack()
                                                               .Bytes());
    EXPECT_EQ(out.Result.Version, 0);
    EXPECT_EQ(out.Result.MelodyTrack, 1);
    EXPECT_EQ(out.Result.LyricTrack, 2);
}

TEST(St3Convert, Version300TrackLayoutAndMelody) {
    // Each embedded track carries a text event with its own index, so the output shows where every
    // input track landed.
    const auto file = [](int midiTracks, uint32_t headerSize, int melody) {
        fixtures::MidiFileWriter midi(1, 96);
        for (int i = 0; i < midiTracks; ++i)
            midi.AddTrack(TrackBuilder().Text(0, std::to_string(i)).EndOfTrack());
        fixtures::St3Song300 song;
        song.Header.Size = headerSize;
        song.Header.MelodyByte = melody;
        song.Midi = midi.Bytes();
        song.Syllables = {{0, "a"}};
        return Convert(fixtures::St3V300(song, St3Key(0)));
    };
    // One MIDI track: an empty track 1 is put in; four: the lyrics move in at 2.
    auto out = file(1, 256, 0);
    ASSERT_EQ(out.TrackCount, 3);
    EXPECT_EQ(out.Tracks[1], kEmptyMarkedTrack);
    EXPECT_EQ(out.Result.LyricTrack, 2);
    EXPECT_EQ(out.Result.MelodyTrack, 0);
    out = file(4, 256, 3);
    ASSERT_EQ(out.TrackCount, 5);
    EXPECT_NE(out.Tracks[2].find("Words"), std::string::npos);
    // Bytes 01 01 '3' are the text meta of input track 3, now at output track 4 because the lyrics
    // were inserted at 2.
    EXPECT_NE(out.Tracks[4].find("\x01\x01"
                                 "3"),
              std::string::npos);
    EXPECT_EQ(out.Result.MelodyTrack, 3);
    // The melody is reported only below TrackCount - 1, and only from a header that holds it.
    EXPECT_EQ(file(4, 256, 4).Result.MelodyTrack, -1);
    EXPECT_EQ(file(4, 244, 1).Result.MelodyTrack, -1);
    EXPECT_EQ(file(4, 100, 1).Result.MelodyTrack, -1);
}

TEST(St3Convert, LimitsOfNotesAndTracks) {
    // 400 notes of 1000 ticks all start at once and are still accepted. One more overlapping note
    // raises the max notes error.
    St3Block chord;
    for (int i = 0; i < 400; ++i) chord.Note(0, 1000, 0, static_cast<uint8_t>(i % 128), 90);
    EXPECT_EQ(Convert(V350({kConductor, chord})).TrackCount, 3);
    EXPECT_EQ(ErrorOf(V350({kConductor, chord.Note(0, 1000, 0, 1, 90)})),
              "Error ST3-1: Max notes exceeded");

    // 40 empty blocks convert to 40 tracks, and a 41st block is refused.
    std::vector<St3Block> blocks(40, St3Block());
    EXPECT_EQ(Convert(V350(blocks)).TrackCount, 40);
    blocks.emplace_back();
    EXPECT_EQ(ErrorOf(V350(blocks)), "ERROR: There are more than 40 tracks");
}

TEST(St3Convert, ErrorsOfVersion350) {
    const auto header = fixtures::St3HeaderBlock({});
    const auto file = [&](const std::string& data) {
        return fixtures::St3File("STAR DATA V3.50", header, data);
    };
    const auto cevent = [](const std::string& payload) {
        return fixtures::St3Chunk("CEVENT", payload);
    };
    const auto packedEvents = [](const std::string& events, uint16_t blocks) {
        return fixtures::St3CeventPayload(96, blocks, 0, events, St3Key(1));
    };
    const std::string good = fixtures::St3EventData({kConductor, St3Block()});
    // This event header declares length 10, below the minimum of 14.
    const std::string badHeaderLength = LittleEndian16(10) + LittleEndian16(96) +
                                        LittleEndian16(1) + std::string(4, '\0') +
                                        LittleEndian32(0) + "  ";
    // Each case is the smallest input that reaches one check, ordered roughly as the converter
    // reads a 3.50 file: signature, header block, skipped block, chunks, event header, unpacking,
    // blocks, events and lyric texts.
    const struct {
        const char* name;
        std::string file;
        std::string error;
    } cases[] = {
        {"other signature", fixtures::St3File("STAR DATA V3.10", header, ""),
         "Error ST3-12: Unknown format"},
        {"shorter than a signature", "STAR ", "Error ST3-12: Unknown format"},
        {"no header length", "STAR DATA V3.50\x1A",
         "Error ST3: ST3 file truncated in the header block"},
        {"header beyond the file", "STAR DATA V3.50\x1A" + LittleEndian32(1000) + "abc",
         "Error ST3: ST3 file truncated in the header block"},
        {"skipped block beyond the file",
         "STAR DATA V3.50\x1A" + LittleEndian32(0) + LittleEndian32(50) + "ab",
         "Error ST3: ST3 file truncated in the skipped block"},
        {"chunk shorter than its tag", file(LittleEndian32(5) + "CEVENT    "),
         "Error ST3: ST3 file truncated in a chunk"},
        {"event header cut", file(cevent("\x20\x00\x60\x00")),
         "Error ST3: ST3 file truncated in the event header"},
        {"event header length below 14", file(cevent(badHeaderLength)),
         "Error ST3: ST3 file error (event header length)"},
        {"no events", file(""), "Error ST3-2: Invalid track count"},
        {"one block", V350({kConductor}), "Error ST3-2: Invalid track count"},
        {"absurd unpacked size",
         file(cevent(fixtures::St3CeventPayload(96, 2, 0, good, St3Key(1), {}, 0x7FFFFFFF))),
         "Error ST3-4: Insufficient memory"},
        {"block table beyond the data", file(cevent(packedEvents(good, 300))),
         "Error ST3: ST3 file truncated in the event data"},
        {"block beyond the data",
         file(cevent(packedEvents(LittleEndian32(0) + LittleEndian32(99) + "x", 1))),
         "Error ST3: ST3 file truncated in the event data"},
        {"event cut short", V350({St3Block().Raw(std::string("\x00\x00\x02\x20", 4)), St3Block()}),
         "Error ST3: ST3 file truncated in the event data"},
        {"lyric entry beyond the chunk",
         file(cevent(packedEvents(good, 2)) +
              fixtures::St3Chunk(
                  "LYRICS", std::string(4, '\0') + LittleEndian32(0) + LittleEndian32(80) + "abc")),
         "Error ST3: ST3 file truncated in the lyric texts"},
        {"note-off status", V350({St3Block().Channel(0, 0x80, 60, 0), St3Block()}),
         "Error ST3-24(80): ST3 file error"},
        {"system status", V350({St3Block().Channel(0, 0xF5, 1, 1), St3Block()}),
         "Error ST3-24(F0): ST3 file error"},
        {"data byte as status", V350({St3Block().Channel(0, 0x45, 1, 1), St3Block()}),
         "Error ST3-24(40): ST3 file error"},
        {"code 4", V350({St3Block().Event(0, 0, 4, "1234"), St3Block()}),
         "Error ST3-25: ST3 file error"},
        {"code 72", V350({St3Block().Meta(0, 72, "x"), St3Block()}),
         "Error ST3-25: ST3 file error"},
        {"delta beyond 28 bits",
         V350({St3Block().Event(0x0FFFFFFF, 0, 20, "1").Tempo(1, 500000), St3Block()}),
         "Error ST3-14: Invalid timing in the ST3 file"},
    };
    // The expected text shows the status with its low nibble cleared: 0x80 as 80, 0xF5 as F0, 0x45
    // as 40.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.file), c.error) << c.name;
}

TEST(St3Convert, ErrorsOfVersion300) {
    // One 11-byte syllable record. Appending 3 bytes later leaves a partial record.
    const std::string record = LittleEndian16(0) + std::string(2, '\0') + LittleEndian16(0) +
                               LittleEndian16(1) + std::string(2, '\0') + "\x10";
    const std::string block1 = LittleEndian32(4 + 2) + LittleEndian32(0) + "xy";
    const std::string withText = block1 + LittleEndian32(1) + "a";
    // Builds an MThd header with a chosen length and track count in front of the given tracks, so
    // header and chunk errors can be set one at a time.
    const auto midiWith = [](const std::string& tracks, uint16_t count = 1, uint32_t length = 6) {
        return "MThd" + fixtures::BigEndian32(length) + fixtures::BigEndian16(1) +
               fixtures::BigEndian16(count) + fixtures::BigEndian16(96) + tracks;
    };
    const std::string eot = fixtures::Chunk("MTrk", TrackBuilder().EndOfTrack().Bytes());
    // The numbered errors 5 to 11 follow the 3.00 blocks in file order: records, text, then the
    // MIDI block. The later ones come from checks on the embedded MIDI file.
    const struct {
        const char* name;
        std::string file;
        std::string error;
    } cases[] = {
        {"no data", V300Data("1234567"), "Error ST3-5: ST3 file truncated"},
        {"block 1 beyond the file", V300Data(LittleEndian32(104) + LittleEndian32(9) + "abc"),
         "Error ST3-6: ST3 file truncated"},
        {"no text length", V300Data(block1 + "abc"), "Error ST3-9: ST3 file truncated"},
        {"text beyond the file", V300Data(block1 + LittleEndian32(50) + "abc"),
         "Error ST3-10: ST3 file truncated"},
        {"block 3 header cut", V300Data(withText + "12345678"), "Error ST3-11: ST3 file truncated"},
        {"block 3 beyond the file",
         V300Data(withText + LittleEndian32(105) + '\0' + LittleEndian32(9) + "abc"),
         "Error ST3: ST3 file truncated in the MIDI block"},
        {"absurd block 1 size", V300(record, "a", kSmallMidi, 0x7FFFFFFF),
         "Error ST3-7: Insufficient memory"},
        {"absurd block 3 size", V300(record, "a", kSmallMidi, -1, 0x7FFFFFFF),
         "Error ST3-8: Insufficient memory"},
        {"MIDI file too short", V300(record, "a", std::string("MThd\0\0\0\6", 8)),
         "Error ST3-17: ST3 file error"},
        {"MIDI file without MThd", V300(record, "a", "RIFF" + kSmallMidi.substr(4)),
         "Error ST3-18: ST3 file error"},
        {"MIDI header length 5", V300(record, "a", midiWith(eot, 1, 5)),
         "Error ST3-15: ST3 file error"},
        {"fewer tracks than announced", V300(record, "a", midiWith(eot, 2)),
         "Error ST3-21: ST3 file error"},
        {"MIDI header longer than the file", V300(record, "a", midiWith(eot, 1, 900)),
         "Error ST3-21: ST3 file error"},
        {"chunk other than MTrk", V300(record, "a", midiWith(fixtures::Chunk("XTrk", ""))),
         "Error ST3-22: ST3 file error"},
        {"track beyond the MIDI file",
         V300(record, "a", midiWith("MTrk" + fixtures::BigEndian32(90))),
         "Error ST3: ST3 file truncated in a MIDI track"},
        {"partial syllable record", V300(record + "abc", "a", kSmallMidi),
         "Error ST3-23: ST3 file error"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.file), c.error) << c.name;
    // The unchanged parts convert to 3 tracks, so each case above fails only because of its own
    // change.
    EXPECT_EQ(Convert(V300(record, "a", kSmallMidi)).TrackCount, 3);
}

// Reads the output back with the project's MIDI reader, so the bytes must make a file it accepts,
// not only one that matches TrackBuilder.
TEST(St3Convert, ConvertedSongReadsAsMidi) {
    fixtures::St3Song350 song;
    song.MelodyTrack = 1;
    song.Blocks = {kConductor, St3Block().Note(0, 96, 0, 60, 100).Lyric(0, 0, 2).LineEnd(96),
                   St3Block().Note(0, 192, 1, 48, 80)};
    song.Lyrics = {"la"};
    std::vector<uint8_t> bytes;
    ConvertSt3Data(Bytes(fixtures::St3V350(song, St3Key(1))), bytes);

    TMidiData data;
    TMemoryStream stream(std::move(bytes));
    data.ReadHeader(stream);
    data.ReadTracks(stream);
    ASSERT_EQ(data.TrackCount(), 3);
    EXPECT_EQ(data.PPQN(), 96);
    // The three events of track 0 are the tempo, the time signature and the end of track.
    EXPECT_EQ(data.Track(0)->EventCount(), 3);
    EXPECT_EQ(data.Track(1)->TrackName(), "Soft karaoke");
    EXPECT_EQ(data.Track(2)->TrackName(), "Words");
    // The first note ends at tick 96 and is read back as status 0x90 with velocity 0, not as a
    // 0x80 note-off.
    const auto* offNote = data.Track(2)->EventAt(data.Track(2)->EventCount() - 3);
    EXPECT_EQ(offNote->Time, 96);
    EXPECT_EQ(offNote->Status, 0x90);
    EXPECT_EQ(offNote->Data2(), 0);
    // The channel 1 note lasts 192 ticks, so the last event of track 1 is at tick 192.
    EXPECT_EQ(data.Track(1)->EventAt(data.Track(1)->EventCount() - 1)->Time, 192);
}

TEST(St3Convert, ConvertsAFileByName) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "st3_by_name";
    std::filesystem::create_directories(folder);
    const auto path = (folder / "song.st3").string();
    fixtures::WriteFile(path, V350({kConductor, St3Block().Lyric(0, 0, 2)}, {"oi"}));

    std::vector<uint8_t> stream;
    // 99 shows that the call overwrites the value. The song names no melody track, so -1 comes
    // back.
    int melody = 99;
    ConvertSt3(path, stream, melody);
    EXPECT_EQ(melody, -1);
    EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), "MThd");
    EXPECT_THROW(ConvertSt3((folder / "missing.st3").string(), stream, melody), ESt3);
    // Both a missing file and a folder must raise ESt3, not some other exception type.
    EXPECT_THROW(ConvertSt3(folder.string(), stream, melody), ESt3);  // a folder
    std::filesystem::remove_all(folder);
}
