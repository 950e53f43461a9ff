#pragma once

// The screen list a test controls: the real screens of its display, which the test unplugs and
// plugs back (a screen cannot leave an Xvfb or off-screen display).

#include <QGuiApplication>
#include <QScreen>

#include "common/ScreenChoice.h"

class TScreenListDouble : public TScreenList {
  public:
    TScreenListDouble() : FAll(QGuiApplication::screens()), FPlugged(FAll) {}

    QList<QScreen*> Screens() const override { return FPlugged; }
    QScreen* Primary() const override {
        QScreen* primary = QGuiApplication::primaryScreen();
        return FPlugged.contains(primary) ? primary : FPlugged.value(0);
    }

    void Unplug(QScreen* screen) {
        FPlugged.removeAll(screen);
        emit Changed();
    }
    // Back at its place among the display's screens.
    void PlugBack(QScreen* screen) {
        QList<QScreen*> plugged;
        for (QScreen* each : FAll)
            if (each == screen || FPlugged.contains(each)) plugged.append(each);
        FPlugged = plugged;
        emit Changed();
    }

  private:
    const QList<QScreen*> FAll;
    QList<QScreen*> FPlugged;
};
