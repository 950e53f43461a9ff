// vocalio-info --score: the demo song played in real time with a voice made here sung into the
// microphone from a WAV file, scored as the stage scores it.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/support/MidiFileWriter.h"
#include "tests/support/ToolRun.h"
#include "tests/support/VoiceWriter.h"

namespace {

QJsonObject Json(const TToolRun& run) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).object();
}

std::string Sample(const char* name) {
    const char* source = std::getenv("VOCALIO_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/samples/" + name;
}

// The track holds the sung pitch in song time at the guide's rate, and inside each syllable (away
// from its edges) it is the syllable's note moved by the semitones the voice was sung off.
void ExpectTrackFollowsTheVoice(const QJsonArray& track, const QJsonArray& syllables,
                                int semitones) {
    ASSERT_FALSE(track.isEmpty());
    const int lastMs = track.last().toObject()["time"].toInt();
    EXPECT_GE(track.size(), lastMs / 10) << "fewer than 100 estimates a second";
    int before = -1;
    std::vector<double> offsets;
    int inside = 0;
    for (const QJsonValue& value : track) {
        const QJsonObject point = value.toObject();
        const int time = point["time"].toInt(-1);
        ASSERT_GE(time, before) << "out of order";
        before = time;
        for (const QJsonValue& s : syllables) {
            const int start = s["time"].toInt(), length = s["duration"].toInt();
            if (length < 200 || time < start + 60 || time > start + length - 80) continue;
            ++inside;
            if (point["pitch"].isDouble())
                offsets.push_back(point["pitch"].toDouble() - s["note"].toInt());
        }
    }
    ASSERT_GT(inside, 100);
    // The song plays in real time: on a busy machine (or under the sanitizers) some points land
    // a little off their syllable, so a share well above what breath or silence give is asked.
    EXPECT_GE(offsets.size(), size_t(inside) * 7 / 10) << "voiced share inside the syllables";
    ASSERT_FALSE(offsets.empty());
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    EXPECT_NEAR(offsets[offsets.size() / 2], semitones, 0.25);
}

class InfoScore : public ::testing::Test {
  protected:
    // The music goes to a WAV file of its own, settings stay in the temporary folder.
    TToolRun Run(const std::string& args, const std::string& name) const {
        const std::string folder = Path(name);
        std::filesystem::create_directories(folder);
        return RunVocalioInfo(args, folder,
                              "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + folder +
                                  " VOCALIO_AUDIO_FILE=" + folder + "/music.wav");
    }

    std::string Path(const std::string& name) const {
        return Folder.path().toStdString() + "/" + name;
    }

    // A voice singing every syllable's note for its length (a breath before the next), recorded
    // along the song from its time 0.
    std::string Voice(const std::string& name, const QJsonObject& karaoke, int semitones,
                      bool silent = false) const {
        std::vector<TVoiceNote> notes;
        for (const QJsonValue& value : karaoke["syllables"].toArray()) {
            const QJsonObject s = value.toObject();
            if (s["duration"].toInt() > 40 && !silent)
                notes.push_back({s["time"].toInt(), s["duration"].toInt() - 20, s["note"].toInt()});
        }
        TVoiceOptions options;
        options.SampleRate = 22050;
        options.SemitoneShift = semitones;
        const std::string path = Path(name);
        WriteWavFile(path, SynthesizeVoice(notes, karaoke["length_ms"].toInt() + 500, options),
                     options.SampleRate, 16, 2);
        return path;
    }

    QTemporaryDir Folder;
};

TEST_F(InfoScore, DemoSongScoresTheVoiceAsTheStageDoes) {
    const std::string song = Sample("ciranda-cirandinha.kar");
    if (!std::filesystem::exists(song)) GTEST_SKIP() << "no sample " << song;
    const TToolRun info = Run("--json --karaoke " + song, "info");
    ASSERT_EQ(info.Status, 0) << info.Err;
    const QJsonObject karaoke = Json(info)["karaoke"].toObject();
    const QJsonArray expected = karaoke["syllables"].toArray();
    ASSERT_GT(expected.size(), 10);

    struct TCase {
        const char* Name;
        int Semitones;
        bool Silent;
        int Low, High;  // the score expected
        bool Track;     // with --track: the sung pitch along the song
    };
    const TCase cases[] = {
        {"in-tune", 0, false, 70, 100, true},
        {"semitone-off", 1, false, 0, 30, true},
        {"silence", 0, true, 0, 0, false},
    };
    // The songs play in real time: all three at once.
    std::vector<std::future<TToolRun>> runs;
    for (const TCase& c : cases) {
        const std::string voice =
            Voice(std::string(c.Name) + ".wav", karaoke, c.Semitones, c.Silent);
        const std::string track = c.Track ? " --track " : " ";
        runs.push_back(std::async(std::launch::async, [this, voice, song, track, name = c.Name] {
            return Run("--score --mic " + voice + track + song, name);
        }));
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
        const TCase& c = cases[k];
        SCOPED_TRACE(c.Name);
        const TToolRun run = runs[k].get();
        ASSERT_EQ(run.Status, 0) << run.Err;
        const QJsonObject report = Json(run);
        EXPECT_GE(report["score"].toInt(-1), c.Low) << run.Out;
        EXPECT_LE(report["score"].toInt(101), c.High) << run.Out;
        EXPECT_EQ(report["difficulty"].toInt(), 3);
        const QJsonArray syllables = report["syllables"].toArray();
        ASSERT_EQ(syllables.size(), expected.size());
        int heard = 0;
        for (qsizetype i = 0; i < syllables.size(); ++i) {
            const QJsonObject s = syllables[i].toObject(), e = expected[i].toObject();
            EXPECT_EQ(s["index"].toInt(), i);
            EXPECT_EQ(s["text"], e["text"]);
            EXPECT_EQ(s["note"], e["note"]);
            EXPECT_EQ(s["time"], e["time"]);
            if (s["blocks"].toInt() > 0 && s["level"].toInt() > 0) ++heard;
        }
        // The microphone listened to every syllable long enough to hear something.
        if (!c.Silent) {
            EXPECT_GE(heard, syllables.size() * 3 / 4);
        }
        ASSERT_EQ(report.contains("track"), c.Track);
        if (c.Track) ExpectTrackFollowsTheVoice(report["track"].toArray(), expected, c.Semitones);
    }
}

TEST_F(InfoScore, WrongArgumentsAndFilesAreRefusedClearly) {
    const std::string song = Sample("ciranda-cirandinha.kar");
    const std::string notWav = Path("voice.wav");
    fixtures::WriteFile(notWav, "RIFF but not a wave at all");
    struct TCase {
        std::string Args;
        int Status;
        const char* Message;
    };
    const TCase cases[] = {
        {"--score " + song, 2, "usage"},
        {"--score --mic " + notWav + " --difficulty 6 " + song, 2, "out of range"},
        {"--score --mic " + notWav + " " + song, 1, "is not a voice to score"},
        {"--score --mic " + Path("missing.wav") + " " + song, 1, "is not a voice to score"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args);
        const TToolRun run = Run(c.Args, "errors");
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_TRUE(run.Out.empty());
    }
}

}  // namespace
