// Answers later starts of the program on the same configuration directory: each one asks
// the running tray to show itself.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "core/runtime/single_instance.h"

namespace varnolt::tray {

// Lives on the main thread while the guard it serves is listening.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    InstanceServer(InstanceGuard& guard, QObject* parent = nullptr);

signals:
    // A later start of this user's asked for the settings.
    void activation_requested();

private:
    InstanceGuard& guard_;
    QSocketNotifier notifier_;
};

}  // namespace varnolt::tray
