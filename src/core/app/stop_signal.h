#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varnolt {

// The tray mode's stop signal: raised once by Quit, tested and waited on by the scheduler.
class StopSignal {
public:
    void raise();
    [[nodiscard]] bool is_raised() const;

    // Waits until the signal is raised or the wall clock reaches `deadline`; returns whether
    // it was raised. The deadline is on the system clock, the clock triggers live on, so a
    // clock stepped forward or a resume from suspend ends the wait at the right moment
    // instead of after a fixed amount of monotonic time.
    bool wait_until(std::chrono::system_clock::time_point deadline);
    bool wait_for(double seconds);

private:
    mutable std::mutex mutex_;
    std::condition_variable raised_cv_;
    bool raised_ = false;
};

}  // namespace varnolt
