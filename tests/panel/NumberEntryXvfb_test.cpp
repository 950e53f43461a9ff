// Reserving a song by its album number in the real program on a real X server, from the keyboard
// alone: on the panel (Insert, the number, Enter, then Right plays it) and in TV mode (keypad "+",
// the number, Enter, then Enter again plays it); and a song copied into the album folder while
// the program runs, by the number it gets. Each song sings its own note, so the synthesizer's WAV
// file tells which song played.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "album/AlbumFile.h"
#include "common/Reg.h"
#include "karaoke/Lyrics.h"
#include "tests/stage/StageSong.h"
#include "tests/support/MidiFileWriter.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ProgramOnXvfb.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/WavFile.h"

namespace {

// The album: each song's file, its number and the note of its melody. No song's note lies on a
// harmonic of another song's note or of the fixture's held chord note (C3), so the strongest of
// the three fundamentals names the song that played.
struct TAlbumSongAt {
    const char* FileName;
    const char* Number;
    uint8_t Note;
};
const std::vector<TAlbumSongAt> AlbumSongs = {
    {"um.kar", "000001", 62}, {"dois.kar", "000002", 69}, {"tres.kar", "000003", 77}};
// Copied into the album folder while the program runs.
const TAlbumSongAt CopiedSong = {"quatro.kar", "000004", 66};

double Frequency(uint8_t note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Two lines of syllables, one every 700 ms from half a second on, each on the song's note; the
// song lasts 40 s, far longer than the test needs.
std::string SongSinging(uint8_t note) {
    std::vector<stagetest::TSyllableAt> syllables;
    const char* const words[] = {"Can", "ta ",   "can", "ta ", "/Can",
                                 "ta ", "mais ", "um ", "pou", "co"};
    uint32_t ms = 500;
    for (const char* word : words) {
        syllables.push_back({ms, word, note, 600});
        ms += 700;
    }
    return stagetest::KaraokeFile(syllables, true, 40000);
}

// Writes the songs and an album file that gives them their numbers, so the numbers do not depend
// on the order the file system lists the folder in.
void WriteAlbum(const TProgramOnXvfb& program) {
    TAlbumFileData album;
    album.LastNumber = int32_t(AlbumSongs.size());
    album.Folder = AlbumFilePath(program.Album().string() + "/");
    for (const TAlbumSongAt& song : AlbumSongs) {
        fixtures::WriteFile((program.Album() / song.FileName).string(), SongSinging(song.Note));
        album.Numbers.emplace_back(song.FileName, song.Number);
    }
    fixtures::WriteFile((program.Album() / AlbumFileName).string(), EncodeAlbumFile(album));
}

// Light pixels on the number field's black: its digits and its text cursor.
int CountLight(const QImage& screen, const QRect& area) {
    int count = 0;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (screen.pixelColor(x, y).green() > 100) ++count;
    return count;
}

const QRect Screen(0, 0, TProgramOnXvfb::ScreenWidth, TProgramOnXvfb::ScreenHeight);
const TLyricColors LyricColors;

bool LyricsShown(const QImage& screen) {
    return CountColor(screen, Screen, LyricColors.NormalFill) > 2000;
}
bool SyllableLit(const QImage& screen) {
    return CountColor(screen, Screen, LyricColors.HighlightFill) > 500;
}

void KeepScreenshot(const QImage& screen, const char* name) {
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS"))
        screen.save(QString::fromLatin1(keep) + "/" + QString::fromLatin1(name) + ".png");
}

// The power button in the stage's top-right corner ends the program, which closes its WAV file.
void EndProgram(const TProgramOnXvfb& program, QProcess& vocalio) {
    EXPECT_EQ(program.ClickAt(TProgramOnXvfb::ScreenWidth - 16, 13), 0);
    ASSERT_TRUE(vocalio.waitForFinished(30000));
    EXPECT_EQ(vocalio.exitCode(), 0);
}

// The album number of the song whose note sounds at least four times as strong as each other
// song's note in the synthesizer's output; 0 when none stands out.
int SongHeard(const TProgramOnXvfb& program) {
    const TWavData sound = ReadWavFile(program.Wav().string());
    const std::vector<double> mono = sound.Mono();
    std::vector<double> powers;
    for (const TAlbumSongAt& song : AlbumSongs)
        powers.push_back(PowerAt(mono, Frequency(song.Note), sound.SampleRate));
    powers.push_back(PowerAt(mono, Frequency(CopiedSong.Note), sound.SampleRate));
    const auto loudest = std::max_element(powers.begin(), powers.end());
    for (auto other = powers.begin(); other != powers.end(); ++other)
        if (other != loudest && *loudest <= 4 * *other) return 0;
    return int(loudest - powers.begin()) + 1;
}

// After the key that plays: the lyrics come up, the CD leaves the queue, a syllable lights, and
// the music written, once the program has ended, is the reserved song's.
void ExpectReservedSongPlays(const TProgramOnXvfb& program, QProcess& vocalio, const QRect& firstCD,
                             const std::string& shots, int song) {
    const QImage playing = program.WaitForScreen(30, [&](const QImage& screen) {
        return LyricsShown(screen) && BrightPixels(screen, firstCD) < 20;
    });
    KeepScreenshot(playing, (shots + "-playing").c_str());
    EXPECT_TRUE(LyricsShown(playing)) << "no lyrics on the stage";
    EXPECT_LT(BrightPixels(playing, firstCD), 20) << "the CD stayed in the queue";
    const QImage sung = program.WaitForScreen(30, SyllableLit);
    KeepScreenshot(sung, (shots + "-sung").c_str());
    EXPECT_TRUE(SyllableLit(sung)) << "no syllable lit up";

    EndProgram(program, vocalio);
    EXPECT_EQ(SongHeard(program), song);
}

// The panel opens 20 pixels in from the stage's corner, its number field at (31, 85); reserved
// songs line up under it as CD pictures, the first at (66, 116).
const QRect PanelArea(20, 20, 530, 91);
const QRect FieldInside(33, 86, 57, 16);
const QRect PanelFirstCD(66, 116, 45, 42), PanelSecondCD(119, 116, 45, 42);

// Keys go to the window that has the focus: waits for the stage (its dark blue covers the black
// screen) and the panel over it.
QImage WaitForProgram(const TProgramOnXvfb& program) {
    const QColor accent(175, 223, 224);
    const auto programUp = [&](const QImage& screen) {
        return CountColor(screen, PanelArea, accent) > 100 &&
               CountColor(screen, Screen, Qt::black) < Screen.width() * Screen.height() / 4;
    };
    const QImage up = program.WaitForScreen(60, programUp);
    EXPECT_TRUE(programUp(up)) << "the stage and its control panel did not show";
    return up;
}

// Insert moves the focus into the number field, where the typed digit shows (in the accent
// colour, as the blinking text cursor does); Return reserves, Right plays. Each key waits for
// the answer to the one before.
void ReserveOnThePanelAndPlay(const TProgramOnXvfb& program, QProcess& vocalio,
                              const QImage& before, const std::string& shots, int song) {
    EXPECT_LT(BrightPixels(before, PanelFirstCD), 20);
    const auto fieldMarks = [&](const QImage& screen) { return CountLight(screen, FieldInside); };
    ASSERT_EQ(fieldMarks(before), 0) << "the number field is not empty";
    QImage focused;
    for (int attempt = 0; attempt < 5 && fieldMarks(focused) == 0; ++attempt) {
        EXPECT_EQ(program.RunOn("xdotool key Insert"), 0);
        focused = program.WaitForScreen(5, [&](const QImage& s) { return fieldMarks(s) > 0; });
    }
    ASSERT_GT(fieldMarks(focused), 0) << "Insert put no text cursor into the number field";
    EXPECT_EQ(program.RunOn("xdotool type " + std::to_string(song)), 0);
    const auto digitShown = [&](const QImage& screen) { return fieldMarks(screen) > 25; };
    const QImage typed = program.WaitForScreen(20, digitShown);
    KeepScreenshot(typed, (shots + "-typed").c_str());
    ASSERT_TRUE(digitShown(typed)) << "the number field does not show the digit";

    const auto oneReserved = [&](const QImage& screen) {
        return BrightPixels(screen, PanelFirstCD) > 200 && BrightPixels(screen, PanelSecondCD) < 20;
    };
    EXPECT_EQ(program.RunOn("xdotool key Return"), 0);
    const QImage reserved = program.WaitForScreen(20, oneReserved);
    KeepScreenshot(reserved, (shots + "-reserved").c_str());
    ASSERT_TRUE(oneReserved(reserved)) << "no CD picture under the panel";
    EXPECT_FALSE(LyricsShown(reserved)) << "the reserved song started before Right";

    EXPECT_EQ(program.RunOn("xdotool key Right"), 0);
    ExpectReservedSongPlays(program, vocalio, PanelFirstCD, shots, song);
}

TEST(NumberEntryProgram, TheNumberTypedOnThePanelIsReservedAndRightPlaysIt) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-number");
    WriteAlbum(program);
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {}));
    ReserveOnThePanelAndPlay(program, vocalio, WaitForProgram(program), "number", 2);
}

// Copied in while the program runs, a song takes the next number (the album file says so) and
// is reserved by it, without a rebuild of the album.
TEST(NumberEntryProgram, SongCopiedInWhileRunningIsReservedByItsNewNumber) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-number-copied");
    WriteAlbum(program);
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {}));
    const QImage up = WaitForProgram(program);

    fixtures::WriteFile((program.Album() / CopiedSong.FileName).string(),
                        SongSinging(CopiedSong.Note));
    const auto numbered = [&] {
        TAlbumFileData album;
        std::ifstream in(program.Album() / AlbumFileName, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        try {
            if (!DecodeAlbumFile(bytes, album)) return false;
        } catch (const EAlbumFile&) {
            return false;  // (never half written: it is replaced whole)
        }
        return std::count(album.Numbers.begin(), album.Numbers.end(),
                          std::pair<std::string, std::string>{CopiedSong.FileName,
                                                              CopiedSong.Number}) == 1;
    };
    bool saved = false;
    for (int wait = 0; wait < 100 && !saved; ++wait) {
        QThread::msleep(100);
        saved = numbered();
    }
    ASSERT_TRUE(saved) << "the album file did not take the song copied in";
    ReserveOnThePanelAndPlay(program, vocalio, up, "copied", 4);
}

TEST(NumberEntryProgram, TVModeReservesFromTheKeypadAndEnterPlays) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-number-tv");
    WriteAlbum(program);
    TReg().WriteBool("TVMode", true);
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {}));

    // TV mode has no panel: messages stand large and lime on the stage, and the CD row starts
    // at the stage's top-left corner.
    const QColor lime(0, 255, 0);
    const QRect firstCD(6, 0, 45, 42);
    const auto messageShown = [&](const QImage& screen) {
        return CountColor(screen, Screen, lime) > 300;
    };
    // The stage takes keys once it is up: press keypad "+" until it answers.
    QImage entering;
    for (int attempt = 0; attempt < 20 && !messageShown(entering); ++attempt) {
        EXPECT_EQ(program.RunOn("xdotool key KP_Add"), 0);
        entering = program.WaitForScreen(3, messageShown);
    }
    KeepScreenshot(entering, "tv-entering");
    ASSERT_TRUE(messageShown(entering)) << "keypad + showed no message on the stage";

    EXPECT_EQ(program.RunOn("xdotool key KP_3 key KP_Enter"), 0);
    const auto oneReserved = [&](const QImage& screen) {
        return BrightPixels(screen, firstCD) > 200;
    };
    const QImage reserved = program.WaitForScreen(20, oneReserved);
    KeepScreenshot(reserved, "tv-reserved");
    ASSERT_TRUE(oneReserved(reserved)) << "no CD picture at the stage's corner";
    EXPECT_FALSE(LyricsShown(reserved)) << "the reserved song started before Enter";

    EXPECT_EQ(program.RunOn("xdotool key KP_Enter"), 0);
    ExpectReservedSongPlays(program, vocalio, firstCD, "tv", 3);
}

}  // namespace
