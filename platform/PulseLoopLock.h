#pragma once

#include <pulse/thread-mainloop.h>

// Holds a PulseAudio threaded main loop's lock for a scope: every call on its context and streams
// from another thread is made under it.
class TPulseLoopLock {
  public:
    explicit TPulseLoopLock(pa_threaded_mainloop* loop) : FLoop(loop) {
        pa_threaded_mainloop_lock(FLoop);
    }
    ~TPulseLoopLock() { pa_threaded_mainloop_unlock(FLoop); }
    TPulseLoopLock(const TPulseLoopLock&) = delete;
    TPulseLoopLock& operator=(const TPulseLoopLock&) = delete;

  private:
    pa_threaded_mainloop* FLoop;
};
