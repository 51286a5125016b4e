#pragma once

#include <chrono>
#include <mutex>
#include <optional>

// Linux waits on descriptors, so a wait can end at a wall-clock deadline and at a monotonic
// one at the same time; elsewhere a condition variable on the system clock does the work.
#if defined(__linux__) && !defined(VARNOLT_PORTABLE_STOP_SIGNAL)
#define VARNOLT_STOP_SIGNAL_POLLS 1
#include "core/file_descriptor.h"
#else
#include <condition_variable>
#endif

namespace varnolt {

// The tray mode's stop signal: raised once by Quit, tested and waited on by the scheduler.
// It also carries wakes: a wake ends the wait in progress, or the next one if none is,
// without raising the signal (a changed schedule uses it to get a fresh pass at once).
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    [[nodiscard]] bool is_raised() const;
    void wake();

    // Waits until the signal is raised, a wake comes, the wall clock reaches `wall_deadline`
    // or the monotonic clock reaches `steady_deadline`, whichever is first; returns whether
    // it was raised. The wall deadline is what triggers live on: a clock stepped forward or
    // a resume from suspend ends the wait then. The monotonic one keeps a clock set back
    // from making the wait longer.
    bool wait_until(std::chrono::system_clock::time_point wall_deadline,
                    std::chrono::steady_clock::time_point steady_deadline);
    // A wait whose two deadlines both lie `seconds` ahead.
    bool wait_for(double seconds);
    // A pause of `seconds` on the monotonic clock that only raising cuts short; a wake that
    // comes meanwhile is kept for the next wait. Returns whether the signal was raised.
    bool pause_for(double seconds);

private:
    bool wait(std::optional<std::chrono::system_clock::time_point> wall_deadline,
              std::chrono::steady_clock::time_point steady_deadline, bool ends_on_wake);

    mutable std::mutex mutex_;
    bool raised_ = false;
    bool woken_ = false;
#ifdef VARNOLT_STOP_SIGNAL_POLLS
    // An eventfd written after every raise and wake; the flags above say which it was.
    FileDescriptor notify_fd_;
    // A wall-clock timerfd, set for each wait's wall deadline; held by the thread using it.
    FileDescriptor timer_fd_;
    std::mutex timer_mutex_;
#else
    std::condition_variable changed_;
#endif
};

}  // namespace varnolt
