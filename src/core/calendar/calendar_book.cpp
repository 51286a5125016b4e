#include "core/calendar/calendar_book.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/error.h"
#include "core/meeting/meeting_link.h"

namespace varnolt {
namespace {

std::string key_of(const CalendarAddress& address) {
    return address.kind == CalendarAddress::Kind::link ? address.url : address.path.string();
}

// What a book without sources holds: nothing, known at once.
std::shared_ptr<const CalendarAgenda> empty_agenda() {
    auto agenda = std::make_shared<CalendarAgenda>();
    agenda->read = true;
    return agenda;
}

}  // namespace

std::optional<std::string> calendar_meeting_link(std::string_view text) {
    std::optional<FoundMeeting> found = find_meeting(text);
    if (!found) {
        return std::nullopt;
    }
    try {
        check_meeting_link(found->link);
    } catch (const Error&) {
        return std::nullopt;
    }
    return std::move(found->link);
}

CalendarBook::CalendarBook(SourceOptions options) : options_(std::move(options)), agenda_(empty_agenda()) {
    if (!options_.read.find_link) {
        options_.read.find_link = calendar_meeting_link;
    }
}

void CalendarBook::configure(const CalendarSettings& settings) {
    const std::lock_guard lock(mutex_);
    const bool same_owner = settings.owner_addresses == owner_addresses_;
    std::vector<Entry> entries;
    for (const CalendarAddress& address : settings.sources) {
        const std::string key = key_of(address);
        const auto kept = std::find_if(entries_.begin(), entries_.end(),
                                       [&key](const Entry& entry) { return entry.key == key; });
        if (kept != entries_.end() && same_owner) {
            entries.push_back(*kept);
            continue;
        }
        SourceOptions options = options_;
        options.read.owner_addresses = settings.owner_addresses;
        entries.push_back(
            {key, address.kind, make_calendar_source(address, std::move(options)), {}, {}, false, false});
    }
    const bool first_sources = entries_.empty() && !entries.empty();
    entries_ = std::move(entries);
    if (first_sources) {
        // Unknown until the first refresh: the status waits for it rather than tell of none.
        agenda_ = std::make_shared<const CalendarAgenda>();
    }
    if (entries_.empty()) {
        // Nothing to read: the meetings of removed sources go at once.
        agenda_ = empty_agenda();
    }
    rings_only_with_link_ = settings.rings_only_with_link;
    owner_addresses_ = settings.owner_addresses;
    ++generation_;
}

bool CalendarBook::has_sources() const {
    const std::lock_guard lock(mutex_);
    return !entries_.empty();
}

void CalendarBook::refresh(std::chrono::sys_seconds now, Fetch fetch) {
    const std::lock_guard refreshing(refresh_mutex_);
    std::vector<Entry> entries;
    bool only_with_link = false;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        entries = entries_;
        only_with_link = rings_only_with_link_;
        generation = generation_;
    }

    auto agenda = std::make_shared<CalendarAgenda>();
    agenda->read = true;
    for (Entry& entry : entries) {
        const SourceReading reading = entry.source->read(now, fetch);
        // A read that did not fetch says nothing about the link's last fetch.
        const bool fetched = entry.kind != CalendarAddress::Kind::link || fetch == Fetch::always ||
                             (fetch == Fetch::when_no_copy && !entry.had_copy);
        entry.had_copy = reading.copy_time.has_value();
        entry.tried = entry.tried || fetched;
        if (!entry.tried && !entry.had_copy) {
            // A link not fetched yet: its meetings are still to come.
            agenda->read = false;
        }
        if (fetched) {
            entry.failure = reading.failure.value_or("");
            entry.failure_line = failure_line(entry.source->name(), reading);
        }
        CalendarAgenda::Source summary{entry.source->name(),
                                       entry.kind == CalendarAddress::Kind::link,
                                       0,
                                       reading.truncated,
                                       entry.failure_line,
                                       entry.failure};
        for (const CalendarMeeting& meeting : reading.meetings) {
            if (only_with_link && !meeting.link) {
                continue;
            }
            agenda->meetings.push_back(meeting);
            ++summary.meetings;
        }
        agenda->sources.push_back(std::move(summary));
    }
    std::stable_sort(agenda->meetings.begin(), agenda->meetings.end(), [](const auto& a, const auto& b) {
        return std::tie(a.start_instant, a.uid) < std::tie(b.start_instant, b.uid);
    });

    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        // Keep the failures for the sources still set; a Save meanwhile may have changed them.
        for (const Entry& read : entries) {
            for (Entry& entry : entries_) {
                if (entry.source == read.source) {
                    entry.failure = read.failure;
                    entry.failure_line = read.failure_line;
                    entry.had_copy = read.had_copy;
                    entry.tried = read.tried;
                }
            }
        }
        // A configure() while this read ran: what it read is of the sources set before, so it
        // must not replace what configure() left (an agenda emptied with its last source). The
        // next refresh reads the sources now set.
        const bool reconfigured = generation != generation_;
        const CalendarAgenda& old = *agenda_;
        changed = !reconfigured &&
                  (old.read != agenda->read || old.meetings != agenda->meetings ||
                   old.sources.size() != agenda->sources.size() ||
                   !std::equal(old.sources.begin(), old.sources.end(), agenda->sources.begin(),
                               [](const auto& a, const auto& b) {
                                   return std::tie(a.name, a.meetings, a.truncated, a.failure_line) ==
                                          std::tie(b.name, b.meetings, b.truncated, b.failure_line);
                               }));
        if (changed) {
            agenda_ = std::move(agenda);
        }
    }
    if (changed) {
        const std::lock_guard lock(on_change_mutex_);
        if (on_change_) {
            on_change_();
        }
    }
}

std::shared_ptr<const CalendarAgenda> CalendarBook::agenda() const {
    const std::lock_guard lock(mutex_);
    return agenda_;
}

void CalendarBook::set_on_change(OnChange on_change) {
    const std::lock_guard lock(on_change_mutex_);
    on_change_ = std::move(on_change);
}

}  // namespace varnolt
