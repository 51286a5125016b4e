/*
 * Turns read events on the guard's listening socket into activation signals. Each event makes
 * answer() take one request from the guard; when descriptors run out, the notifier is switched off
 * and a single-shot timer switches it on again.
 */
#include "tray/instance_server.h"

#include <utility>

namespace varnolt::tray {
namespace {

constexpr int RESUME_AFTER_MS = 250;

}  // namespace

// The guard must already be listening, since its descriptor is read once here, and must outlive
// this object, which keeps a reference.
InstanceServer::InstanceServer(InstanceGuard& guard, std::function<void(const std::string&)> log,
                               QObject* parent)
    : QObject(parent),
      guard_(guard),
      log_(std::move(log)),
      notifier_(guard.listener(), QSocketNotifier::Read) {
    resume_.setSingleShot(true);
    resume_.setInterval(RESUME_AFTER_MS);
    // The request still waiting then fires the notifier again, which retries it.
    connect(&resume_, &QTimer::timeout, this, [this] { notifier_.setEnabled(true); });
    connect(&notifier_, &QSocketNotifier::activated, this, &InstanceServer::answer);
}

void InstanceServer::answer() {
    switch (guard_.accept_request()) {
        case InstanceGuard::Request::activation:
            emit activation_requested();
            break;
        case InstanceGuard::Request::foreign:
            log_("a request from another user's process was refused");
            break;
        case InstanceGuard::Request::no_descriptor:
            notifier_.setEnabled(false);
            if (!resume_.isActive()) {
                log_("a second start waits: out of file descriptors");
                resume_.start();
            }
            break;
        case InstanceGuard::Request::none:
            break;
    }
}

}  // namespace varnolt::tray
