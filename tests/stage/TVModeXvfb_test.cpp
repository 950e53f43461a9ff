// TV mode in the real program on a real X server, driven from the keyboard as a host does from
// the sofa: skipping a song sung past two thirds shows its score before the next song and cuts no
// reservation; "PAUSADO" goes whatever ends the pause; the options menu is lettered for the room
// and answers the arrow keys and Enter.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/Reg.h"
#include "karaoke/Lyrics.h"
#include "tests/stage/StageSong.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ProgramOnXvfb.h"

namespace {

const QRect Screen(0, 0, TProgramOnXvfb::ScreenWidth, TProgramOnXvfb::ScreenHeight);
const QPoint Centre = Screen.center();
// In TV mode the reserved songs' CDs line up from the stage's top-left corner.
const QRect FirstCD(6, 0, 45, 42), SecondCD(59, 0, 45, 42);
const QColor Lime(0, 255, 0);
const QColor Accent(175, 223, 224);
const QColor ScoreGold(0xFF, 0xC9, 0x4A);
const QColor ChosenBlue(0, 0, 255);

// The disc of a reserved song's CD picture.
bool CDShown(const QImage& screen, const QRect& slot) {
    return BrightPixels(screen, slot) > 200;
}

bool LyricsShown(const QImage& screen) {
    return CountColor(screen, Screen, TLyricColors().NormalFill) > 2000;
}
bool SyllableLit(const QImage& screen) {
    return CountColor(screen, Screen, TLyricColors().HighlightFill) > 500;
}
// The score window stands in the middle of the stage with its score in gold.
bool ScoreWindowShown(const QImage& screen) {
    return CountColor(screen, QRect(Centre - QPoint(300, 250), QSize(600, 500)), ScoreGold) > 300;
}
// "PAUSADO" stands in lime in the middle of the stage.
bool PauseShown(const QImage& screen) {
    return CountColor(screen, QRect(Centre - QPoint(200, 60), QSize(400, 120)), Lime) > 300;
}

void KeepScreenshot(const QImage& screen, const std::string& name) {
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS"))
        screen.save(QString::fromLatin1(keep) + "/" + QString::fromStdString(name) + ".png");
}

// Six syllables on the song's note, one every 400 ms from half a second on; the song lasts a
// minute, far longer than a test needs.
std::string SongSinging(uint8_t note) {
    std::vector<stagetest::TSyllableAt> syllables;
    const char* const words[] = {"/Can", "ta ", "can", "ta ", "mais ", "um"};
    uint32_t ms = 500;
    for (const char* word : words) {
        syllables.push_back({ms, word, note, 300});
        ms += 400;
    }
    return stagetest::KaraokeFile(syllables, true, 60000);
}

// A program in TV mode playing three songs named on its command line (the first plays, the
// other two wait as CDs at the stage's corner).
class TVModeProgram : public testing::Test {
  protected:
    void StartWithThreeSongs() {
        ASSERT_TRUE(Program.StartServers()) << Program.PulseLog();
        TReg().WriteBool("TVMode", true);
        QStringList songs;
        const uint8_t notes[] = {62, 69, 77};
        for (int i = 0; i < 3; ++i) {
            const std::string path =
                (Program.Folder() / ("song" + std::to_string(i + 1) + ".kar")).string();
            fixtures::WriteFile(path, SongSinging(notes[i]));
            songs.append(QString::fromStdString(path));
        }
        ASSERT_TRUE(Program.Start(Vocalio, songs));
        const QImage playing = Program.WaitForScreen(60, [](const QImage& screen) {
            return LyricsShown(screen) && CDShown(screen, FirstCD) && CDShown(screen, SecondCD);
        });
        KeepScreenshot(playing, "tv-first-song");
        ASSERT_TRUE(LyricsShown(playing)) << "the first song shows no lyrics";
        ASSERT_TRUE(CDShown(playing, SecondCD)) << "the other two songs are not reserved";
    }
    void TearDown() override {
        if (Vocalio.state() == QProcess::NotRunning) return;
        Vocalio.terminate();
        EXPECT_TRUE(Vocalio.waitForFinished(30000));
    }
    void Key(const std::string& keys) { EXPECT_EQ(Program.RunOn("xdotool key " + keys), 0); }

    TProgramOnXvfb Program{"vocalio-tv"};
    QProcess Vocalio;
};

TEST_F(TVModeProgram, SkippingASongSungPastTwoThirdsShowsItsScoreFirstAndCutsNoReservation) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    StartWithThreeSongs();
    const QImage sung = Program.WaitForScreen(30, SyllableLit);
    ASSERT_TRUE(SyllableLit(sung)) << "no syllable lit up";
    QThread::msleep(3000);  // all six syllables sung

    Key("Right");
    const QImage score = Program.WaitForScreen(30, ScoreWindowShown);
    KeepScreenshot(score, "tv-skip-score");
    ASSERT_TRUE(ScoreWindowShown(score)) << "no score window after the skip";
    // The next song waits for the score: it has not started, and both CDs are still there.
    EXPECT_FALSE(LyricsShown(score)) << "the next song started under the score window";
    EXPECT_TRUE(CDShown(score, FirstCD) && CDShown(score, SecondCD));

    // Once the window has closed, the second song plays and the third waits.
    const auto secondPlays = [](const QImage& screen) {
        return !ScoreWindowShown(screen) && LyricsShown(screen) && CDShown(screen, FirstCD) &&
               !CDShown(screen, SecondCD);
    };
    const QImage next = Program.WaitForScreen(40, secondPlays);
    KeepScreenshot(next, "tv-skip-next");
    ASSERT_TRUE(secondPlays(next)) << "the second song did not follow the score window";
    // Nothing moves the queue on again: the song that has just started goes on.
    QThread::msleep(4000);
    const QImage later = Program.WaitForScreen(1, [](const QImage&) { return true; });
    EXPECT_TRUE(CDShown(later, FirstCD)) << "the third song cut the second one";
    EXPECT_FALSE(ScoreWindowShown(later));
}

TEST_F(TVModeProgram, PausadoGoesWhateverEndsThePause) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    StartWithThreeSongs();
    struct TCase {
        const char* Key;
        const char* What;
    };
    // Each ends the pause early in the song (no score): a restart, the next song, a stop.
    for (const TCase c :
         {TCase{"Left", "restart"}, TCase{"Right", "next song"}, TCase{"period", "stop"}}) {
        SCOPED_TRACE(c.What);
        Key("space");
        const QImage paused = Program.WaitForScreen(10, PauseShown);
        KeepScreenshot(paused, std::string("tv-paused-") + c.Key);
        ASSERT_TRUE(PauseShown(paused)) << "Space showed no \"PAUSADO\"";
        Key(c.Key);
        const QImage after =
            Program.WaitForScreen(10, [](const QImage& screen) { return !PauseShown(screen); });
        KeepScreenshot(after, std::string("tv-unpaused-") + c.Key);
        EXPECT_FALSE(PauseShown(after)) << "\"PAUSADO\" stayed on the stage";
    }
}

// Where the options menu stands: the box of its rows (the accent colour's, or black across where
// an item is lit), and the black band of the item that is lit.
struct TMenuOnScreen {
    QRect Area;
    int BandTop = -1, BandHeight = 0;
};

TMenuOnScreen FindMenu(const QImage& screen) {
    TMenuOnScreen menu;
    const auto is = [&](int x, int y, const QColor& color) {
        return (screen.pixel(x, y) | 0xFF000000u) == color.rgb();
    };
    // Runs of the accent colour at least 100 pixels long inside the stage's frame, which is drawn
    // in that colour along the screen's edges.
    for (int y = 10; y < screen.height() - 10; ++y)
        for (int x = 0, run = 0; x <= screen.width(); ++x) {
            if (x < screen.width() && is(x, y, Accent)) {
                ++run;
                continue;
            }
            if (run >= 100) menu.Area |= QRect(x - run, y, run, 1);
            run = 0;
        }
    if (menu.Area.isEmpty()) return menu;
    // The longest run of rows black at the menu's right margin, where no text reaches: the lit
    // item (a separator's line is only two rows).
    for (int y = std::max(0, menu.Area.top() - 100), run = 0;
         y <= std::min(screen.height() - 1, menu.Area.bottom() + 100); ++y) {
        bool black = true;
        for (int x = menu.Area.right() - 8; x <= menu.Area.right() - 3 && black; ++x)
            black = is(x, y, Qt::black);
        run = black ? run + 1 : 0;
        if (run > menu.BandHeight) {
            menu.BandHeight = run;
            menu.BandTop = y - run + 1;
        }
    }
    if (menu.BandHeight > 0) menu.Area |= QRect(menu.Area.left(), menu.BandTop, 1, menu.BandHeight);
    return menu;
}

TEST_F(TVModeProgram, TheOptionsMenuIsReadFromTheSofaAndAnswersTheArrowKeys) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    StartWithThreeSongs();
    // A row of letters read from three metres: at least a twentieth of the screen's height.
    const int readable = Screen.height() / 20;
    const auto open = [](const QImage& screen) { return FindMenu(screen).Area.height() > 200; };
    Key("F10");
    const QImage opened = Program.WaitForScreen(10, open);
    KeepScreenshot(opened, "tv-menu");
    const TMenuOnScreen menu = FindMenu(opened);
    ASSERT_TRUE(open(opened)) << "F10 opened no menu in the panel's colours";
    // The first item is lit, as tall as the letters need.
    EXPECT_EQ(menu.BandTop, menu.Area.top());
    EXPECT_GE(menu.BandHeight, readable);

    // Down lights the next item ("Nível de dificuldade da pontuação"), one row lower.
    Key("Down");
    const QImage down = Program.WaitForScreen(
        10, [&](const QImage& screen) { return FindMenu(screen).BandTop > menu.BandTop + 10; });
    const TMenuOnScreen moved = FindMenu(down);
    EXPECT_NEAR(moved.BandTop - menu.BandTop, menu.BandHeight, 4);

    // Enter opens its submenu, the chosen level ("Normal") on blue.
    Key("Return");
    const auto chosenShown = [&](const QImage& screen) {
        return CountColor(screen, Screen, ChosenBlue) > readable * 100;
    };
    const QImage submenu = Program.WaitForScreen(10, chosenShown);
    KeepScreenshot(submenu, "tv-menu-difficulty");
    EXPECT_TRUE(chosenShown(submenu)) << "Enter did not open the difficulty submenu";

    Key("Escape");
    Program.WaitForScreen(10, [&](const QImage& screen) { return !chosenShown(screen); });
    Key("Escape");
    const QImage closed =
        Program.WaitForScreen(10, [&](const QImage& screen) { return !open(screen); });
    KeepScreenshot(closed, "tv-menu-closed");
    EXPECT_FALSE(open(closed)) << "Esc left the menu open";
}

}  // namespace
