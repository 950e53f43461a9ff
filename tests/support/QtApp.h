#pragma once

// The Qt application of a widget test program, and waiting on its event loop.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

// The program's QApplication, made on first use and kept for the whole program.
inline void EnsureQApplication() {
    static int argc = 1;
    static char name[] = "widget_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Waits for what a test expects to happen on the GUI thread (a notification, a repaint). True
// once `done` holds; false after `ms` without.
inline bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}
