#include "tray/instance_server.h"

#include <string>
#include <utility>

namespace varnolt::tray {
namespace {

constexpr int RESUME_AFTER_MS = 250;
// The rest after a wake that refused other users' requests.
constexpr int FOREIGN_PAUSE_MS = 20;
// Requests taken in one wake: a queue that fills as fast as it is emptied gives the event loop
// its turn.
constexpr int REQUESTS_PER_WAKE = 32;

// "10 s", "0.5 s".
std::string seconds_text(std::chrono::milliseconds span) {
    const auto whole = span.count() / 1000;
    const auto tenths = (span.count() % 1000) / 100;
    return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

}  // namespace

InstanceServer::InstanceServer(InstanceGuard& guard, std::function<void(const std::string&)> log,
                               std::chrono::milliseconds refusal_window, QObject* parent)
    : QObject(parent),
      guard_(guard),
      log_(std::move(log)),
      notifier_(guard.listener(), QSocketNotifier::Read) {
    resume_.setSingleShot(true);
    connect(&resume_, &QTimer::timeout, this, [this] {
        notifier_.setEnabled(true);
        // Requests that came meanwhile wait: take them now rather than at the next one.
        answer();
    });
    refusal_window_.setSingleShot(true);
    refusal_window_.setInterval(refusal_window);
    connect(&refusal_window_, &QTimer::timeout, this, &InstanceServer::report_refusals);
    connect(&notifier_, &QSocketNotifier::activated, this, &InstanceServer::answer);
}

void InstanceServer::answer() {
    int foreign = 0;
    for (int taken = 0; taken < REQUESTS_PER_WAKE; ++taken) {
        InstanceGuard::Incoming incoming = guard_.accept_request(answer_for_);
        switch (incoming.kind) {
            case InstanceGuard::Request::activation:
                // The other kinds were answered in full by answer_for_.
                if (incoming.request.kind == InstanceRequest::Kind::activate) {
                    emit activation_requested(incoming.request);
                }
                continue;
            case InstanceGuard::Request::foreign:
                ++foreign;
                continue;
            case InstanceGuard::Request::no_descriptor:
                refused(foreign);
                notifier_.setEnabled(false);
                if (!resume_.isActive()) {
                    log_("a second start waits: out of file descriptors");
                    resume_.start(RESUME_AFTER_MS);
                }
                return;
            case InstanceGuard::Request::none:
                break;
        }
        break;
    }
    if (foreign > 0) {
        refused(foreign);
        notifier_.setEnabled(false);
        if (!resume_.isActive()) {
            resume_.start(FOREIGN_PAUSE_MS);
        }
    }
}

void InstanceServer::refused(int count) {
    if (count == 0) {
        return;
    }
    if (refusal_window_.isActive()) {
        unreported_refusals_ += count;
        return;
    }
    log_("a request from another user's process was refused");
    unreported_refusals_ = count - 1;
    refusal_window_.start();
}

void InstanceServer::report_refusals() {
    if (unreported_refusals_ == 0) {
        return;
    }
    log_("refused " + std::to_string(unreported_refusals_) + " more request" +
         (unreported_refusals_ == 1 ? "" : "s") + " from other users' processes in the last " +
         seconds_text(std::chrono::milliseconds(refusal_window_.interval())));
    unreported_refusals_ = 0;
    // Counting goes on while they keep coming.
    refusal_window_.start();
}

}  // namespace varnolt::tray
