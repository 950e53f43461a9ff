/*
 * Runs a private pulseaudio server as a child process whose files all live in a temporary folder.
 * Start forks; the child points HOME and the XDG and Pulse paths at that folder, sends its output
 * to server.log and execs pulseaudio with a null sink, a null source and an anonymous unix socket.
 * The parent sets PULSE_SERVER and polls the socket until it connects, the child exits, or 10 s
 * pass. Stop ends the child, and Log reads its output.
 */
#include "tests/support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// True only once something listens on the socket; the socket file alone is not enough. The zeroed
// address keeps the truncated path null-terminated.
bool CanConnect(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

}  // namespace

bool TPulseServer::Installed() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Looks through PATH as execlp does, skipping empty entries; only the execute permission
        // is checked.
        if (!folder.empty() && access((folder + "/pulseaudio").c_str(), X_OK) == 0) return true;
    }
    return false;
}

TPulseServer::TPulseServer() = default;

TPulseServer::~TPulseServer() {
    Stop();
}

bool TPulseServer::Start() {
    // A server that is already running is not started twice.
    if (Pid > 0) return false;
    const std::string log = Dir + "/server.log";
    Pid = fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
        // Everything the server writes goes to the temporary folder, never to a user's home.
        setenv("HOME", Dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (Dir + "/runtime").c_str(), 1);
        setenv("PULSE_STATE_PATH", (Dir + "/state").c_str(), 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        const std::string protocol =
            "module-native-protocol-unix auth-anonymous=1 socket=" + Socket;
        // As root the server warns that it is meant for a user session but runs: -n skips the
        // default configuration, so only our modules load.
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L",
               "module-null-sink sink_name=vocalio_sink", "-L",
               "module-null-source source_name=vocalio_source", "-L", protocol.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit leaves the parent's exit handlers unrun in the
        // child.
        _exit(127);
    }
    ServerEnv.emplace("PULSE_SERVER", ("unix:" + Socket).c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(Socket)) return true;
        int status = 0;
        // A child that has already exited, such as 127 from a failed exec, ends the wait early and
        // is reaped.
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TPulseServer::Stop() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    // Gives the server about 3 s (100 tries of 30 ms) to stop on SIGTERM before it is killed.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
            Pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    kill(Pid, SIGKILL);
    // The blocking wait reaps the killed child so it does not linger.
    waitpid(Pid, nullptr, 0);
    Pid = -1;
}

std::string TPulseServer::Log() const {
    std::ifstream file(Dir + "/server.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
