#pragma once

// A phone as the tests play it: raw bytes to a server on this machine and the raw answer back,
// sent from a thread of its own while the test's thread runs the Qt event loop (the server asks
// its desk there). Only loopback addresses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "tests/support/QtApp.h"

namespace rawhttp {

// A connected socket to 127.0.0.1:port with receive and send timeouts, or -1.
inline int Connect(int port, int timeoutMs = 5000) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes the connection (or the timeout).
inline std::string ReadAll(int fd) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    return answer;
}

// The server closed (or reset) the connection without answering; false when the timeout passed
// with the connection still open.
inline bool ClosedByServer(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Sends the request and returns the whole answer; the event loop runs meanwhile.
inline std::string Exchange(int port, const std::string& request) {
    std::string answer;
    std::atomic<bool> done = false;
    std::thread phone([&] {
        const int fd = Connect(port);
        if (fd >= 0) {
            // A server that refuses early may close before taking all of it.
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            answer = ReadAll(fd);
            ::close(fd);
        }
        done = true;
    });
    WaitFor([&] { return done.load(); }, 15000);
    phone.join();
    return answer;
}

// The status of an answer ("HTTP/1.1 404 ..." -> 404); 0 for no answer.
inline int Status(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// The body of an answer.
inline std::string Body(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

inline std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: vocalio\r\n\r\n";
}

inline std::string Post(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: vocalio\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace rawhttp
