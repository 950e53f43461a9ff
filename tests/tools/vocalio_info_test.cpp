// Runs the vocalio-info program built next to the tests (build/bin) on fixture songs.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "tests/support/MidiFileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolRun.h"
#include "tools/vocalio-info/JsonWriter.h"

using fixtures::MidiFileWriter;
using fixtures::TrackBuilder;

namespace {

// Each test gets its own temporary folder. Write puts a fixture there and returns its full path,
// which the JSON output echoes back in its "file" field.
class VocalioInfo : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        fixtures::WriteFile((dir_ / name).string(), bytes);
        return (dir_ / name).string();
    }
    // Temp is declared before dir_ because members are built in declaration order; dir_ calls
    // Temp.Path() in its initializer, so swapping the two lines would read a folder that does not
    // exist yet.
    const TTempFolder Temp{"vocalio-info"};
    const std::filesystem::path dir_ = Temp.Path();
};

// A small song with every kind of event: names in UTF-8 and in Windows-1252, a one-byte message,
// running status, a sysex, a system byte, a lyric with a quote.
std::string EveryKindOfEvent() {
    // Format 1 at 96 ticks per quarter note. At 500000 microseconds per quarter, a tick is 500/96
    // ms, so tick 10 is 52 ms, tick 15 is 78 ms and tick 16 is 83 ms, as the expected "ms" arrays
    // show.
    return MidiFileWriter(1, 96)
        .AddTrack(TrackBuilder().Name("Can\xC3\xA7\xC3\xA3o").Tempo(0, 500000).EndOfTrack(0))
        .AddTrack(TrackBuilder()
                      .Name("Viol\xE3o")
                      .Program(0, 4, 24)
                      .NoteOn(10, 4, 60, 100)
                      .Running(5, 60, 0)
                      .Sysex(0, 0xF0, std::string("\x7E\x7F\x09\x01\xF7", 5))
                      .Raw(std::string("\x00\xFE", 2))
                      .Lyric(1, "\"l\xE1\"")
                      .EndOfTrack(0))
        .Bytes();
}

}  // namespace

TEST_F(VocalioInfo, JsonDescribesEveryEvent) {
    const std::string path = Write("song.kar", EveryKindOfEvent());
    const TToolRun run = RunVocalioInfo("--json " + path, dir_);
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The name bytes read as Windows-1252 come out re-encoded as UTF-8 in the "name" field, while
    // each meta event keeps the file's raw bytes in hex. The running-status event is listed with
    // the status 148 it inherits.
    EXPECT_EQ(run.Out,
              "{\"file\": \"" + path +
                  "\", \"format\": 1, \"tracks_in_header\": 2, \"ppqn\": 96, \"riff\": false, "
                  "\"last_event_tick\": 15, \"length_ms\": 78, "
                  "\"tracks\": [{\"name\": \"Can\xC3\xA7\xC3\xA3o\", \"channel\": 0, "
                  "\"first_program\": 0, \"events\": [[0, 255, 3, \"43616ec3a7c3a36f\"], "
                  "[0, 255, 81, \"07a120\"], [0, 255, 47, \"\"]], \"ms\": [0, 0, 0]}, "
                  "{\"name\": \"Viol\xC3\xA3o\", \"channel\": 4, \"first_program\": 24, "
                  "\"events\": [[0, 255, 3, \"56696f6ce36f\"], [0, 196, 24, 0], "
                  "[10, 148, 60, 100], [15, 148, 60, 0], [15, 240, \"7e7f0901f7\"], [15, 254], "
                  "[16, 255, 5, \"226ce122\"], [16, 255, 47, \"\"]], "
                  "\"ms\": [0, 0, 52, 78, 78, 78, 83, 83]}]}\n");
}

TEST_F(VocalioInfo, SummaryListsTracksAndRiffSongsLoad) {
    // The same song wrapped in a RIFF container; both the summary and the JSON "riff" field must
    // report the wrapper.
    const std::string path = Write("song.rmi", fixtures::RiffMidi(EveryKindOfEvent()));
    const TToolRun run = RunVocalioInfo(path, dir_);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("format 1 (RIFF MIDI), 2 tracks (2 in header), PPQN 96"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("Viol\xC3\xA3o"), std::string::npos) << run.Out;
    EXPECT_NE(RunVocalioInfo("--json " + path, dir_).Out.find("\"riff\": true"), std::string::npos);
}

TEST_F(VocalioInfo, FailedLoadExitsWithOneAndTheLoadersMessage) {
    // A header chunk that claims 2 bytes of length, fewer than the six a MIDI header holds.
    const std::string bad = Write("bad.mid", "MThd" + fixtures::BigEndian32(2));
    // Both the summary mode and the JSON mode must exit with 1, print only the loader's message on
    // standard error and write nothing to standard output.
    for (const std::string mode : {"", "--json "}) {
        const TToolRun run = RunVocalioInfo(mode + bad, dir_);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Err, "ERRO: Cabeçalho do arquivo MIDI inválido\n");
        EXPECT_EQ(run.Out, "");
    }
    // An unknown option is a usage error, status 2, which is kept apart from a failed load.
    EXPECT_EQ(RunVocalioInfo("--no-such-mode x", dir_).Status, 2);
}

// A stream buffer that counts the writes it gets.
class TCountingBuffer : public std::stringbuf {
  public:
    // Counts only calls to xsputn, the bulk-write path; single characters that go through overflow
    // are not counted.
    int Writes = 0;

  protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        ++Writes;
        return std::stringbuf::xsputn(text, count);
    }
};

// 400000 numbers of up to about eleven characters each come to roughly 4.4 MB, and the writer must
// buffer them so the stream sees at most 8 writes.
TEST(JsonWriter, LargeDocumentGoesOutInFewWritesWithEveryNumberExact) {
    TCountingBuffer buffer;
    std::ostream out(&buffer);
    std::string expected = "[";
    {
        TJsonWriter json(out);
        json.BeginArray();
        for (int64_t i = 0; i < 400000; ++i) {
            // Every third value is negative, so signs get checked, and the factor 1000003 pushes
            // values to about 4e11, past 32 bits.
            const int64_t value = (i % 3 == 0 ? -i : i) * 1000003;
            json.Number(value);
            expected += (i == 0 ? "" : ", ") + std::to_string(value);
        }
        // INT64_MIN cannot be negated, 0.1 needs 17 significant digits to round-trip, and 1e300 *
        // 1e300 overflows to infinity, which JSON cannot hold and which is written as null.
        json.Number(std::numeric_limits<int64_t>::min()).Number(0.1).Number(1e300 * 1e300);
        expected += ", " + std::to_string(std::numeric_limits<int64_t>::min()) +
                    ", 0.10000000000000001, null]";
        json.EndArray();
        // Checked before the writer is destroyed: closing the top-level array alone must already
        // have flushed the whole document into the buffer.
        EXPECT_EQ(buffer.str(), expected);  // all out once the document closes
    }
    EXPECT_LE(buffer.Writes, 8);  // about 4.4 MB
}

TEST(JsonWriter, EscapesStringsAndSeparatesValues) {
    std::ostringstream out;
    TJsonWriter json(out);
    json.BeginObject()
        .Field("text", std::string("a\"b\\c\nd\te\x01"))
        .Field("n", -3)
        .Field("ok", true)
        .Key("list")
        .BeginArray()
        .Hex(std::string("\x00\xAB", 2))
        .BeginArray()
        .EndArray()
        .Null()
        .EndArray()
        .EndObject();
    EXPECT_EQ(out.str(),
              "{\"text\": \"a\\\"b\\\\c\\nd\\te\\u0001\", \"n\": -3, \"ok\": true, "
              "\"list\": [\"00ab\", [], null]}");
}
