#pragma once

// The benchmarks' way to wait for the program: the event loop runs until what is awaited says so
// (a signal, a callback) or the time is up; nothing pumps events by hand.

#include <QEventLoop>
#include <QTimer>
#include <chrono>

class TEventWait {
  public:
    // What was awaited has come: Run returns (at once, if it is not running yet).
    void Done() {
        FDone = true;
        FLoop.quit();
    }
    // Forgets a Done that came before the wait that matters.
    void Reset() { FDone = false; }
    // Runs the event loop until Done or `timeout`; whether Done came. Done is forgotten after.
    bool Run(std::chrono::milliseconds timeout) {
        if (!FDone) {
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &FLoop, &QEventLoop::quit);
            limit.start(timeout);
            FLoop.exec();
        }
        const bool done = FDone;
        FDone = false;
        return done;
    }

  private:
    QEventLoop FLoop;
    bool FDone = false;
};

// Runs the event loop for `span`: the windows drawn, the events of the moment handled.
inline void RunEventsFor(std::chrono::milliseconds span) {
    TEventWait().Run(span);
}
