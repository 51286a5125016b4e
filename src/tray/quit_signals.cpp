// SIGINT and SIGTERM end the tray mode as Quit does.
#include "tray/quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "core/error.h"

namespace varnolt::tray {
namespace {

int signal_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe that the event loop watches.
// errno is kept, so the interrupted code never sees the write's result.
void forward_signal(int) {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

}  // namespace

void install_quit_signal_handlers(QObject* owner, std::function<void()> on_signal) {
    // The socket pair and the handlers are made once per process; each owner gets its own
    // watcher, which goes with it.
    if (signal_pipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) {
            throw Error(ErrorKind::tray,
                        std::string("cannot watch for SIGINT and SIGTERM: ") + std::strerror(errno));
        }
        // A burst of signals must never block the handler: a full socket drops the extra bytes.
        ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
        struct sigaction action = {};
        action.sa_handler = forward_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [callback = std::move(on_signal)] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signal_pipe[0], &byte, 1);
        callback();
    });
}

}  // namespace varnolt::tray
