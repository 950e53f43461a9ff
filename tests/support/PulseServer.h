#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

// A private PulseAudio server for tests: a null sink (whose monitor can be recorded) and a null
// source, a socket in a temporary folder, nothing shared with a user's own server. The test
// process is pointed at it through PULSE_SERVER; the server is stopped when this object goes.
class TPulseServer {
  public:
    // Is the pulseaudio program installed?
    static bool Installed();

    TPulseServer();
    ~TPulseServer();
    TPulseServer(const TPulseServer&) = delete;
    TPulseServer& operator=(const TPulseServer&) = delete;

    // Starts the server and waits (up to 10 s) until it accepts connections; false on failure,
    // with the server's output in Log().
    bool Start();
    void Stop();
    std::string Log() const;
    const std::string& Folder() const { return Dir; }

  private:
    const TTempFolder Temp{"vocalio-pulse", "/tmp"};
    const std::string Dir = Temp.Path().string();
    const std::string Socket = Dir + "/native";
    std::optional<TScopedEnv> ServerEnv;  // PULSE_SERVER while the server runs
    pid_t Pid = -1;
};
