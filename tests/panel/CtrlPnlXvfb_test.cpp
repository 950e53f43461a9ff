// The control panel of the real program on a real X server: a song named on the command line
// plays with its play button lit; a click on pause lights the pause button instead, and a click on
// play lights the play button again.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

#include "tests/support/ProgramOnXvfb.h"

namespace {

// The panel opens 20 pixels in from the stage's corner; its pause and play buttons.
const QRect PlayButton(20 + 36, 20 + 34, 25, 22);
const QRect PauseButton(20 + 62, 20 + 34, 25, 22);
const QColor PlayingGreen(0x46, 0xA7, 0x58);
const QColor PausedAmber(0xFF, 0xB2, 0x24);

// Pixels of the area close to the colour.
int CountNear(const QImage& image, const QRect& area, const QColor& color) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) < 24 &&
                std::abs(pixel.green() - color.green()) < 24 &&
                std::abs(pixel.blue() - color.blue()) < 24)
                ++count;
        }
    return count;
}

void ClickAt(const TProgramOnXvfb& program, const QRect& button) {
    EXPECT_EQ(program.ClickAt(button.center().x(), button.center().y()), 0);
}

TEST(PanelProgram, PauseAndPlayOnThePanelOfTheRealProgram) {
    if (!TPulseServer::Installed()) GTEST_SKIP() << "needs PulseAudio";
    TProgramOnXvfb program("vocalio-panel");
    ASSERT_TRUE(program.StartServers()) << program.PulseLog();

    QProcess vocalio;
    ASSERT_TRUE(program.Start(vocalio, {QString::fromStdString(program.DemoSong().string())}));

    const QImage playing = program.WaitForScreen(
        30, [](const QImage& screen) { return CountNear(screen, PlayButton, PlayingGreen) > 20; });
    EXPECT_GT(CountNear(playing, PlayButton, PlayingGreen), 20) << "the play button is not lit";
    EXPECT_EQ(CountNear(playing, PauseButton, PausedAmber), 0);

    ClickAt(program, PauseButton);
    const QImage paused = program.WaitForScreen(
        10, [](const QImage& screen) { return CountNear(screen, PauseButton, PausedAmber) > 20; });
    EXPECT_GT(CountNear(paused, PauseButton, PausedAmber), 20) << "the pause button is not lit";
    EXPECT_EQ(CountNear(paused, PlayButton, PlayingGreen), 0);

    ClickAt(program, PlayButton);
    const QImage resumed = program.WaitForScreen(
        10, [](const QImage& screen) { return CountNear(screen, PlayButton, PlayingGreen) > 20; });
    EXPECT_GT(CountNear(resumed, PlayButton, PlayingGreen), 20) << "play did not resume";
    EXPECT_EQ(CountNear(resumed, PauseButton, PausedAmber), 0);
    if (const char* keep = std::getenv("VOCALIO_KEEP_SCREENSHOTS")) {
        paused.save(QString::fromLatin1(keep) + "/panel-paused.png");
        resumed.save(QString::fromLatin1(keep) + "/panel-resumed.png");
    }

    vocalio.terminate();
    ASSERT_TRUE(vocalio.waitForFinished(20000));
}

}  // namespace
