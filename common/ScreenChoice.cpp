/*
 * Keeps the screen rules as pure functions over TScreenEntry vectors, so they run the same on the
 * desktop's screens and on a test list. TScreenList::Entries turns any screen source into such a
 * vector, and TSystemScreens supplies QGuiApplication's screens and relays their arrivals,
 * removals and geometry changes through Changed. The stage setting is loaded with read errors
 * swallowed and saved with write errors raised. The last two functions move real widgets onto the
 * chosen screen.
 */
#include "common/ScreenChoice.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "common/Reg.h"

TStageScreenSetting LoadStageScreenSetting() {
    TStageScreenSetting setting;
    try {
        const TReg reg;
        // Anything below -1 becomes -1, e.g. -5, so a stored value means either nothing chosen or
        // a place.
        setting.Position = std::max(-1, reg.ReadInteger(QStringLiteral("StageScreen"), -1));
        setting.Name = reg.ReadString(QStringLiteral("StageScreenName"), QString());
    } catch (const ERegistry&) {
        // Settings that cannot be read were told at start: the primary screen, as without a choice.
    }
    return setting;
}

void SaveStageScreenSetting(const TStageScreenSetting& setting) {
    TReg reg;
    reg.WriteInteger(QStringLiteral("StageScreen"), setting.Position);
    reg.WriteString(QStringLiteral("StageScreenName"), setting.Name);
}

int PrimaryScreenIndex(const std::vector<TScreenEntry>& screens) {
    for (int i = 0; i < int(screens.size()); ++i)
        if (screens[i].Primary) return i;
    return screens.empty() ? -1 : 0;
}

// With screens [DP-1, HDMI-1] and saved {0, "HDMI-1"} the name wins and gives 1; with [HDMI-1,
// HDMI-1] and saved {1, "HDMI-1"} the place matches and gives 1; a name found nowhere falls back
// to the place, and a place of 5 among 2 screens falls back to the primary.
int StageScreenIndex(const std::vector<TScreenEntry>& screens, const TStageScreenSetting& saved) {
    const int count = int(screens.size());
    const bool placeExists = saved.Position >= 0 && saved.Position < count;
    if (!saved.Name.isEmpty()) {
        if (placeExists && screens[saved.Position].Name == saved.Name) return saved.Position;
        for (int i = 0; i < count; ++i)
            if (screens[i].Name == saved.Name) return i;
    }
    if (placeExists) return saved.Position;
    return PrimaryScreenIndex(screens);
}

int PanelScreenIndex(const std::vector<TScreenEntry>& screens, int stage, bool chosen) {
    // Also hands back -1 unchanged when there are no screens.
    if (!chosen || screens.size() < 2 || stage < 0) return stage;
    const int primary = PrimaryScreenIndex(screens);
    // With 3 screens and the primary at 0: stage 2 gives panel 0, stage 0 gives panel 1.
    if (stage != primary) return primary;
    return stage == 0 ? 1 : 0;
}

QStringList ScreenCaptions(const std::vector<TScreenEntry>& screens) {
    QStringList captions;
    for (int i = 0; i < int(screens.size()); ++i) {
        const TScreenEntry& screen = screens[i];
        const QString name =
            screen.Name.isEmpty() ? QStringLiteral("Tela %1").arg(i + 1) : screen.Name;
        captions << QStringLiteral("%1 \u2014 %2x%3")
                        .arg(name)
                        .arg(screen.Size.width())
                        .arg(screen.Size.height());
    }
    // Duplicates are counted on the unsuffixed copy, so every sharer gets a suffix: two "HDMI-1 —
    // 1920x1080" become "… (1)" and "… (2)". Unnamed screens are already told apart by "Tela N".
    const QStringList plain = captions;
    for (int i = 0; i < captions.size(); ++i)
        if (plain.count(plain[i]) > 1) captions[i] += QStringLiteral(" (%1)").arg(i + 1);
    return captions;
}

std::vector<TScreenEntry> TScreenList::Entries() const {
    std::vector<TScreenEntry> entries;
    const QScreen* primary = Primary();
    for (const QScreen* screen : Screens())
        entries.push_back({screen->name(), screen->geometry().size(), screen == primary});
    return entries;
}

TSystemScreens::TSystemScreens(QObject* owner) : TScreenList(owner) {
    for (QScreen* screen : QGuiApplication::screens()) Follow(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // The new screen is followed before Changed is raised, so its later geometry changes are
        // heard too.
        Follow(screen);
        emit Changed();
    });
    // At once: the system moves the windows of a screen that goes once this signal is over.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &TScreenList::Changed);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &TScreenList::Changed);
}

void TSystemScreens::Follow(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &TScreenList::Changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &TScreenList::Changed);
}

QList<QScreen*> TSystemScreens::Screens() const {
    return QGuiApplication::screens();
}

QScreen* TSystemScreens::Primary() const {
    return QGuiApplication::primaryScreen();
}

void PlaceWindowOnScreen(QWidget& window, QScreen* screen, const QRect& rect) {
    if (screen == nullptr) return;
    const QScreen* current = window.screen();
    // Screens of one virtual desktop count as siblings; only a move outside them forces the hide
    // and show.
    const bool otherDesktop =
        current && current != screen && !current->virtualSiblings().contains(screen);
    const bool showAgain = otherDesktop && window.isVisible();
    if (showAgain) window.hide();
    // The screen is set before the geometry, so the rect is applied on the new screen.
    window.setScreen(screen);
    window.setGeometry(rect);
    if (showAgain) window.show();
}

void CentreOnScreenOf(QWidget& window, const QWidget* over) {
    QScreen* screen = over ? over->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    window.setScreen(screen);
    // The window's centre lands on the screen's full geometry centre: a 400x300 window on a
    // 1920x1080 screen at the origin moves to (760, 390).
    window.move(screen->geometry().center() - window.rect().center());
}
