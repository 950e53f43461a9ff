// The seed corpus of the STAR converter's fuzzer (tests/fuzz/corpus/st3/) is written by our
// fixture writer. This test keeps the committed seeds equal to what the writer makes now, and
// rewrites them when VOCALIO_UPDATE_ST3_SEEDS=1 is set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "karaoke/ST3.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/St3Writer.h"

using fixtures::St3Block;

namespace {

// Tempo, time signature and key signature all at tick 0, so the converter has a conductor block to
// move to track 0.
St3Block Conductor() {
    return St3Block().Tempo(0, 500000).TimeSignature(0, 3, 2).KeySignature(0, 1, 0);
}

// The melody block reaches many branches of the event table. It has a name meta, program and
// controller events, notes with lyrics and skipped codes 12, 13, 18 and 20. It also has a line
// end, pitch bend, channel pressure and polyphonic pressure. A fuzzer that starts from this seed
// therefore begins inside most of the event decoder.
St3Block Melody() {
    return St3Block()
        .Meta(0, 67, "Melodia")
        .Channel(0, 0xC0, 73)
        .Channel(0, 0xB0, 7, 100)
        .Note(0, 90, 0, 64, 100)
        .Lyric(0, 0, 3)
        .Note(96, 90, 0, 65, 100)
        .Lyric(0, 3, 3)
        .Event(10, 0, 12, "123456")
        .Event(0, 0, 13, std::string("\x02\x00xy", 4))
        .LineEnd(86)
        .Note(0, 200, 0, 67, 100)
        .Channel(40, 0xE0, 0, 70)
        .Channel(0, 0xD0, 30)
        .Channel(0, 0xA0, 67, 20)
        .Lyric(0, 6, 4)
        .Event(0, 0, 18, "1234")
        .Event(0, 0, 20, "1");
}

// The first note is at delta 0 and the next eleven are 48 ticks apart, rising from key 48 on
// channel 1. The two text metas put a karaoke mark on a block other than the conductor.
St3Block Accompaniment() {
    St3Block block;
    block.Meta(0, 65, "@KMIDI KARAOKE FILE").Meta(0, 66, "(c) Vocalio");
    for (int i = 0; i < 12; ++i) block.Note(i ? 48 : 0, 60, 1, static_cast<uint8_t>(48 + i), 80);
    return block;
}

// plain selects the unpacked form of the event data, so the corpus holds both the packed and the
// unpacked 3.50 layout of the same song.
fixtures::St3Song350 Song350(bool plain) {
    fixtures::St3Song350 song;
    song.Header.Texts = {"Ciranda", "", "", "Tradicional", "", "", "Vocalio"};
    song.Header.Plain = plain;
    song.MelodyTrack = 1;
    song.Blocks = {Conductor(), Melody(), Accompaniment()};
    song.Lyrics = {"", "Ci-ran-da "};
    return song;
}

// Builds a 3.00 song whose embedded MIDI file has a tempo track plus midiTracks - 1 note tracks.
// Each note track plays a note on channel i and ends it with a running-status note-on of velocity
// 0 after 96 ticks. The syllables include kind 17 breaks, a kind 3 entry that is skipped, and a
// time that wraps from 65500 to 20.
fixtures::St3Song300 Song300(int midiTracks) {
    fixtures::MidiFileWriter midi(1, 96);
    midi.AddTrack(fixtures::TrackBuilder().Tempo(0, 600000).EndOfTrack());
    for (int i = 1; i < midiTracks; ++i)
        midi.AddTrack(fixtures::TrackBuilder()
                          .Name("Canal")
                          .NoteOn(0, static_cast<uint8_t>(i), 60, 90)
                          .Running(96, 60, 0)
                          .EndOfTrack());
    fixtures::St3Song300 song;
    // A header of 256 bytes is large enough to hold the melody byte. The layout test shows that
    // smaller headers report no melody.
    song.Header.Size = 256;
    song.Header.MelodyByte = 1;
    song.Header.Texts = {"Marcha", "", "", "Povo", "", "", "Coro"};
    song.Midi = midi.Bytes();
    song.Syllables = {{0, "Mar"},    {96, "cha "}, {150, "", 17}, {192, "so"},
                      {65500, "la"}, {20, "da"},   {30, "x", 3},  {60, "", 17}};
    return song;
}

// A std::map keeps the seeds in name order, so the test visits them and reports failures in a
// fixed order.
std::map<std::string, std::string> Seeds() {
    std::map<std::string, std::string> seeds;
    seeds["v350-packed.st3"] = fixtures::St3V350(Song350(false), St3Key(1));
    seeds["v350-plain.st3"] = fixtures::St3V350(Song350(true), St3Key(1));
    const auto song = Song350(true);
    // This seed is built from its parts: lower-case signature, LYRICS before CEVENT, an unknown
    // OTHERS chunk and a trailing skipped block. The event payload is given an empty key argument.
    seeds["v350-chunks.st3"] = fixtures::St3File(
        "star data v3.50", fixtures::St3HeaderBlock(song.Header),
        fixtures::St3Chunk("LYRICS", fixtures::St3LyricsPayload(song.Lyrics)) +
            fixtures::St3Chunk("OTHERS", "??") +
            fixtures::St3Chunk("CEVENT", fixtures::St3CeventPayload(
                                             120, 3, 2, fixtures::St3EventData(song.Blocks), {})),
        "skip");
    seeds["v300-three-tracks.st3"] = fixtures::St3V300(Song300(3), St3Key(0));
    seeds["v300-one-track.st3"] = fixtures::St3V300(Song300(1), St3Key(0));
    return seeds;
}

// VOCALIO_SOURCE_DIR points the test at the source tree. Without it the corpus path is taken
// relative to the working directory.
std::filesystem::path CorpusFolder() {
    const char* source = std::getenv("VOCALIO_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/fuzz/corpus/st3";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// Each seed must first convert without throwing, so a committed seed never stops being valid
// input. When updating, the bytes are written before the comparison so it passes. Otherwise a
// missing seed reads as empty and fails with a hint on how to rewrite it.
TEST(St3Seeds, CorpusIsWhatTheWriterMakes) {
    const auto folder = CorpusFolder();
    const char* update = std::getenv("VOCALIO_UPDATE_ST3_SEEDS");
    for (const auto& [name, bytes] : Seeds()) {
        std::vector<uint8_t> midi;
        EXPECT_NO_THROW(
            ConvertSt3Data({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, midi))
            << name;
        // Only the exact value "1" rewrites the corpus; any other value leaves the files alone.
        if (update && std::string(update) == "1") {
            std::filesystem::create_directories(folder);
            fixtures::WriteFile((folder / name).string(), bytes);
        }
        EXPECT_EQ(ReadFile(folder / name), bytes)
            << name << " (VOCALIO_UPDATE_ST3_SEEDS=1 rewrites it)";
    }
}
