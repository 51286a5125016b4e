#include "core/runtime/calendar_refresher.h"

#include <time.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace varnolt {
namespace {

namespace chr = std::chrono;

// A sleep shorter than this is no resume worth a fetch (a busy machine's jitter is far less).
constexpr chr::seconds SLEEP_WORTH_A_FETCH{5};
// How often a pass looks whether the fetches it started have ended.
constexpr chr::seconds CALENDAR_FETCH_CHECK{2};

std::optional<chr::nanoseconds> boot_minus_monotonic() {
#ifdef CLOCK_BOOTTIME
    timespec boot{};
    timespec monotonic{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0) {
        return std::nullopt;
    }
    return chr::seconds{boot.tv_sec - monotonic.tv_sec} + chr::nanoseconds{boot.tv_nsec - monotonic.tv_nsec};
#else
    return std::nullopt;
#endif
}

chr::sys_seconds now_seconds() {
    return chr::floor<chr::seconds>(chr::system_clock::now());
}

}  // namespace

SuspendDetector::SuspendDetector() : gap_(boot_minus_monotonic().value_or(chr::nanoseconds{0})) {}

bool SuspendDetector::slept() {
    const std::optional<chr::nanoseconds> gap = boot_minus_monotonic();
    if (!gap) {
        return false;
    }
    const bool slept = *gap - gap_ > SLEEP_WORTH_A_FETCH;
    gap_ = *gap;
    return slept;
}

CalendarRefresher::CalendarRefresher(CalendarBook& book, LogLine log) : book_(book), log_(std::move(log)) {}

CalendarRefresher::~CalendarRefresher() {
    stop_and_join();
}

void CalendarRefresher::start() {
    if (!thread_.joinable() && !signal_.is_raised()) {
        book_.check_files_every(CALENDAR_FILE_CHECK);
        thread_ = std::thread([this] { run(); });
    }
}

void CalendarRefresher::refresh_now() {
    fetch_requested_ = true;
    signal_.wake();
}

void CalendarRefresher::stop_and_join() {
    signal_.raise();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CalendarRefresher::run() {
    SuspendDetector suspend;
    // The first pass fetches (fetch_requested_ starts set).
    auto next_fetch = chr::steady_clock::now() + CALENDAR_FETCH_INTERVAL;
    chr::steady_clock::duration retry = CALENDAR_FETCH_RETRY;
    // When the fetches last started, while they run.
    std::optional<chr::steady_clock::time_point> fetching_since;
    auto next_pass = chr::steady_clock::now();
    while (!signal_.is_raised()) {
        const bool resumed = suspend.slept();
        const auto steady_now = chr::steady_clock::now();
        const bool fetch = fetch_requested_.exchange(false) || resumed || steady_now >= next_fetch;
        if (fetch) {
            log_(resumed ? "calendars: reading every source after a resume"
                         : "calendars: reading every source");
        }
        try {
            // Files and the links' kept copies count at once, and each source's read is its
            // own: a link that is slow to answer holds up no other calendar. Between fetches
            // links serve their copies; one that has none waits for the next fetch (the
            // retry after a failure) like the rest. The files' regular checks are the
            // book's own; these passes are for the links.
            if (fetch || steady_now >= next_pass) {
                book_.start_refresh(now_seconds(), Fetch::never);
                next_pass = steady_now + CALENDAR_FILE_CHECK;
            }
            if (fetch) {
                book_.start_refresh(now_seconds(), Fetch::always);
                fetching_since = steady_now;
                next_fetch = chr::steady_clock::time_point::max();
            }
        } catch (const std::exception& failure) {
            // A source keeps its own failures; this is a failure of the book itself (memory).
            log_(std::string("calendars: refresh failed: ") + failure.what());
        }
        if (fetching_since && !book_.fetching()) {
            // The fetches ended: the next is due after the interval, or sooner after a failure.
            const std::shared_ptr<const CalendarAgenda> agenda = book_.agenda();
            const auto& sources = agenda->sources;
            const bool link_failed = std::any_of(sources.begin(), sources.end(), [](const auto& source) {
                return source.is_link && !source.failure.empty();
            });
            if (link_failed) {
                next_fetch = *fetching_since + retry;
                retry = std::min<chr::steady_clock::duration>(retry * 2, CALENDAR_FETCH_INTERVAL);
            } else {
                next_fetch = *fetching_since + CALENDAR_FETCH_INTERVAL;
                retry = CALENDAR_FETCH_RETRY;
            }
            fetching_since.reset();
        }
        // While fetches run, the pass looks sooner whether they ended. With links or the
        // desktop's calendars set it comes back every CALENDAR_FILE_CHECK, which also sees a
        // resume soon and lets the desktop's calendars try a hung service again; without,
        // nothing is due before the next fetch (a resume past it ends the wait on the wall
        // clock), so the idle tray's only calendar wakeup is the book's file check.
        if (fetching_since) {
            (void)signal_.wait_for(static_cast<double>(CALENDAR_FETCH_CHECK.count()));
        } else if (book_.has_refreshed_sources()) {
            (void)signal_.wait_for(static_cast<double>(CALENDAR_FILE_CHECK.count()));
        } else {
            const auto left = std::clamp<chr::steady_clock::duration>(
                next_fetch - chr::steady_clock::now(), chr::seconds{0}, CALENDAR_FETCH_INTERVAL);
            (void)signal_.wait_until(chr::system_clock::now() + left, chr::steady_clock::now() + left);
        }
    }
}

}  // namespace varnolt
