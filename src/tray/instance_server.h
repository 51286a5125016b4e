// Answers later starts of the program on the same configuration directory: each one asks
// the running tray to show itself.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <string>

#include "core/runtime/single_instance.h"

namespace varnolt::tray {

// Lives on the main thread while the guard it serves is listening. Requests made before it
// existed wait in the guard's queue and are answered once the event loop runs.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    // `log` takes a line for the verbose log.
    InstanceServer(InstanceGuard& guard, std::function<void(const std::string&)> log,
                   QObject* parent = nullptr);

signals:
    // A later start of this user's asked for the settings.
    void activation_requested();

private:
    void answer();

    InstanceGuard& guard_;
    std::function<void(const std::string&)> log_;
    QSocketNotifier notifier_;
    // Out of file descriptors, the waiting request keeps the socket readable: the notifier
    // rests meanwhile instead of firing again at once.
    QTimer resume_;
};

}  // namespace varnolt::tray
