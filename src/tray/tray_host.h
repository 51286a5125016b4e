// A watcher for a system tray to show the icon in.
#pragma once

#include <QObject>
#include <QTimer>

namespace varnolt::tray {

// Reports once whether a system tray can show an icon: a StatusNotifierItem host on the
// session bus, or an XEmbed tray on the X display (always one on macOS). On Wayland only the
// StatusNotifierItem host counts: Qt docks into an XEmbed tray from its xcb platform only.
//
// Qt decides between its D-Bus tray and XEmbed once, when the first tray icon is created,
// and remembers that answer; so the icon must not be created before a host is there.
//
// Every question to the bus is asynchronous: a bus that does not answer delays the answer,
// never the main thread's event loop.
class TrayHostWatcher final : public QObject {
    Q_OBJECT

public:
    explicit TrayHostWatcher(QObject* parent = nullptr);
    // Asks at once, then watches until a host appears.
    void start();

signals:
    // A tray is there. Once, and nothing more after it.
    void host_appeared();
    // The first answers are in and no tray is there (yet). Once at most, before any
    // host_appeared.
    void host_absent();

private slots:
    // Asks the StatusNotifierWatcher whether a host is registered, unless a question is
    // on its way already. A slot: QtDBus connects the watcher's signal to it by name.
    void ask_bus();

private:
    void check();
    void bus_answered(bool host_registered);
    // Emits host_absent once the display and the bus have both answered without a tray.
    void report_if_absent();
    void report();

    QTimer poll_;
    bool reported_ = false;
    bool absent_reported_ = false;
    bool bus_question_pending_ = false;
    // The bus has answered once, or there is none to ask.
    bool bus_answered_ = false;
};

}  // namespace varnolt::tray
