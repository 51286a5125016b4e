#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/calendar/calendar_book.h"
#include "core/runtime/stop_signal.h"

namespace varnolt {

// How often files are looked at again, and links fetched again.
inline constexpr std::chrono::seconds CALENDAR_FILE_CHECK{20};
inline constexpr std::chrono::minutes CALENDAR_FETCH_INTERVAL{15};
// After a failed fetch (the network not back yet after a resume, say) links are tried again
// after this, then twice as long each time, up to the fetch interval.
inline constexpr std::chrono::minutes CALENDAR_FETCH_RETRY{1};

// Whether the machine slept between two calls: Linux's boot-time clock runs on through a
// suspend, its monotonic clock does not. Elsewhere it never tells.
class SuspendDetector {
public:
    SuspendDetector();
    // True once for each sleep of more than a few seconds since the last call.
    [[nodiscard]] bool slept();

private:
    std::chrono::nanoseconds gap_{0};
};

// Refreshes a calendar book from a thread of its own, so no fetch or parse ever delays the
// scheduler. It only starts the book's reads, never waits for one: at start (fetching every link), every
// CALENDAR_FILE_CHECK while links are set (their copies), every CALENDAR_FETCH_INTERVAL and right after a
// resume (links as well), sooner after a failed fetch (CALENDAR_FETCH_RETRY), and at once when asked to (a
// Save). The book itself reads the files again every CALENDAR_FILE_CHECK where they changed.
class CalendarRefresher {
public:
    using LogLine = std::function<void(const std::string& line)>;

    CalendarRefresher(CalendarBook& book, LogLine log);
    ~CalendarRefresher();
    CalendarRefresher(const CalendarRefresher&) = delete;
    CalendarRefresher& operator=(const CalendarRefresher&) = delete;

    // Starts the thread unless it runs already.
    void start();
    // A refresh that fetches every link, as soon as the thread is free.
    void refresh_now();
    // Ends the thread at once (the book's reads run on threads of the book's).
    void stop_and_join();

private:
    void run();

    CalendarBook& book_;
    LogLine log_;
    StopSignal signal_;
    std::atomic<bool> fetch_requested_{true};
    std::thread thread_;
};

}  // namespace varnolt
