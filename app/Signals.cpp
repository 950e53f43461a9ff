/*
 * Brings SIGTERM, SIGINT and SIGHUP to the Qt event loop through a socket pair. The handler writes
 * the signal number as one byte into the write end. A QSocketNotifier on the read end then calls
 * ReadSignals, which emits Received once per byte. The ends live in file-level variables because a
 * handler can reach nothing else.
 */
#include "app/Signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <csignal>

namespace {

constexpr std::array<int, 3> Watched = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler: a handler may only write to a descriptor.
int SignalWriteEnd = -1;
int SignalReadEnd = -1;

void OnSignal(int signal) {
    // write may change errno under code that the signal interrupted.
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // The write end is non-blocking, so a full buffer drops the byte instead of stalling the
    // handler.
    [[maybe_unused]] const ssize_t written = write(SignalWriteEnd, &number, 1);
    errno = saved;
}

void Handle(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Watched) sigaction(signal, &action, nullptr);
}

}  // namespace

TTerminationSignals::TTerminationSignals(QObject* owner) : QObject(owner) {
    int ends[2];
    // On failure no handler is installed, and SignalReadEnd stays -1, so the destructor does
    // nothing.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
    SignalReadEnd = ends[0];
    SignalWriteEnd = ends[1];
    FNotifier = new QSocketNotifier(SignalReadEnd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TTerminationSignals::ReadSignals);
    Handle(&OnSignal);
}

TTerminationSignals::~TTerminationSignals() {
    if (SignalReadEnd < 0) return;
    // Defaults come back before the ends close, so a late signal never writes to a closed
    // descriptor.
    Handle(SIG_DFL);
    delete FNotifier;
    close(SignalReadEnd);
    close(SignalWriteEnd);
    SignalReadEnd = SignalWriteEnd = -1;
}

// Drains every pending byte; the non-blocking read ends the loop once the buffer is empty.
void TTerminationSignals::ReadSignals() {
    unsigned char number = 0;
    while (read(SignalReadEnd, &number, 1) == 1) emit Received(number);
}
