// Answers later starts of the program on the same configuration directory: each one asks
// the running tray to show itself, or (a status bar's --watch and --join-next) for the next
// meeting's line or to join it.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "core/runtime/single_instance.h"

namespace varnolt::tray {

// Lives on the main thread while the guard it serves is listening. Requests made before it
// existed wait in the guard's queue and are answered once the event loop runs.
//
// Anybody may connect to an abstract socket. Requests of other users' processes are refused
// at a bounded cost: after a wake that refused some, the socket rests for a few milliseconds
// (requests of this user's wait that long at most), and the log gets one line for the first
// refusal and then at most one line per ten seconds with the count.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    // `log` takes a line for the verbose log; `refusal_window` is how long refusals are
    // counted before their line.
    InstanceServer(InstanceGuard& guard, std::function<void(const std::string&)> log,
                   std::chrono::milliseconds refusal_window = std::chrono::seconds(10),
                   QObject* parent = nullptr);

    // What requests that ask for something (the next meeting, a join) are answered with; runs
    // on the main thread. Without it they get the reply byte alone.
    void set_answer_for(InstanceGuard::AnswerFor answer_for) { answer_for_ = std::move(answer_for); }

signals:
    // A later start of this user's asked for the settings, with what it sent along.
    void activation_requested(const varnolt::InstanceRequest& request);

private:
    void answer();
    void refused(int count);
    void report_refusals();

    InstanceGuard& guard_;
    InstanceGuard::AnswerFor answer_for_;
    std::function<void(const std::string&)> log_;
    QSocketNotifier notifier_;
    // Out of file descriptors, the waiting request keeps the socket readable; after other
    // users' requests, the socket rests. The notifier rests meanwhile.
    QTimer resume_;
    // Runs while refusals are being counted instead of logged one by one.
    QTimer refusal_window_;
    int unreported_refusals_ = 0;
};

}  // namespace varnolt::tray
