#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A virtual X display of its own for one test (Xvfb -displayfd picks a free number, so tests in
// parallel never share one), black behind every window; it ends with this object.
class TXvfbServer {
  public:
    struct TScreen {
        int Width;
        int Height;
    };

    // Throws std::runtime_error when Xvfb cannot start.
    explicit TXvfbServer(int width = 1024, int height = 768);
    // A display of several screens, ":N.0", ":N.1"... (Qt lists each; a window stays on one).
    explicit TXvfbServer(const std::vector<TScreen>& screens);
    ~TXvfbServer();
    TXvfbServer(const TXvfbServer&) = delete;
    TXvfbServer& operator=(const TXvfbServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& Display() const { return FDisplay; }

  private:
    pid_t FPid = -1;
    std::string FDisplay;
};
