#pragma once

// Waits for what a test expects to happen on the GUI thread (a notification, a repaint), running
// the event loop meanwhile.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

// True once `done` holds; false after `ms` without.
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
