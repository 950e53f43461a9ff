#pragma once

#include <sys/types.h>
#include <string>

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
    std::string Dir;
    std::string Socket;
    std::string PreviousServer;
    bool HadPreviousServer = false;
    pid_t Pid = -1;
};
