// The pitch guide on the real program under X: the demo song plays with a voice sung on its melody
// into the microphone (a WAV file made here), and the stage shows the guide's band above the
// lyric lines with the voice's trace on the melody's bars, lit where it is in tune.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "karaoke/Lyrics.h"
#include "tests/support/ProgramOnXvfb.h"
#include "tests/support/ToolRun.h"
#include "tests/support/VoiceWriter.h"
#include "tests/support/WavFile.h"

namespace {

const QColor Gold(0xFF, 0xC9, 0x4A);
const QColor VoiceGreen(0x6C, 0xE8, 0x8C);

// Between the control panel at the top and the cue light at the bottom, whose pictures have
// colours of their own.
constexpr int StageTop = 120, StageBottom = TProgramOnXvfb::ScreenHeight - 64;

// The rows where a colour shows on the stage (first, last) and how many pixels have it.
struct TSeen {
    int Top = -1, Bottom = -1, Count = 0;
};

TSeen Seen(const QImage& image, const QColor& color) {
    TSeen seen;
    const QRgb wanted = color.rgb();
    for (int y = StageTop; y < std::min(StageBottom, image.height()); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] | 0xFF000000u) != wanted) continue;
            if (seen.Top < 0) seen.Top = y;
            seen.Bottom = y;
            ++seen.Count;
        }
    }
    return seen;
}

// A voice on every syllable's note for its length, from the song's start, as vocalio-info reads
// the song.
bool WriteVoice(const std::filesystem::path& song, const std::filesystem::path& voice,
                const std::filesystem::path& scratch) {
    const TToolRun info = RunVocalioInfo("--json --karaoke '" + song.string() + "'", scratch,
                                         "env -u DISPLAY -u WAYLAND_DISPLAY");
    if (info.Status != 0) return false;
    const QJsonObject karaoke =
        QJsonDocument::fromJson(QByteArray::fromStdString(info.Out)).object()["karaoke"].toObject();
    std::vector<TVoiceNote> notes;
    for (const QJsonValue& value : karaoke["syllables"].toArray()) {
        const QJsonObject s = value.toObject();
        if (s["duration"].toInt() > 40)
            notes.push_back({s["time"].toInt(), s["duration"].toInt() - 20, s["note"].toInt()});
    }
    if (notes.empty()) return false;
    WriteWavFile(voice.string(), SynthesizeVoice(notes, karaoke["length_ms"].toInt() + 500), 8000);
    return true;
}

TEST(PitchGuideProgram, TheSungVoiceShowsOnTheLitBarsAboveTheLyrics) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-guide");
    TReg().WriteInteger("PitchGuide", 1);
    const std::filesystem::path voice = program.Folder() / "voice.wav";
    ASSERT_TRUE(WriteVoice(program.DemoSong(), voice, program.Folder()));
    program.ExtraEnvironment.insert("VOCALIO_MIC_FILE", QString::fromStdString(voice.string()));
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();

    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {QString::fromStdString(program.DemoSong().string())}));
    const QImage screen = program.WaitForScreen(40, [](const QImage& shot) {
        return Seen(shot, Gold).Count > 200 && Seen(shot, VoiceGreen).Count > 200;
    });
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS"))
        screen.save(QString::fromLocal8Bit(keep) + "/program-guide.png");
    const TSeen lit = Seen(screen, Gold), trace = Seen(screen, VoiceGreen);
    EXPECT_GT(lit.Count, 200) << "no bar lit by the voice";
    EXPECT_GT(trace.Count, 200) << "no trace of the voice";

    // The lyric lines stay in sight, below the band.
    const TLyricColors colors;
    const TSeen lyric = Seen(screen, colors.NormalFill);
    EXPECT_GT(lyric.Count, 1000) << "the lyrics are covered";
    EXPECT_LT(std::max(lit.Bottom, trace.Bottom), lyric.Top);

    // The power button sits in the stage's top-right corner.
    EXPECT_EQ(program.ClickAt(TProgramOnXvfb::ScreenWidth - 16, 13), 0);
    ASSERT_TRUE(vocalio.waitForFinished(20000));
    EXPECT_EQ(vocalio.exitCode(), 0);
}

}  // namespace
