#include "tests/support/XvfbServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// Reads the display number Xvfb writes once it is ready; empty after 15 s or at end of file.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return number;
        number += c;
    }
    return {};
}

}  // namespace

TXvfbServer::TXvfbServer(int width, int height) : TXvfbServer({{width, height}}) {}

TXvfbServer::TXvfbServer(const std::vector<TScreen>& screens) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("no pipe for Xvfb");
    // -noreset: a server that resets whenever its last client leaves (a screenshot, an xdotool
    // call) drops connections that arrive meanwhile, which happens often while other tests'
    // servers start beside it.
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", std::to_string(pipeFds[1])};
    for (size_t i = 0; i < screens.size(); ++i)
        arguments.insert(arguments.end(), {"-screen", std::to_string(i),
                                           std::to_string(screens[i].Width) + "x" +
                                               std::to_string(screens[i].Height) + "x24"});
    arguments.insert(arguments.end(), {"-br", "-noreset", "-nolisten", "tcp"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        close(pipeFds[0]);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    const std::string number = FPid > 0 ? ReadDisplayNumber(pipeFds[0]) : std::string();
    close(pipeFds[0]);
    if (number.empty()) {
        this->~TXvfbServer();
        throw std::runtime_error("Xvfb did not start");
    }
    FDisplay = ":" + number;
}

TXvfbServer::~TXvfbServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
}
