// The options menu of the real program on a real X server: the panel's menu button opens it in
// the panel's colours, its difficulty submenu shows the chosen level on blue, and Esc closes it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

#include "tests/support/ProgramOnXvfb.h"

namespace {

// The panel opens 20 pixels in from the stage's corner; its menu button, the menu that opens
// under it, the difficulty item and where its submenu shows the chosen level ("Normal").
const QPoint MenuButton(20 + 126, 20 + 73);
const QRect MenuArea(20 + 115, 20 + 95, 220, 145);
const QPoint DifficultyItem(20 + 180, 20 + 120);
const QRect ChosenLevel(20 + 340, 20 + 150, 120, 16);
const QColor Accent(175, 223, 224);
const QColor ChosenBlue(0, 0, 255);

int CountExactly(const QImage& image, const QRect& area, const QColor& color) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (image.pixelColor(x, y) == color) ++count;
    return count;
}

bool MenuOpen(const QImage& screen) {
    return CountExactly(screen, MenuArea, Accent) > MenuArea.width() * MenuArea.height() / 2;
}

TEST(OptionsMenuProgram, TheMenuButtonOpensTheMenuAndItsDifficultySubmenu) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-menu");
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();
    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {}));
    // The panel is up once its menu button answers: click until the menu shows.
    QImage opened;
    for (int attempt = 0; attempt < 10 && !MenuOpen(opened); ++attempt) {
        program.ClickAt(MenuButton.x(), MenuButton.y());
        opened = program.WaitForScreen(3, MenuOpen);
    }
    ASSERT_TRUE(MenuOpen(opened)) << "the menu did not open in the panel's colour";

    EXPECT_EQ(program.RunOn("xdotool mousemove " + std::to_string(DifficultyItem.x()) + " " +
                            std::to_string(DifficultyItem.y())),
              0);
    const QImage submenu = program.WaitForScreen(10, [](const QImage& screen) {
        return CountExactly(screen, ChosenLevel, ChosenBlue) > ChosenLevel.width() * 8;
    });
    EXPECT_GT(CountExactly(submenu, ChosenLevel, ChosenBlue), ChosenLevel.width() * 8)
        << "the chosen difficulty is not shown on blue";

    EXPECT_EQ(program.RunOn("xdotool key Escape key Escape"), 0);
    const QImage closed =
        program.WaitForScreen(10, [](const QImage& screen) { return !MenuOpen(screen); });
    EXPECT_FALSE(MenuOpen(closed)) << "Esc left the menu open";
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS")) {
        opened.save(QString::fromLatin1(keep) + "/menu-opened.png");
        submenu.save(QString::fromLatin1(keep) + "/menu-difficulty.png");
    }

    vocalio.terminate();
    ASSERT_TRUE(vocalio.waitForFinished(20000));
}

}  // namespace
