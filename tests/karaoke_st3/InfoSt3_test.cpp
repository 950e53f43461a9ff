// vocalio-info on STAR files: --convert writes the converter's bytes, --json shows the
// converted song with the melody track the file names. Runs the program built in build/bin.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "karaoke/ST3.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/St3Writer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so the tool's output can be compared byte for byte with the
// converter's buffer. A file that cannot be opened reads as an empty string, which then fails the
// comparison.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class InfoSt3 : public testing::Test {
  protected:
    // Every run gets this fixture's temporary folder, so the tool's files stay inside it for the
    // test's lifetime.
    TToolRun Run(const std::string& args) const { return RunVocalioInfo(args, folder_); }

    // The test song is a 3.50 file with three event blocks: a conductor, a channel 0 note with the
    // lyric "la", and a channel 1 note. It names melody track 1 and is encoded with the version 1
    // key. The JSON test expects exactly these three tracks and that melody number.
    std::string Song() const {
        fixtures::St3Song350 song;
        song.MelodyTrack = 1;
        song.Blocks = {fixtures::St3Block().Tempo(0, 500000).TimeSignature(0, 4, 2),
                       fixtures::St3Block().Note(0, 96, 0, 60, 100).Lyric(0, 0, 2),
                       fixtures::St3Block().Note(0, 96, 1, 48, 90)};
        song.Lyrics = {"la"};
        return fixtures::St3V350(song, St3Key(1));
    }

    // Temp must be declared before folder_, because members are initialised in declaration order
    // and folder_ reads Temp.Path().
    const TTempFolder Temp{"vocalio-info-st3"};
    const fs::path folder_ = Temp.Path();
};

}  // namespace

TEST_F(InfoSt3, ConvertWritesTheConvertersBytes) {
    const auto in = folder_ / "song.ST3";
    const auto out = folder_ / "song.mid";
    const auto file = Song();
    fixtures::WriteFile(in.string(), file);

    // The tool's --convert output must equal what ConvertSt3Data makes from the same bytes.
    const auto run = Run("--convert " + in.string() + " " + out.string());
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::vector<uint8_t> expected;
    ConvertSt3Data({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, expected);
    EXPECT_EQ(ReadFile(out), std::string(expected.begin(), expected.end()));

    // The same path is rewritten with a signature version the converter does not accept. The tool
    // must exit with status 1 and pass on the converter's error text unchanged.
    fixtures::WriteFile(in.string(), "STAR DATA V3.99 and nothing else");
    const auto rejected = Run("--convert " + in.string() + " " + out.string());
    EXPECT_EQ(rejected.Status, 1);
    EXPECT_EQ(rejected.Err, "Error ST3-12: Unknown format\n");
}

TEST_F(InfoSt3, JsonShowsTheConvertedSong) {
    const auto in = folder_ / "song.st3";
    fixtures::WriteFile(in.string(), Song());
    const auto run = Run("--json " + in.string());
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The JSON is checked only by substrings of the form "key": value, so field order and the rest
    // of the layout are free.
    EXPECT_NE(run.Out.find("\"tracks_in_header\": 3"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\"st3_melody_track\": 1"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\"name\": \"Words\""), std::string::npos) << run.Out;
}
