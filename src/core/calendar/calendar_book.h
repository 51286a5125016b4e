#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/calendar/calendar_settings.h"
#include "core/calendar/calendar_source.h"

namespace varnolt {

// What all calendar sources hold together at one moment.
struct CalendarAgenda {
    struct Source {
        std::string name;
        bool is_link = false;
        // The source's meetings within the read window (those that ring), without those
        // under way when it was read.
        std::size_t meetings = 0;
        bool truncated = false;
        // failure_line() of its last read: empty when it did not fail.
        std::string failure_line;
        // What failed, without the name and the copy's time; empty when nothing did.
        std::string failure;
    };

    // Every source's meetings that ring, sorted by start, and those that were under way
    // when their source was read.
    std::vector<CalendarMeeting> meetings;
    // In the order the settings give them.
    std::vector<Source> sources;
    // False while a source has not been read yet (a link neither fetched nor with a copy).
    bool read = false;
};

// A meeting link found in an event's web address, location or description: only an address
// of a known meeting service counts, so a room name or an agenda's page is no link, and only
// one that passes check_meeting_link.
[[nodiscard]] std::optional<std::string> calendar_meeting_link(std::string_view text);

// At most this many links are fetched at once, and this many paths read at once.
inline constexpr std::size_t MAX_CONCURRENT_FETCHES = 6;
inline constexpr std::size_t MAX_CONCURRENT_PATH_READS = 3;

// The calendar sources of the live settings and what their reads last gave. Sources are
// read on threads of the book's own, each on its own, so a slow fetch or a slow file holds
// up no other source: each source's meetings join the agenda as soon as its read ends. The
// scheduler and the menu take agenda() snapshots from any thread; the book's lock is never
// held over a read or any other file-system call.
class CalendarBook {
public:
    using OnChange = std::function<void()>;
    using MakeSource = std::function<std::unique_ptr<CalendarSource>(const CalendarAddress&, SourceOptions)>;

    // `options` is the base of each source's options (its cache directory and fetch limits;
    // the book sets the cancel flag and the stop hook). `make_source` makes each source.
    explicit CalendarBook(SourceOptions options = {}, MakeSource make_source = make_calendar_source);
    // Cancels the reads in progress and waits briefly for them; one that does not end by
    // then (a library call that takes its time) finishes on its own, unseen.
    ~CalendarBook();
    CalendarBook(const CalendarBook&) = delete;
    CalendarBook& operator=(const CalendarBook&) = delete;

    // Takes the calendar keys of the settings (at load and at each Save). A source that
    // stays keeps its copy; the others are read at the next refresh, and removed sources'
    // meetings leave the agenda at once. The next refresh also deletes the cached copies of
    // links no longer set.
    void configure(const CalendarSettings& settings);
    // Whether any source is set, and whether one is set that only a refresh reads again: a
    // link, or the desktop's calendars (which try a service that did not answer again when
    // read a while later).
    [[nodiscard]] bool has_sources() const;
    [[nodiscard]] bool has_refreshed_sources() const;
    // From now on, reads the paths again where they changed every `interval` after the last
    // read asked for, on a reading thread's own timed wait (zero: only when asked to).
    void check_files_every(std::chrono::milliseconds interval);
    // Starts a read of every source (files where they changed, links as `fetch` says) and
    // returns at once. A source still being read is read again after, with the stronger of
    // the two fetches. The on-change callback runs after each read that changed the agenda.
    void start_refresh(std::chrono::sys_seconds now, Fetch fetch);
    // start_refresh(), then waits until no read runs (or the book is cancelled).
    void refresh(std::chrono::sys_seconds now, Fetch fetch);
    // Whether a read runs or waits for a free thread.
    [[nodiscard]] bool reading() const;
    // Whether a link's read runs or waits (a fetch ends within its time limit, so this ends).
    [[nodiscard]] bool fetching() const;
    // Ends the reads: a fetch in progress within about a second, a folder between its files;
    // no read starts after. For the end of the program.
    void cancel();
    [[nodiscard]] std::shared_ptr<const CalendarAgenda> agenda() const;
    // Called on a reading thread after each change of the agenda. It must not call back
    // into configure(). Once set_on_change() returns, the callback it replaced does not run.
    void set_on_change(OnChange on_change);

private:
    struct State;

    std::shared_ptr<State> state_;
    MakeSource make_source_;
    // Serializes configure() calls, which make their sources without the state's lock.
    std::mutex configure_mutex_;
};

}  // namespace varnolt
