// The real program on a real X server: a song named on the command line plays on the stage, its
// lyrics appear and light up, the synthesizer's sound goes to a WAV file, and the power button
// ends the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "karaoke/Lyrics.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ProgramOnXvfb.h"
#include "tests/support/WavFile.h"

namespace {

constexpr int ScreenWidth = TProgramOnXvfb::ScreenWidth;

double Rms(const std::vector<double>& samples) {
    double sum = 0;
    for (const double s : samples) sum += s * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

TEST(VocalioProgram, PlaysASongOnTheStageAndThePowerButtonEndsIt) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-stage");
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();

    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {QString::fromStdString(program.DemoSong().string())}));

    const TLyricColors colors;
    const QImage lyrics = program.WaitForScreen(
        30, [&](const QImage& screen) { return CountColor(screen, colors.NormalFill) > 2000; });
    EXPECT_GT(CountColor(lyrics, colors.NormalFill), 2000) << "no lyrics on the stage";
    const QImage sung = program.WaitForScreen(
        30, [&](const QImage& screen) { return CountColor(screen, colors.HighlightFill) > 500; });
    EXPECT_GT(CountColor(sung, colors.HighlightFill), 500) << "no syllable lit up";

    // The power button sits in the stage's top-right corner.
    EXPECT_EQ(program.ClickAt(ScreenWidth - 16, 13), 0);
    ASSERT_TRUE(vocalio.waitForFinished(20000));
    EXPECT_EQ(vocalio.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vocalio.exitCode(), 0);

    const TWavData sound = ReadWavFile(program.Wav().string());
    EXPECT_GT(sound.FrameCount(), size_t(sound.SampleRate));  // more than a second of music
    EXPECT_GT(Rms(sound.Mono()), 0.01);
}

// A desktop ending the session (SIGTERM), a closed terminal (SIGHUP) end the program as its power
// button does: exit status 0, the synthesizer's WAV file finished, the hand-off socket gone. A
// program killed outright still leaves a valid WAV file of nearly all it wrote.
TEST(VocalioProgram, SignalsEndItCleanlyAndTheWavFileStaysValid) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    struct TCase {
        int Signal;
        bool Clean;
    };
    for (const TCase c : {TCase{SIGTERM, true}, TCase{SIGHUP, true}, TCase{SIGKILL, false}}) {
        SCOPED_TRACE(strsignal(c.Signal));
        TProgramOnXvfb program("vocalio-signal");
        ASSERT_TRUE(program.StartServers()) << program.PulseLog();
        QProcess vocalio;
        ASSERT_TRUE(program.Start(vocalio, {QString::fromStdString(program.DemoSong().string())}));
        const TLyricColors colors;
        const auto singing = [&](const QImage& screen) {
            return CountColor(screen, colors.HighlightFill) > 500;
        };
        ASSERT_TRUE(singing(program.WaitForScreen(30, singing)));
        QThread::msleep(2500);  // more than one update of the file's header
        ASSERT_EQ(kill(pid_t(vocalio.processId()), c.Signal), 0);
        ASSERT_TRUE(vocalio.waitForFinished(20000));

        const TWavSizes sizes = ReadWavSizes(program.Wav().string());
        const uint64_t written = sizes.FileSize - 44;
        EXPECT_EQ(sizes.RiffSize, sizes.DataSize + 36);
        if (c.Clean) {
            EXPECT_EQ(vocalio.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(vocalio.exitCode(), 0);
            EXPECT_EQ(sizes.DataSize, written);
            EXPECT_FALSE(
                std::filesystem::exists(program.Folder() / "runtime" / "vocalio" / "ready"))
                << "the hand-off socket was left behind";
        } else {
            // The header is brought up to date about once a second.
            EXPECT_LE(sizes.DataSize, written);
            EXPECT_GE(sizes.DataSize + 2 * 44100 * 4, written);
        }
        EXPECT_GT(ReadWavFile(program.Wav().string()).FrameCount(), size_t(2 * 44100));
    }
}

TEST(VocalioProgram, SecondStartHandsItsSongsToTheFirst) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-handoff");
    const std::filesystem::path songs = program.Album();
    std::filesystem::copy_file(program.DemoSong(), songs / "primeira.kar");
    std::filesystem::copy_file(program.DemoSong(), songs / "segunda.kar");
    std::ofstream(songs / "notas.TXT") << "not a song";
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    const auto start = [&](QProcess& process, const QStringList& arguments) {
        return program.Start(process, arguments, songs);
    };

    QProcess first;
    ASSERT_TRUE(start(first, {}));
    // Once the stage is up (its control panel at the top-left corner, with its idle text and
    // outline in the accent colour), the second
    // hands its paths over (relative ones, made absolute) and ends.
    const QColor accent(175, 223, 224);
    const QRect panel(20, 20, 530, 91);
    const auto stageUp = [&](const QImage& screen) {
        return CountColor(screen.copy(panel), accent) > 100;
    };
    ASSERT_TRUE(stageUp(program.WaitForScreen(30, stageUp)));
    QProcess second;
    ASSERT_TRUE(start(second, {"primeira.kar", "notas.TXT", "segunda.kar"}));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);

    // The first plays the first song (its queue was empty) and keeps the other one waiting: one
    // disc under the control panel, at (66, 116), and none beside it.
    const TLyricColors colors;
    const QRect slot0(66, 116, 45, 42), slot1(119, 116, 45, 42);
    // The control panel stays in front of the stage.
    const auto playingOneWaiting = [&](const QImage& screen) {
        return CountColor(screen, colors.NormalFill) > 2000 && BrightPixels(screen, slot0) > 200 &&
               BrightPixels(screen, slot1) < 20 && stageUp(screen);
    };
    EXPECT_TRUE(playingOneWaiting(program.WaitForScreen(30, playingOneWaiting)));

    // A start without songs changes nothing.
    QProcess third;
    ASSERT_TRUE(start(third, {}));
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(playingOneWaiting(program.WaitForScreen(5, playingOneWaiting)));

    EXPECT_EQ(program.ClickAt(ScreenWidth - 16, 13), 0);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
