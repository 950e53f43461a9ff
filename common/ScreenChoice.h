#pragma once

// Which screen the stage stands on and which one the control panel does, when a computer has
// more than one (the laptop plugged into the bar's TV): the guests look at the stage, the host
// works the panel. The rules work on a plain list of screens; TScreenList gives the system's
// screens and says when they change, and tests give a list of their own.

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

class QScreen;
class QWidget;

// One screen as the rules see it.
struct TScreenEntry {
    QString Name;
    QSize Size;
    bool Primary = false;
};

// The stage's screen kept in the settings: its place in the list ("StageScreen") and its name
// ("StageScreenName"). Nothing chosen yet: -1 and empty.
struct TStageScreenSetting {
    int Position = -1;
    QString Name;
    bool Chosen() const { return Position >= 0 || !Name.isEmpty(); }
};

TStageScreenSetting LoadStageScreenSetting();
// May throw ERegistry.
void SaveStageScreenSetting(const TStageScreenSetting& setting);

// The primary screen's place (the first screen when none is marked); -1 without screens.
int PrimaryScreenIndex(const std::vector<TScreenEntry>& screens);
// The stage's screen: the saved one found by its name (at its saved place when several screens
// share the name), else the one at the saved place, else the primary. -1 without screens.
int StageScreenIndex(const std::vector<TScreenEntry>& screens, const TStageScreenSetting& saved);
// The panel's screen: the stage's own while the host has not chosen a screen for the stage, or
// when there is no other; otherwise the primary, or the first other screen when the stage has
// the primary.
int PanelScreenIndex(const std::vector<TScreenEntry>& screens, int stage, bool chosen);
// "HDMI-1 — 1920x1080" for each screen; captions two screens would share get their place in the
// list after them, " (2)".
QStringList ScreenCaptions(const std::vector<TScreenEntry>& screens);

// The screens there are, in the system's order, and word when they change.
class TScreenList : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual QList<QScreen*> Screens() const = 0;
    virtual QScreen* Primary() const = 0;
    std::vector<TScreenEntry> Entries() const;

  signals:
    // A screen came or went, or one changed its size or place. Raised while a screen that goes
    // still exists, so windows on it can move before the system moves them itself.
    void Changed();
};

// The desktop's screens (QGuiApplication's).
class TSystemScreens : public TScreenList {
    Q_OBJECT
  public:
    explicit TSystemScreens(QObject* owner = nullptr);
    QList<QScreen*> Screens() const override;
    QScreen* Primary() const override;

  private:
    void Follow(QScreen* screen);
};

// Puts a window on a screen, at rect (in the screen's desktop coordinates). A visible window that
// goes to a screen of another X screen (not a part of its own desktop) is made anew there: it is
// hidden and shown again.
void PlaceWindowOnScreen(QWidget& window, QScreen* screen, const QRect& rect);
// Centres a window on the screen `over` stands on (the primary one without `over`).
void CentreOnScreenOf(QWidget& window, const QWidget* over);
