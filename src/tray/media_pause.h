// Pausing the media that plays when a ring comes: every MPRIS player on the session bus
// whose PlaybackStatus is "Playing" is asked to Pause. Nothing resumes them afterwards.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace varnolt::tray {

// Lives on the main thread. Every call is asynchronous, each with a short timeout, so a
// player that hangs never holds up the tray, and one that is slow holds up no other.
class MediaPause final : public QObject {
    Q_OBJECT

public:
    using LogLine = std::function<void(const std::string& line)>;

    explicit MediaPause(LogLine log, QObject* parent = nullptr);

    // Asks the bus for its players and pauses those playing now. Without a session bus,
    // nothing.
    void pause_playing();

private:
    // Asks `service` for its PlaybackStatus, and to Pause when it is "Playing".
    void pause_if_playing(const QString& service);

    LogLine log_;
};

}  // namespace varnolt::tray
