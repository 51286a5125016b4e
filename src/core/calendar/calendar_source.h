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
};

// The menu's and the log's line for a failed read: "Calendar <name>: <what failed>, using
// the copy from HH:MM" (local time), without the copy's part when there is none. For a read
// that did not fail but left events out, "Calendar <name>: some repeating events could not
// be expanded" and/or "some events repeat more often than every 5 minutes and do not ring";
// empty otherwise.
[[nodiscard]] std::string failure_line(const std::string& name, const SourceReading& reading);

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
    // Reads the source where it changed and gives its meetings in calendar_window(now).
    [[nodiscard]] virtual SourceReading read(std::chrono::sys_seconds now, Fetch fetch) = 0;

protected:
    explicit CalendarSource(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// A source for a checked `calendars` element: a link, or a path that is a folder or a file
// (decided when the source is made; a path that does not exist yet is a file).
[[nodiscard]] std::unique_ptr<CalendarSource> make_calendar_source(const CalendarAddress& address,
                                                                   SourceOptions options);

// $XDG_CACHE_HOME/varnolt, or ~/.cache/varnolt.
[[nodiscard]] std::filesystem::path calendar_cache_directory();

}  // namespace varnolt
