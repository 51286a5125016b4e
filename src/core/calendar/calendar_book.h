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
        // The source's meetings within the read window (those that ring).
        std::size_t meetings = 0;
        bool truncated = false;
        // failure_line() of its last read: empty when it did not fail.
        std::string failure_line;
        // What failed, without the name and the copy's time; empty when nothing did.
        std::string failure;
    };

    // Every source's meetings that ring, sorted by start.
    std::vector<CalendarMeeting> meetings;
    // In the order the settings give them.
    std::vector<Source> sources;
    // False until the first refresh of a book given sources.
    bool read = false;
};

// A meeting link found in an event's web address, location or description: only an address
// of a known meeting service counts, so a room name or an agenda's page is no link, and only
// one that passes check_meeting_link.
[[nodiscard]] std::optional<std::string> calendar_meeting_link(std::string_view text);

// The calendar sources of the live settings and what their reads last gave. Reading happens
// on one thread (refresh()); the scheduler and the menu take agenda() snapshots from any
// thread, so a slow fetch never holds them up.
class CalendarBook {
public:
    using OnChange = std::function<void()>;

    // `options` is the base of each source's options (its cache directory and fetch limits).
    explicit CalendarBook(SourceOptions options = {});
    CalendarBook(const CalendarBook&) = delete;
    CalendarBook& operator=(const CalendarBook&) = delete;

    // Takes the calendar keys of the settings (at load and at each Save). A source that
    // stays keeps its copy; the others are read at the next refresh.
    void configure(const CalendarSettings& settings);
    // Whether any source is set.
    [[nodiscard]] bool has_sources() const;
    // Reads every source: files where they changed, links as `fetch` says. It blocks while a
    // link is fetched, so only the refreshing thread calls it. The on-change callback runs
    // when the agenda changed. The agenda counts as read once every link has been fetched
    // or had a copy.
    void refresh(std::chrono::sys_seconds now, Fetch fetch);
    [[nodiscard]] std::shared_ptr<const CalendarAgenda> agenda() const;
    // Called on the refreshing thread after each change of the agenda. It must not call
    // back into configure().
    void set_on_change(OnChange on_change);

private:
    struct Entry {
        std::string key;
        CalendarAddress::Kind kind;
        std::shared_ptr<CalendarSource> source;
        // A link's failure stays until a fetch succeeds; reads without a fetch keep it.
        std::string failure;
        std::string failure_line;
        // Whether the last read had a copy to serve (a link then fetches only when asked to).
        bool had_copy = false;
        // Whether a read has fetched the link (or read the path) since it was set.
        bool tried = false;
    };

    SourceOptions options_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool rings_only_with_link_ = false;
    std::vector<std::string> owner_addresses_;
    std::shared_ptr<const CalendarAgenda> agenda_;
    // Counts the calls of configure(), so a refresh knows whether its sources are still set.
    std::uint64_t generation_ = 0;
    // Serializes refreshes, so entries read by one are never read by another at once.
    std::mutex refresh_mutex_;
    std::mutex on_change_mutex_;
    OnChange on_change_;
};

}  // namespace varnolt
