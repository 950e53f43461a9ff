// The stage on the bar's TV and the control panel on the laptop, off screen on a desktop of two
// screens side by side (as a laptop and a TV are), with a screen list the test unplugs.
#include <gtest/gtest.h>

#include <QMenu>
#include <QScreen>
#include <fstream>

#include "panel/CtrlPnl.h"
#include "panel/OptionsMenu.h"
#include "scoring/Detalhes.h"
#include "tests/support/PixelCount.h"
#include "tests/support/ScreenListDouble.h"
#include "tests/support/StageFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using stagetest::TSyllableAt;

const QRect LaptopArea(0, 0, 1280, 800);
const QRect TVArea(1280, 0, 1920, 1080);

// The off-screen platform's desktop, set before the application starts: the laptop at the left,
// the TV at its right. The platform lists its screens in the order of their names and makes the
// first one the primary, so the laptop's is named "DP-1".
const TTempFolder ConfigFolder("two-screens");
const bool TwoScreens = [] {
    const std::string path = (ConfigFolder.Path() / "screens.json").string();
    std::ofstream(path) << R"({"screens": [
        {"name": "DP-1", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96},
        {"name": "HDMI-1", "x": 1280, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]})";
    return qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + path.c_str());
}();

// Two lines; the second starts well after the first.
const std::vector<TSyllableAt> TwoLines = {
    {1000, "/Ci", 60, 200}, {1300, "ran", 62, 200}, {1600, "da ", 64, 200}, {2500, "/ci", 60, 200},
    {2800, "ran", 62, 200}, {3100, "di", 64, 200},  {3400, "nha", 65, 200}};

QScreen* ScreenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    return nullptr;
}

class StageScreensTest : public TStageFixture {
  protected:
    void SetUp() override {
        TStageFixture::SetUp();
        ASSERT_TRUE(TwoScreens);
        Screens.emplace();
        ASSERT_EQ(Screens->Screens(), QList<QScreen*>({Laptop(), TV()}));
        ASSERT_EQ(QGuiApplication::primaryScreen(), Laptop());
    }
    void TearDown() override {
        TStageFixture::TearDown();
        Screens.reset();
    }

    static QScreen* Laptop() { return ScreenNamed("DP-1"); }
    static QScreen* TV() { return ScreenNamed("HDMI-1"); }

    void SaveChoice(int position, const QString& name) {
        TReg().WriteInteger("StageScreen", position);
        TReg().WriteString("StageScreenName", name);
    }
    void ShowStage(const QStringList& songs) {
        TStageServices services = Services();
        services.Screens = &*Screens;
        MakeStage(songs, std::move(services));
        Stage->show();
    }
    QRect PanelArea() const { return Stage->ControlPanel()->geometry(); }
    int FontPixels() const { return Stage->Song().Lyric()->LineFont().pixelSize(); }

    // The stage fills its screen: window, picture and lyric width; its corner buttons and the
    // lyric lines inside.
    void ExpectStageFills(const QRect& area) {
        EXPECT_EQ(Stage->geometry(), area);
        EXPECT_EQ(Stage->StageBitmap().size(), area.size());
        EXPECT_EQ(Stage->Song().LyricWidth, area.width());
        const QWidget* power = Stage->findChild<QWidget*>("PowerBtn");
        EXPECT_EQ(power->geometry().right(), area.width() - 9);
        EXPECT_EQ(Stage->Semaforo()->geometry().bottom(), area.height() - 13);
        if (const TLyric* lyric = Stage->Song().Lyric()) {
            EXPECT_LE(lyric->Top + 2 * lyric->LineHeight, area.height());
            EXPECT_LE(lyric->Left + lyric->LineWidth, area.width());
        }
    }

    std::optional<TScreenListDouble> Screens;
};

TEST_F(StageScreensTest, TheStageStartsOnTheChosenTVAndThePanelStaysOnTheLaptop) {
    SaveChoice(1, "HDMI-1");
    ShowStage({Song("ciranda.kar", TwoLines, 6000)});
    EXPECT_EQ(Stage->StageScreen(), TV());
    ExpectStageFills(TVArea);
    EXPECT_EQ(Stage->PanelScreen(), Laptop());
    EXPECT_EQ(PanelArea().topLeft(), QPoint(20, 20));
    // The song plays on the TV, its lyric lit there.
    PlayTo(0);
    PlayTo(1000);
    EXPECT_GT(CountColor(Stage->StageBitmap(), TLyricColors().HighlightFill), 200);

    // Saved before the TV got its name, or by hand: its place finds it.
    Stage.reset();
    SaveChoice(1, "");
    ShowStage({});
    EXPECT_EQ(Stage->StageScreen(), TV());
}

TEST_F(StageScreensTest, AnUnpluggedTVSendsTheStageToTheLaptopMidSongAndItGoesBackLater) {
    SaveChoice(1, "HDMI-1");
    ShowStage({Song("ciranda.kar", TwoLines, 6000)});
    PlayTo(0);
    PlayTo(1000);
    PlayTo(1300);  // "Ciran" sung
    const int tvFont = FontPixels();
    const TLyricColors colors;

    Screens->Unplug(TV());
    EXPECT_EQ(Stage->StageScreen(), Laptop());
    ExpectStageFills(LaptopArea);
    EXPECT_LT(FontPixels(), tvFont);
    // The song goes on, its line drawn again at the new size with the sung part lit.
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_TRUE(Stage->LyricTimerEnabled());
    const int sung = CountColor(Stage->StageBitmap(), colors.HighlightFill);
    EXPECT_GT(sung, 100);
    EXPECT_GT(CountColor(Stage->StageBitmap(), colors.NormalFill), 100);
    PlayTo(1600);
    EXPECT_GT(CountColor(Stage->StageBitmap(), colors.HighlightFill), sung);
    // Alone on the laptop, the panel stands over the stage again.
    EXPECT_EQ(Stage->PanelScreen(), Laptop());
    EXPECT_EQ(PanelArea().topLeft(), QPoint(20, 20));

    Screens->PlugBack(TV());
    EXPECT_EQ(Stage->StageScreen(), TV());
    ExpectStageFills(TVArea);
    EXPECT_EQ(FontPixels(), tvFont);
    EXPECT_EQ(Stage->PanelScreen(), Laptop());
    PlayTo(2500);  // the next line, on the TV
    EXPECT_EQ(Stage->Song().Lyric()->Index, 4);
    EXPECT_EQ(Stage->Song().State(), 2);
    EXPECT_TRUE(Messages.isEmpty());
}

TEST_F(StageScreensTest, TheMenusChoiceMovesTheStageAndHoldsAtTheNextStart) {
    ShowStage({Song("ciranda.kar", TwoLines, 6000), Song("waiting.kar", TwoLines, 6000)});
    // Nothing chosen: the stage on the primary screen with the panel over it, as ever.
    EXPECT_EQ(Stage->StageScreen(), Laptop());
    ExpectStageFills(LaptopArea);
    EXPECT_EQ(Stage->PanelScreen(), Laptop());
    ASSERT_TRUE(Stage->QueueImages()[0]);
    EXPECT_EQ(Stage->QueueImages()[0]->pos(), QPoint(66, 116));  // under the panel

    TOptionsMenu& options = Stage->ControlPanel()->OptionsMenu();
    QMenu* menu = options.StageScreenMenu();
    emit options.aboutToShow();
    EXPECT_TRUE(menu->menuAction()->isVisible());
    EXPECT_EQ(menu->menuAction()->text(), "Tela do palco");
    QStringList captions;
    for (const QAction* item : menu->actions()) captions << item->text();
    EXPECT_EQ(captions, QStringList({"DP-1 \u2014 1280x800", "HDMI-1 \u2014 1920x1080"}));
    EXPECT_TRUE(menu->actions()[0]->isChecked());

    menu->actions()[1]->trigger();
    EXPECT_EQ(Stage->StageScreen(), TV());
    ExpectStageFills(TVArea);
    EXPECT_EQ(Stage->PanelScreen(), Laptop());
    EXPECT_EQ(PanelArea().topLeft(), QPoint(20, 20));
    // The row of reserved songs hangs in the stage's corner, where the panel is not.
    ASSERT_TRUE(Stage->QueueImages()[0]);
    EXPECT_EQ(Stage->QueueImages()[0]->pos(), QPoint(66, 26));
    EXPECT_EQ(TReg().ReadInteger("StageScreen", -1), 1);
    EXPECT_EQ(TReg().ReadString("StageScreenName", ""), "HDMI-1");
    emit options.aboutToShow();
    EXPECT_TRUE(menu->actions()[1]->isChecked());

    Stage.reset();
    ShowStage({});
    EXPECT_EQ(Stage->StageScreen(), TV());
    ExpectStageFills(TVArea);

    // One screen left: nothing to choose, the submenu is out of sight.
    Screens->Unplug(TV());
    emit Stage->ControlPanel()->OptionsMenu().aboutToShow();
    EXPECT_FALSE(Stage->ControlPanel()->OptionsMenu().StageScreenMenu()->menuAction()->isVisible());
    EXPECT_EQ(Stage->StageScreen(), Laptop());
}

TEST_F(StageScreensTest, InTVModeTheStageStandsAloneOnTheChosenScreenAndFollowsIt) {
    TReg().WriteBool("TVMode", true);
    SaveChoice(1, "HDMI-1");
    ShowStage({Song("ciranda.kar", TwoLines, 6000)});
    EXPECT_EQ(Stage->StageScreen(), TV());
    ExpectStageFills(TVArea);
    EXPECT_FALSE(Stage->ControlPanel()->isVisible());
    // The large messages stand in the middle of the TV, and of the laptop once the TV goes.
    Stage->ShowStageGauge("VOLUME GERAL", 50, 3000);
    const QWidget* gauge = Stage->findChild<QWidget*>("TVGauge");
    EXPECT_EQ(gauge->geometry().center().x(), TVArea.width() / 2 - 1);
    Screens->Unplug(TV());
    ExpectStageFills(LaptopArea);
    EXPECT_EQ(gauge->geometry().center().x(), LaptopArea.width() / 2 - 1);
    EXPECT_FALSE(Stage->ControlPanel()->isVisible());
}

TEST_F(StageScreensTest, TheScoreAndDetailsWindowsOpenOverTheStageOnTheTV) {
    SaveChoice(1, "HDMI-1");
    ShowStage({});
    std::vector<TSillable> syllables(3);
    TFrmScore score(syllables, TScoreOptions(), Stage.get());
    EXPECT_EQ(score.geometry().center(), TVArea.center());
    TFrmDetalhes details(syllables, 0, Stage.get());
    EXPECT_EQ(details.geometry().center(), TVArea.center());
}

}  // namespace
