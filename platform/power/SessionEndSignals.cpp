/*
 * Signals are turned into Qt events through a pipe: the handler writes a byte, a socket notifier
 * wakes the event loop, and Drain emits outside signal context. The pipe is global because a
 * signal handler is passed no object.
 */
#include "platform/power/SessionEndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

const Logger kLog("power");

// The handler only writes the signal's number into the pipe; the loop reads it.
int gPipe[2] = {-1, -1};

void OnSignal(int signal) {
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t wrote = ::write(gPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

SessionEndSignals::SessionEndSignals(QObject* parent) : QObject(parent) {
    // An open pipe means another watcher exists. Non-blocking ends keep the handler from waiting
    // on a full pipe and let Drain stop at an empty one.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        kLog.Write("session end signals are not watched");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

SessionEndSignals::~SessionEndSignals() {
    // Without a notifier this object installed nothing, and the pipe may belong to another
    // watcher.
    if (!notifier_) {
        return;
    }
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void SessionEndSignals::Drain() {
    unsigned char number = 0;
    while (::read(gPipe[0], &number, 1) == 1) {
        kLog.Write("session end: signal {}", static_cast<int>(number));
        emit ending(number);
    }
}

}  // namespace Rivulo::Platform
