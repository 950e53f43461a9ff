// Where the stage and the control panel stand when the computer has several screens.
#include "common/ScreenChoice.h"

#include <gtest/gtest.h>

namespace {

// A laptop (the primary) and a TV; a second TV; two screens of one X display, each named
// "screen" as Xvfb names them.
const std::vector<TScreenEntry> LaptopAndTV = {{"eDP-1", {1280, 800}, true},
                                               {"HDMI-1", {1920, 1080}, false}};
// Laptop as primary, then two external screens, so index 2 exists for the cases that save a place.
const std::vector<TScreenEntry> ThreeScreens = {
    {"eDP-1", {1280, 800}, true}, {"HDMI-1", {1920, 1080}, false}, {"DP-2", {2560, 1440}, false}};
// Both names are equal, so only the saved place can tell the screens apart.
const std::vector<TScreenEntry> SameNames = {{"screen", {1280, 800}, true},
                                             {"screen", {1920, 1080}, false}};
// The primary is not the first entry, so a default choice must land on index 1.
const std::vector<TScreenEntry> TVIsPrimary = {{"eDP-1", {1280, 800}, false},
                                               {"HDMI-1", {1920, 1080}, true}};
const std::vector<TScreenEntry> LaptopOnly = {{"eDP-1", {1280, 800}, true}};

TEST(ScreenChoice, TheStageGoesToTheSavedScreenByNameThenByPlaceElseThePrimary) {
    struct TCase {
        const char* What;
        std::vector<TScreenEntry> Screens;
        TStageScreenSetting Saved;
        int Stage;
    };
    // Lookup order: a name that exactly one screen carries wins; otherwise the saved place is used
    // if that index exists; otherwise the primary; an empty list gives -1. For example, {2,
    // "HDMI-1"} on ThreeScreens finds the name at 1 even though place 2 exists, and {1, "screen"}
    // with only SameNames[0] falls back to the primary, 0.
    const TCase cases[] = {
        {"nothing chosen", LaptopAndTV, {}, 0},
        {"nothing chosen, the TV is the primary", TVIsPrimary, {}, 1},
        {"the TV by its name", LaptopAndTV, {1, "HDMI-1"}, 1},
        {"the TV's name, found at another place", ThreeScreens, {2, "HDMI-1"}, 1},
        {"the TV unplugged: a name no screen has, a place that exists",
         ThreeScreens,
         {1, "HDMI-9"},
         1},
        {"the TV unplugged: neither its name nor its place", LaptopOnly, {1, "HDMI-1"}, 0},
        {"only a place was saved", LaptopAndTV, {1, ""}, 1},
        {"a name two screens share: the one at the saved place", SameNames, {1, "screen"}, 1},
        {"a name two screens share, the place gone", {SameNames[0]}, {1, "screen"}, 0},
        {"no screen at all", {}, {1, "HDMI-1"}, -1},
    };
    for (const TCase& c : cases) EXPECT_EQ(StageScreenIndex(c.Screens, c.Saved), c.Stage) << c.What;
}

TEST(ScreenChoice, ThePanelStandsApartOnlyOnceTheHostChoseTheStagesScreen) {
    struct TCase {
        const char* What;
        std::vector<TScreenEntry> Screens;
        int Stage;
        bool Chosen;
        int Panel;
    };
    // Until the host chooses, the panel shares the stage's screen; with one screen there is no
    // choice. Otherwise the panel goes to the primary, or, when the stage is on the primary, to
    // the first other screen: with LaptopAndTV and the stage at 0, that is 1.
    const TCase cases[] = {
        {"nothing chosen: over the stage, as on one screen", LaptopAndTV, 0, false, 0},
        {"one screen", LaptopOnly, 0, true, 0},
        {"the stage on the TV: the panel on the primary", LaptopAndTV, 1, true, 0},
        {"the stage on the third screen", ThreeScreens, 2, true, 0},
        {"the stage on the primary: the panel on the first other", TVIsPrimary, 1, true, 0},
        {"the stage on the primary, the first screen", LaptopAndTV, 0, true, 1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PanelScreenIndex(c.Screens, c.Stage, c.Chosen), c.Panel) << c.What;
}

TEST(ScreenChoice, CaptionsNameEachScreenWithItsSize) {
    EXPECT_EQ(ScreenCaptions(LaptopAndTV),
              QStringList({"eDP-1 \u2014 1280x800", "HDMI-1 \u2014 1920x1080"}));
    // Two TVs of one make and size, and a screen the system gives no name.
    const std::vector<TScreenEntry> twins = {
        {"HDMI-1", {1920, 1080}, true}, {"HDMI-1", {1920, 1080}, false}, {"", {800, 600}, false}};
    // Repeated captions get a 1-based count among their twins, and a screen with no name is called
    // "Tela" with its 1-based place, here 3.
    EXPECT_EQ(ScreenCaptions(twins),
              QStringList({"HDMI-1 \u2014 1920x1080 (1)", "HDMI-1 \u2014 1920x1080 (2)",
                           "Tela 3 \u2014 800x600"}));
}

}  // namespace
