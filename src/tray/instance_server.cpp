#include "tray/instance_server.h"

namespace varnolt::tray {

InstanceServer::InstanceServer(InstanceGuard& guard, QObject* parent)
    : QObject(parent), guard_(guard), notifier_(guard.listener(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        if (guard_.accept_request()) {
            emit activation_requested();
        }
    });
}

}  // namespace varnolt::tray
