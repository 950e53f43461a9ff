// vocalio-info --json --karaoke: the song as the karaoke player prepares it, run as a program.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/MidiFileWriter.h"
#include "tests/support/ToolRun.h"

namespace {

// Parses the tool's standard output as a JSON object. Output that is not a JSON object yields an
// empty object, so the field checks fail instead of crashing.
QJsonObject Json(const TToolRun& run) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).object();
}

// Each test gets its own QTemporaryDir, removed with the fixture. It holds the settings and the
// song files written by Save.
class InfoKaraoke : public ::testing::Test {
  protected:
    // Settings stay in the temporary folder; no display is needed.
    TToolRun Run(const std::string& args) const {
        const std::string folder = Folder.path().toStdString();
        // The prefix string unsets both display variables and points XDG_CONFIG_HOME at the
        // folder.
        return RunVocalioInfo(args, folder,
                              "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + folder);
    }

    std::string Save(const std::string& name, const std::string& bytes) const {
        const std::string path = Folder.path().toStdString() + "/" + name;
        fixtures::WriteFile(path, bytes);
        return path;
    }

    // Finds a song shipped with the sources under VOCALIO_SOURCE_DIR, falling back to the working
    // directory. The test that uses it skips when the file is absent.
    static std::string Sample(const char* name) {
        const char* source = std::getenv("VOCALIO_SOURCE_DIR");
        return std::string(source != nullptr ? source : ".") + "/samples/" + name;
    }

    QTemporaryDir Folder;
};

TEST_F(InfoKaraoke, SampleSongShowsItsSyllables) {
    const std::string sample = Sample("ciranda-cirandinha.kar");
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample " << sample;
    const TToolRun run = Run("--json --karaoke " + sample);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const QJsonObject karaoke = Json(run)["karaoke"].toObject();
    EXPECT_EQ(karaoke["lyric_track"].toInt(), 1);
    EXPECT_GE(karaoke["melody_track"].toInt(), 2);
    EXPECT_FALSE(karaoke["has_no_lyrics"].toBool());
    EXPECT_TRUE(karaoke["info"].toString().startsWith("Ciranda"));
    const QJsonArray syllables = karaoke["syllables"].toArray();
    ASSERT_GT(syllables.size(), 20);
    const QJsonObject first = syllables[0].toObject();
    EXPECT_EQ(first["text"].toString(), "Ci");
    EXPECT_EQ(first["line"].toInt(), 0);
    EXPECT_GE(first["line_left"].toInt(), 0);
    EXPECT_NE(first["duration"].toInt(), -1);
    // Syllable times must never decrease, and the last syllable must start before the song's
    // reported length.
    int previous = -1;
    for (const QJsonValue value : syllables) {
        EXPECT_GE(value.toObject()["time"].toInt(), previous);
        previous = value.toObject()["time"].toInt();
    }
    EXPECT_LT(previous, karaoke["length_ms"].toInt());

    // A narrower stage centres the same line further left.
    const TToolRun narrow = Run("--json --karaoke --stage 640x480 " + sample);
    ASSERT_EQ(narrow.Status, 0) << narrow.Err;
    EXPECT_LT(Json(narrow)["karaoke"]
                  .toObject()["syllables"]
                  .toArray()[0]
                  .toObject()["line_left"]
                  .toInt(),
              first["line_left"].toInt());
}

TEST_F(InfoKaraoke, TracksShowTheSongAsPrepared) {
    fixtures::TrackBuilder single;
    // One track carries the name, the lyrics, a channel 0 note and a channel 9 drum. The prepared
    // song reports four tracks, with the words at track 2 and the drums named after channel 9.
    single.Name("Tudo").Lyric(0, "Can").NoteOn(0, 0, 60, 90).Lyric(96, "ta").NoteOff(0, 0, 60);
    single.NoteOn(0, 9, 36, 90).NoteOff(10, 9, 36).EndOfTrack(0);
    const TToolRun run =
        Run("--json --karaoke " +
            Save("single.kar", fixtures::MidiFileWriter(0, 96).AddTrack(single).Bytes()));
    ASSERT_EQ(run.Status, 0) << run.Err;
    QStringList names;
    for (const QJsonValue track : Json(run)["tracks"].toArray())
        names << track.toObject()["name"].toString();
    EXPECT_EQ(names, (QStringList{"Other", "", "Words", "Track 9"}));
    EXPECT_EQ(Json(run)["karaoke"].toObject()["lyric_track"].toInt(), 2);
}

TEST_F(InfoKaraoke, FailuresExitWithTheirMessage) {
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    fixtures::TrackBuilder words;
    // A single 200-character syllable gives a line too wide for a 100 by 100 stage.
    words.Name("Words").Lyric(0, std::string(200, 'W')).EndOfTrack(0);
    const std::string longLine =
        Save("long.kar", fixtures::MidiFileWriter(1, 96).AddTrack(words).Bytes());
    // Status 1 marks a song that cannot be read or laid out, and status 2 a bad command line. The
    // bare "MThd" case checks only the status, since an empty message is found in any text.
    const Case cases[] = {
        {"--json --karaoke " + Save("bad.kar", "MThd"), 1, ""},
        {"--json --karaoke " + Save("bad.st3", "STAR DATA V3.50 but nothing else"), 1,
         "A música selecionada está num formato inválido"},
        {"--json --karaoke --stage 100x100 " + longLine, 1, "Arquivo fora do padrão"},
        {"--json --karaoke --stage 100 " + longLine, 2, "--stage"},
        {"--json --karaoke", 2, "usage"},
    };
    for (const Case& c : cases) {
        const TToolRun run = Run(c.args);
        EXPECT_EQ(run.Status, c.status) << c.args;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.args << ": " << run.Err;
        // Every failure leaves standard output empty, so no partial JSON is printed.
        EXPECT_TRUE(run.Out.empty()) << c.args;
    }
}

}  // namespace
