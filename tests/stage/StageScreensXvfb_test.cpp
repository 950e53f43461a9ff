// The real program on a display of two screens, a laptop's (screen 0, 1280 x 800) and a TV's
// (screen 1, 1920 x 1080): the host sends the stage to the TV from the options menu while a song
// plays; the lyrics fill the TV, the panel stays on the laptop and takes the keys; the next start
// puts the stage on the TV at once, also in TV mode, where the options menu opens on the TV.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <cstdlib>
#include <utility>

#include "common/Reg.h"
#include "karaoke/Lyrics.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ProgramOnXvfb.h"

namespace {

constexpr int Laptop = 0, TV = 1;
const QSize TVSize(1920, 1080);
const QColor Accent(175, 223, 224);
// The panel, 20 pixels in from its screen's corner: its short part, its menu button, and the
// list part it unfolds below.
const QRect PanelTop(20, 20, 530, 91);
const QPoint MenuButton(20 + 126, 20 + 73);
const QRect ListPart(20, 20 + 91, 530, 185);

// The rows between the topmost and the bottommost pixel of the lyric's colours (both lines, lit
// or not); -1 for both without any.
std::pair<int, int> LyricRows(const QImage& image, const TLyricColors& colors) {
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] | 0xFF000000u;
            if (pixel == colors.NormalFill.rgb() || pixel == colors.HighlightFill.rgb()) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

void Keep(const QImage& screen, const char* name) {
    if (const char* folder = std::getenv("VOCALIO_KEEP_SCREENSHOTS"))
        screen.save(QString::fromLatin1(folder) + "/" + name);
}

TEST(StageScreensProgram, TheStageGoesToTheTVThePanelStaysOnTheLaptopAndTheNextStartsKeepIt) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-screens");
    program.Screens = {{1280, 800}, {TVSize.width(), TVSize.height()}};
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    const TLyricColors colors;
    const QString song = QString::fromStdString(program.DemoSong().string());
    const auto singing = [&](const QImage& screen) {
        return CountColor(screen, colors.NormalFill) > 2000;
    };
    const auto panelUp = [&](const QImage& screen) {
        return CountColor(screen, PanelTop, Accent) > 100;
    };

    QProcess first;
    ASSERT_TRUE(program.Start(first, {song}));
    // Nothing chosen yet: stage and panel on the laptop, as on a single screen.
    const auto laptopStage = [&](const QImage& screen) {
        return singing(screen) && panelUp(screen);
    };
    const QImage start = program.WaitForScreen(30, laptopStage, Laptop);
    ASSERT_TRUE(laptopStage(start));
    const auto [laptopTop, laptopBottom] = LyricRows(start, colors);
    const int laptopLyricHeight = laptopBottom - laptopTop;

    // Options menu, "Tela do palco" (the second item), the TV (its second screen).
    const auto menuOpen = [&](const QImage& screen) {
        return CountColor(screen, QRect(MenuButton + QPoint(0, 30), QSize(150, 40)), Accent) > 3000;
    };
    QImage opened;
    for (int attempt = 0; attempt < 10 && !menuOpen(opened); ++attempt) {
        program.ClickAt(MenuButton.x(), MenuButton.y());
        opened = program.WaitForScreen(3, menuOpen, Laptop);
    }
    ASSERT_TRUE(menuOpen(opened)) << "the options menu did not open";
    EXPECT_EQ(program.RunOn("xdotool key Down key Down key Right"), 0);
    const QImage submenu = program.WaitForScreen(
        5, [](const QImage& screen) { return CountColor(screen, QColor(0, 0, 255)) > 500; },
        Laptop);
    Keep(submenu, "screens-menu.png");
    EXPECT_EQ(program.RunOn("xdotool key Down key Return"), 0);

    // The lyrics on the TV, laid out for its size: their lines stand near its bottom edge, lower
    // than a stage of the laptop's height reaches, in letters taller than the laptop's.
    const auto onTV = [&](const QImage& screen) {
        const auto [top, bottom] = LyricRows(screen, colors);
        return singing(screen) && bottom > 900 && bottom - top > laptopLyricHeight + 30;
    };
    const QImage tv = program.WaitForScreen(30, onTV, TV);
    Keep(tv, "screens-tv.png");
    EXPECT_EQ(tv.size(), TVSize);
    EXPECT_TRUE(onTV(tv)) << "no lyrics across the TV";
    const auto panelOnly = [&](const QImage& screen) {
        return panelUp(screen) && CountColor(screen, colors.NormalFill) < 50;
    };
    const QImage laptop = program.WaitForScreen(10, panelOnly, Laptop);
    Keep(laptop, "screens-laptop.png");
    EXPECT_TRUE(panelOnly(laptop)) << "the laptop should show the panel alone";
    const auto sung = [&](const QImage& screen) {
        return CountColor(screen, colors.HighlightFill) > 1000;
    };
    EXPECT_TRUE(sung(program.WaitForScreen(30, sung, TV))) << "the song did not go on";
    EXPECT_EQ(TReg().ReadInteger("StageScreen", -1), TV);
    EXPECT_EQ(TReg().ReadString("StageScreenName", ""), "screen");

    // The keys reach the panel, with the pointer away from every window: Down unfolds its list.
    EXPECT_EQ(program.RunOn("xdotool mousemove 1200 700 key Down"), 0);
    // The laptop's screen is black around the panel until the list part unfolds there.
    const auto listShown = [&](const QImage& screen) {
        const int area = ListPart.width() * ListPart.height();
        return area - CountColor(screen, ListPart, Qt::black) > area / 4;
    };
    const QImage unfolded = program.WaitForScreen(10, listShown, Laptop);
    Keep(unfolded, "screens-laptop-list.png");
    EXPECT_TRUE(listShown(unfolded)) << "the panel did not take the key";

    // The power button, in the stage's corner on the TV, ends the program.
    EXPECT_EQ(program.RunOn("xdotool mousemove --screen 1 " + std::to_string(TVSize.width() - 16) +
                            " 13 click 1"),
              0);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);

    // The next start: the stage on the TV at once, the panel on the laptop.
    QProcess second;
    ASSERT_TRUE(program.Start(second, {song}));
    EXPECT_TRUE(onTV(program.WaitForScreen(30, onTV, TV))) << "the TV was not kept";
    const QImage again = program.WaitForScreen(10, panelOnly, Laptop);
    EXPECT_TRUE(panelOnly(again));
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(20000));

    // In TV mode the stage stands alone on the TV, and the options menu (F10) opens there, where
    // the host with the keypad looks.
    TReg().WriteBool("TVMode", true);
    QProcess third;
    ASSERT_TRUE(program.Start(third, {song}));
    EXPECT_TRUE(onTV(program.WaitForScreen(30, onTV, TV))) << "no lyrics on the TV in TV mode";
    const QImage emptyLaptop = program.WaitForScreen(
        1, [](const QImage&) { return true; }, Laptop);
    EXPECT_EQ(CountColor(emptyLaptop, Qt::black), emptyLaptop.width() * emptyLaptop.height());
    EXPECT_EQ(program.RunOn("xdotool key F10"), 0);
    // Lettered for the room, the menu spreads well below its first item, which is lit.
    const auto menuOnTV = [&](const QImage& screen) {
        return CountColor(screen, QRect(20, 100, 400, 300), Accent) > 20000;
    };
    const QImage tvMenu = program.WaitForScreen(10, menuOnTV, TV);
    Keep(tvMenu, "screens-tv-mode-menu.png");
    EXPECT_TRUE(menuOnTV(tvMenu)) << "the options menu did not open on the TV";
    third.terminate();
    ASSERT_TRUE(third.waitForFinished(20000));
}

}  // namespace
