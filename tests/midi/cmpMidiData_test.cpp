/*
 * Tests TMidiData's loading of standard and RIFF MIDI files, its header fields and its track list,
 * plus the RIFF chunk ID rule. The fixture writes the test bytes into a temporary folder and loads
 * them by setting a file name and then switching the song active. Any exception from activation
 * comes back as its message text, so each failure case is checked by the text it raises. After
 * both successful and failed loads, the song must fall back to the defaults that ExpectEmpty
 * checks, while keeping the file name it was given.
 */
#include "midi/cmpMidiData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "midi/cmpRiffStream.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/TempFolder.h"

using fixtures::MidiFileWriter;
using fixtures::TrackBuilder;

namespace {

class MidiData : public ::testing::Test {
  protected:
    // Writes the bytes under the temp folder and returns the full path, which the tests later
    // compare with FileName().
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        fixtures::WriteFile(path, bytes);
        return path;
    }

    // Loads the bytes as a file of the given name; returns the exception message or "".
    std::string Load(const std::string& name, const std::string& bytes) {
        // Deactivates first so that the following SetActive(true) actually reloads from the new
        // file name, even when the song is already active.
        song_.SetActive(false);
        song_.SetFileName(Write(name, bytes));
        try {
            song_.SetActive(true);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // Builds a three-event track: tempo 500000, time signature 4/2 and end of track, all at delta
    // 0.
    static TrackBuilder Conductor() {
        return TrackBuilder().Tempo(0, 500000).TimeSignature(0, 4, 2).EndOfTrack(0);
    }
    // Builds a track named "Melodia" on channel 2 with program 73 and one note. Tests use it to
    // check name, channel and first-program detection.
    static TrackBuilder Melody() {
        return TrackBuilder()
            .Name("Melodia")
            .Program(0, 2, 73)
            .NoteOn(0, 2, 67, 90)
            .NoteOff(96, 2, 67)
            .EndOfTrack(0);
    }

    // These are the values of a fresh or deactivated song: format 1, PPQN 180, no tracks and no
    // header extra bytes.
    void ExpectEmpty() {
        EXPECT_FALSE(song_.Active());
        EXPECT_EQ(song_.TrackCount(), 0);
        EXPECT_EQ(song_.Format(), 1);
        EXPECT_EQ(song_.PPQN(), 180);
        EXPECT_EQ(song_.HeaderTrackCount(), 0);
        EXPECT_TRUE(song_.HeaderExtra().empty());
    }

    // Temp must be declared before dir_, because dir_ is initialised from Temp.Path() and members
    // are built in declaration order.
    const TTempFolder Temp{"vocalio-mididata"};
    const std::filesystem::path dir_ = Temp.Path();
    TMidiData song_;
};

}  // namespace

TEST_F(MidiData, StartsEmptyWithDefaults) {
    ExpectEmpty();
}

TEST_F(MidiData, LoadsAStandardMidiFile) {
    const std::string bytes =
        MidiFileWriter(1, 96).AddTrack(Conductor()).AddTrack(Melody()).Bytes();
    ASSERT_EQ(Load("song.kar", bytes), "");
    EXPECT_TRUE(song_.Active());
    EXPECT_FALSE(song_.IsRiff());
    EXPECT_EQ(song_.Format(), 1);
    EXPECT_EQ(song_.PPQN(), 96);
    EXPECT_EQ(song_.HeaderTrackCount(), 2);
    ASSERT_EQ(song_.TrackCount(), 2);
    // Three events, matching the tempo, time signature and end of track from Conductor().
    EXPECT_EQ(song_.Track(0)->EventCount(), 3);
    EXPECT_EQ(song_.Track(1)->TrackName(), "Melodia");
    EXPECT_EQ(song_.Track(1)->Channel(), 2);
    EXPECT_EQ(song_.Track(1)->FirstProgram(), 73);
    // Indices outside 0..TrackCount()-1 give nullptr rather than throwing, at both ends.
    EXPECT_EQ(song_.Track(2), nullptr);
    EXPECT_EQ(song_.Track(-1), nullptr);
    EXPECT_EQ(song_.FileName(), (dir_ / "song.kar").string());

    // Deactivating clears the song back to defaults but keeps FileName().
    song_.SetActive(false);
    ExpectEmpty();
    EXPECT_EQ(song_.FileName(), (dir_ / "song.kar").string());
}

// The header announces one track, so only the first MTrk is read. The Conductor track after the
// XFIH chunk never appears, and header bytes past the standard six are kept as HeaderExtra.
TEST_F(MidiData, HeaderExtraBytesAreKeptAndExtraChunksIgnored) {
    const std::string bytes = MidiFileWriter(0, 120)
                                  .HeaderExtra("\x01\x02\x03\x04")
                                  .AddTrack(Melody())
                                  .AddChunk("XFIH", "ignored")
                                  .AddTrack(Conductor())
                                  .HeaderTrackCount(1)
                                  .Bytes();
    ASSERT_EQ(Load("song.mid", bytes), "");
    EXPECT_EQ(song_.HeaderExtra(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(song_.Format(), 0);
    ASSERT_EQ(song_.TrackCount(), 1);
    EXPECT_EQ(song_.Track(0)->TrackName(), "Melodia");
}

TEST_F(MidiData, SmpteDivisionIsTakenAsTicks) {
    // 0xE728 has the high bit set, which is the SMPTE form, yet PPQN returns the raw value
    // unchanged.
    ASSERT_EQ(Load("smpte.mid", MidiFileWriter(1, 0xE728).AddTrack(Conductor()).Bytes()), "");
    EXPECT_EQ(song_.PPQN(), 0xE728);
}

TEST_F(MidiData, RiffMidiIsReadAndRenamedToMid) {
    const std::string smf = MidiFileWriter(1, 96).AddTrack(Conductor()).AddTrack(Melody()).Bytes();
    // "INFOabc" is seven bytes, so the RIFF writer pads the chunk. Reading must skip that pad byte
    // to reach the data chunk.
    const std::string riff =
        fixtures::RiffMidi(smf, fixtures::RiffChunk("LIST", "INFOabc"));  // odd size: padded
    const std::string path = Write("song.rmi", riff);
    ASSERT_EQ(Load("song.rmi", riff), "");
    EXPECT_TRUE(song_.IsRiff());
    EXPECT_EQ(song_.TrackCount(), 2);
    // A RIFF file is reported under the same name with its extension replaced by ".MID".
    EXPECT_EQ(song_.FileName(), (dir_ / "song.MID").string());
}

TEST_F(MidiData, BadFilesFailWithTheirMessageAndLeaveTheSongEmpty) {
    const std::string good = MidiFileWriter(1, 96).AddTrack(Conductor()).AddTrack(Melody()).Bytes();
    const std::string invalidTrack = midi::MsgInvalidFormat;
    const std::string notMidi = midi::MsgNotMidiFile;
    const std::string badHeader = midi::MsgInvalidHeader;
    const std::string eof = "Unexpected end of file";
    // Builds a raw MThd chunk with an arbitrary stated length, so the header length and truncation
    // cases can be made by hand.
    auto header = [](uint32_t length, std::string body) {
        return "MThd" + fixtures::BigEndian32(length) + body;
    };
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"empty file", "a.mid", "", notMidi},
        {"not a MIDI file", "a.mid", "RIFF....", notMidi},
        {"header length 5", "a.mid", header(5, "\0\1\0\1\0`"), badHeader},
        {"division 0", "a.mid", MidiFileWriter(1, 0).AddTrack(Conductor()).Bytes(), badHeader},
        {"header cut short", "a.mid", header(6, std::string("\0\1", 2)), eof},
        {"header extra beyond the file", "a.mid", header(0x7FFFFFF0, std::string("\0\1\0\1\0`", 6)),
         eof},
        {"three tracks announced, two there", "a.mid",
         MidiFileWriter(1, 96).AddTrack(Conductor()).AddTrack(Melody()).HeaderTrackCount(3).Bytes(),
         invalidTrack},
        {"chunk of another type where a track is expected", "a.mid",
         MidiFileWriter(1, 96).AddChunk("XYZW", "").AddTrack(Melody()).HeaderTrackCount(1).Bytes(),
         invalidTrack},
        {"file cut inside the last track", "a.mid", good.substr(0, good.size() - 3), eof},
        {"bad running status in track 2", "a.mid",
         MidiFileWriter(1, 96)
             .AddTrack(Conductor())
             .AddTrack(TrackBuilder().Raw(std::string("\x00\x3C\x40", 3)))
             .Bytes(),
         "Error in Running Status"},
        {"RIFF without RMID", "a.rmi", "RIFF" + fixtures::LittleEndian32(4) + "WAVE",
         "Unable to descend into RMID"},
        {"RIFF without data", "a.rmi",
         "RIFF" + fixtures::LittleEndian32(16) + "RMID" + fixtures::RiffChunk("LIST", "INFO"),
         "Unable to descend into data"},
        {"plain MIDI named .rmi", "a.RMI", good, "Unable to descend into RMID"},
        {"RIFF with a sub-chunk size beyond the file", "a.rmi",
         "RIFF" + fixtures::LittleEndian32(40) + "RMID" + "LIST" +
             fixtures::LittleEndian32(0xFFFFFFF0),
         "Unable to descend into data"},
    };
    // Each case first loads a good file, so the test shows that a failed load also clears a song
    // that was loaded before.
    for (const Case& c : cases) {
        ASSERT_EQ(Load("good.mid", good), "");
        EXPECT_EQ(Load(c.name, c.bytes), c.message) << c.what;
        ExpectEmpty();
        // Even when the load fails, the attempted file name stays set.
        EXPECT_EQ(song_.FileName(), (dir_ / c.name).string()) << c.what;
    }
}

TEST_F(MidiData, MissingFileRaisesFileOpenError) {
    song_.SetFileName((dir_ / "missing.kar").string());
    // A missing file raises EFileOpen, not a message from the parse errors above, and the song
    // stays inactive.
    EXPECT_THROW(song_.SetActive(true), EFileOpen);
    EXPECT_FALSE(song_.Active());
}

// With no file name set, activation gives an empty but active song.
TEST_F(MidiData, ActiveWithoutFileNameStartsAnEmptySongAndAddTrackBuildsOne) {
    song_.SetActive(true);
    EXPECT_TRUE(song_.Active());
    EXPECT_EQ(song_.TrackCount(), 0);

    // On an empty song AddTrack(true) creates two tracks and returns true. Each new track holds a
    // port meta event, an empty track name and end of track. A second call returns false, yet it
    // still raises HeaderTrackCount to 3.
    EXPECT_TRUE(song_.AddTrack(true));
    EXPECT_EQ(song_.TrackCount(), 2);
    EXPECT_EQ(song_.HeaderTrackCount(), 2);
    for (int t = 0; t < 2; ++t) {
        const TMidiTrackStream* track = song_.Track(t);
        ASSERT_EQ(track->EventCount(), 3);
        EXPECT_EQ(track->EventAt(0)->MetaType(), midi::MetaPort);
        EXPECT_EQ(track->EventAt(1)->MetaType(), midi::MetaTrackName);
        EXPECT_TRUE(track->EventAt(2)->IsEndOfTrack());
        EXPECT_EQ(track->TrackName(), "");
    }
    EXPECT_FALSE(song_.AddTrack(true));
    EXPECT_EQ(song_.HeaderTrackCount(), 3);
}

TEST_F(MidiData, ReadsHeaderAndTracksFromAMemoryStream) {
    TMemoryStream stream(MidiFileWriter(1, 240).AddTrack(Conductor()).AddTrack(Melody()).Bytes());
    song_.ReadHeader(stream);
    song_.ReadTracks(stream);
    EXPECT_EQ(song_.PPQN(), 240);
    EXPECT_EQ(song_.TrackCount(), 2);
    // Reading the header and then the tracks consumes the whole stream, with no bytes left over.
    EXPECT_EQ(stream.Position(), stream.Size());
    // SetHeader overwrites format, announced track count and division directly.
    song_.SetHeader(0, 5, 480);
    EXPECT_EQ(song_.Format(), 0);
    EXPECT_EQ(song_.HeaderTrackCount(), 5);
    const uint8_t extra[] = {9, 8};
    song_.SetHeaderExtra(extra, 2);
    EXPECT_EQ(song_.HeaderExtra(), (std::vector<uint8_t>{9, 8}));
    // A null pointer clears HeaderExtra whatever size is passed, here 3.
    song_.SetHeaderExtra(nullptr, 3);
    EXPECT_TRUE(song_.HeaderExtra().empty());
}

// A chunk ID must be exactly four characters or empty. "dat" throws ERiffStream with this message.
TEST(RiffChunkInfo, IdMustHaveFourCharactersOrBeEmpty) {
    EXPECT_NO_THROW(TRiffChunkInfo("data"));
    EXPECT_NO_THROW(TRiffChunkInfo(""));
    try {
        TRiffChunkInfo("dat");
        FAIL();
    } catch (const ERiffStream& e) {
        EXPECT_STREQ(e.what(), "RIFF Chunk ID must be four characters long");
    }
}
