#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_address.h"
#include "core/calendar/calendar_reader.h"
#include "core/calendar/http_fetch.h"

namespace varnolt {

// One calendar of a source that has several (the desktop's), as the menu lists it.
struct CalendarPart {
    // Its display name, and its account's ("Work (Google)").
    std::string name;
    std::vector<CalendarMeeting> meetings;
    bool truncated = false;
    std::optional<std::string> failure;
    std::size_t unreadable_events = 0;
};

// What one read of a source gives.
struct SourceReading {
    std::vector<CalendarMeeting> meetings;
    // As CalendarReading's, for any of the source's calendars.
    bool truncated = false;
    bool repeats_too_often = false;
    // What failed in this read ("not an iCalendar file", "the server answered 404"); the
    // meetings then come from the last good copy, if there is one.
    std::optional<std::string> failure;
    // When the copy in use was read, fetched or confirmed by the server.
    std::optional<std::chrono::sys_seconds> copy_time;
    // The calendar's own name (X-WR-CALNAME, at most 40 bytes), which tells apart sources
    // shown alike; empty when it has none.
    std::string calendar_name;
    // Events of the copy in use left out because their text cannot be read (see
    // CalendarReading), which the failure line tells of when nothing else failed.
    std::size_t unreadable_events = 0;
    // For a source of several calendars: each one's reading (`meetings` is then empty).
    std::vector<CalendarPart> parts;
};

// The menu's and the log's line for a failed read: "Calendar <name>: <what failed>, using
// the copy from HH:MM" (local time; "YYYY-MM-DD HH:MM" for a copy of another day than
// `now`'s), without the copy's part when there is none. A read that did not fail but left
// events out gives "Calendar <name>: " and what was left out ("some repeating events could
// not be expanded", "some events repeat more often than every 5 minutes and do not ring",
// "2 events left out (a NUL byte or text that is not UTF-8)", joined by "; "); otherwise the
// line is empty.
[[nodiscard]] std::string failure_line(const std::string& name, const SourceReading& reading,
                                       std::chrono::sys_seconds now);

struct SourceOptions {
    CalendarReadOptions read;
    FetchLimits fetch;
    // Where links keep their last good copy; empty for calendar_cache_directory().
    std::filesystem::path cache_directory;
};

// Whether a read may use the network: a link fetches only when it has no copy at all with
// `when_no_copy` (a quick start or a headless check), always with `always`, and never with
// `never` (what is at hand, before a fetch that may take its time).
enum class Fetch { always, when_no_copy, never };

// A calendar: a file, a folder of .ics files or a link. Each keeps the events of its last
// good read and serves them, with the failure, when a read fails; nothing a source meets
// escapes as an exception.
class CalendarSource {
public:
    virtual ~CalendarSource() = default;
    CalendarSource(const CalendarSource&) = delete;
    CalendarSource& operator=(const CalendarSource&) = delete;

    // What logs and menus may show of the source (see shown_name()).
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // Reads the source where it changed and gives its meetings in calendar_window(now), and
    // those that began up to a day before it and are under way.
    [[nodiscard]] virtual SourceReading read(std::chrono::sys_seconds now, Fetch fetch) = 0;
    // For a source that learns of its changes itself (the desktop's calendars): `changed`
    // is called, on any thread and without the source's locks, when it should be read again.
    // Other sources are read when the book checks them.
    virtual void watch(const std::function<void()>& /*changed*/) {}

protected:
    explicit CalendarSource(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// A source for a checked `calendars` element: a link, or a path that is a folder or a file
// (decided at its first read; a path that does not exist then is a file). Making one reads
// nothing from the file system.
[[nodiscard]] std::unique_ptr<CalendarSource> make_calendar_source(const CalendarAddress& address,
                                                                   SourceOptions options);

// Deletes the copies in `cache_directory` (empty: calendar_cache_directory()) of every link
// but `links`, so that a link taken out of the settings leaves nothing of its calendar.
void remove_unused_copies(const std::filesystem::path& cache_directory,
                          const std::vector<std::string>& links);

// $XDG_CACHE_HOME/varnolt, or ~/.cache/varnolt.
[[nodiscard]] std::filesystem::path calendar_cache_directory();

}  // namespace varnolt
