// The scheduler thread's ownership: its stop signal, its start, and its stop and join.
#pragma once

#include <functional>
#include <thread>

#include "core/runtime/stop_signal.h"

namespace varnolt::tray {

// Joins the thread at the latest when it goes away.
class SchedulerThread {
public:
    SchedulerThread() = default;
    ~SchedulerThread();
    SchedulerThread(const SchedulerThread&) = delete;
    SchedulerThread& operator=(const SchedulerThread&) = delete;

    // Runs `body` on a thread of its own. Once only.
    void start(std::function<void()> body);
    // What the body waits on: Quit raises it, a new schedule wakes it.
    [[nodiscard]] StopSignal& stop_signal() noexcept { return stop_; }
    // Raises the stop signal and waits for the body to return; does nothing when the
    // thread was never started or has been joined already. The pause after a ring and the
    // wait for the next trigger both end on the signal, so the wait is short.
    void stop_and_join();

private:
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace varnolt::tray
