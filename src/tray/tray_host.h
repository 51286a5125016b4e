// Whether a system tray is there to show an icon in, and a watcher for one to appear.
#pragma once

#include <QObject>
#include <QTimer>

namespace varnolt::tray {

// Whether a system tray can show an icon right now: a StatusNotifierItem host on the
// session bus, or an XEmbed tray on the X display (always true on macOS). On Wayland only the
// StatusNotifierItem host counts: Qt docks into an XEmbed tray from its xcb platform only.
//
// Qt decides between its D-Bus tray and XEmbed once, when the first tray icon is created,
// and remembers that answer; so the icon must not be created before a host is there.
[[nodiscard]] bool tray_host_present();

// Reports once when a tray host appears.
class TrayHostWatcher final : public QObject {
    Q_OBJECT

public:
    explicit TrayHostWatcher(QObject* parent = nullptr);
    void start();

signals:
    void host_appeared();

private:
    void check();

    QTimer poll_;
    bool reported_ = false;
};

}  // namespace varnolt::tray
