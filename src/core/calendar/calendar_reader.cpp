#include "core/calendar/calendar_reader.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/calendar/content_lines.h"
#include "core/calendar/windows_zones.h"
#include "core/error.h"
#include "core/meeting/meeting_link.h"
#include "core/scheduler/wall_time.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

constexpr ErrorKind ERROR_KIND = ErrorKind::calendar;
// Each rule is followed this far at most (a COUNT that cannot be skipped steps from its
// start), about a tenth of a second of work; one that costs that much costs only itself.
constexpr long MAX_STEPS_PER_RULE = 100'000;
constexpr chr::milliseconds MAX_TIME_PER_RULE{100};
// Once a calendar's rules took this long together, each further rule gets only the steps a
// plain series takes to cross the window, so a calendar full of costly rules still ends soon
// and its ordinary meetings still ring.
constexpr chr::seconds MAX_EXPANSION_TIME{2};
constexpr long MAX_STEPS_PER_RULE_AFTER_BUDGET = 256;
constexpr chr::milliseconds MAX_TIME_PER_RULE_AFTER_BUDGET{5};
// How far a RANGE=THISANDFUTURE event's move is followed: a series moved further (a year
// 1013 in its RECURRENCE-ID) is moved out of the window, and its occurrences are not looked
// up in their zone centuries away, which libical expands from scratch at every look past 2037.
constexpr chr::seconds MAX_RANGE_REACH = chr::days{366};
// Occurrences closer together than this make no meeting.
constexpr chr::minutes MIN_MEETING_SPACING{5};
// Rules are followed in the event's own wall time, from a day before the window to a day
// after it, so that no zone offset moves an occurrence out of reach.
constexpr chr::hours WALL_MARGIN{24};

[[noreturn]] void fail(const std::string& message) {
    throw Error(ERROR_KIND, message);
}

struct ComponentDeleter {
    void operator()(icalcomponent* component) const noexcept { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// --- Splitting the text into its top-level components.
//
// Each VEVENT and VTIMEZONE is handed to libical on its own, so that only one event is held
// in memory at a time (libical needs about ten times a calendar's size to hold it whole).

struct Block {
    std::string_view text;
    bool is_timezone = false;
    // Whether some of its lines are not given to libical (see Split::left_out).
    bool has_left_out = false;
    // More lines than MAX_COMPONENT_LINES, or a BEGIN or END line beyond the line bounds:
    // the block is left out whole.
    bool too_large = false;
    // For an event: whether it has more occurrences than its DTSTART or replaces one
    // (RRULE, RDATE, RECURRENCE-ID), and the date of a DTSTART written on one line.
    bool repeats_or_replaces = false;
    std::optional<chr::sys_days> start_date;
};

struct Split {
    std::vector<Block> blocks;
    // The lines of blocks that libical is not given (see content_lines.h), views of the
    // text in its order. (Kept apart, as few blocks have any.)
    std::vector<std::string_view> left_out;
};

std::string upper_ascii(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// Whether an event's text may hold RANGE=THISANDFUTURE: a parameter value of that name, in any
// case, after an equals sign (of which an event has few).
bool mentions_this_and_future(std::string_view text) {
    constexpr std::string_view VALUE = "THISANDFUTURE";
    for (std::size_t equals = text.find('='); equals != std::string_view::npos;
         equals = text.find('=', equals + 1)) {
        if (starts_with_ignoring_case(text.substr(equals + 1), VALUE)) {
            return true;
        }
    }
    return false;
}

// The component a BEGIN: or END: line names, or nothing for any other line.
std::string_view component_name(const ContentLine& line, bool begin) {
    if ((begin ? !line.opens_component() : !line.closes_component()) || line.has_parameters) {
        return {};
    }
    return line.value_head;
}

// The date of a DTSTART value such as "20261221T093000", when its first eight characters
// are one.
std::optional<chr::sys_days> date_of_value(std::string_view value) {
    if (value.size() < 8 || !std::all_of(value.begin(), value.begin() + 8,
                                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    const auto number = [&](std::size_t from, std::size_t length) {
        int result = 0;
        for (std::size_t i = from; i < from + length; ++i) {
            result = result * 10 + (value[i] - '0');
        }
        return result;
    };
    const chr::year_month_day date{chr::year{number(0, 4)}, chr::month{static_cast<unsigned>(number(4, 2))},
                                   chr::day{static_cast<unsigned>(number(6, 2))}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return chr::sys_days{date};
}

// Notes what the reader needs to know of an event's own property line before libical
// reads the event.
void note_event_property(const ContentLine& content, Block& block) {
    const std::string_view line = content.first;
    const std::string_view name = content.name;
    const bool continued = content.folded;
    for (const std::string_view repeating : {"RRULE", "RDATE", "RECURRENCE-ID", "EXRULE"}) {
        if (name.size() == repeating.size() && starts_with_ignoring_case(name, repeating)) {
            block.repeats_or_replaces = true;
        }
    }
    if (name.size() == 7 && starts_with_ignoring_case(name, "DTSTART") && !continued) {
        const std::size_t colon = line.rfind(':');
        block.start_date =
            colon == std::string_view::npos ? std::nullopt : date_of_value(line.substr(colon + 1));
    }
}

// How often the splitter asks whether to stop: a few hundred times in the largest calendar.
constexpr std::size_t LINES_BETWEEN_STOP_CHECKS = 4096;

Split split_components(std::string_view text, const CalendarReadOptions& options) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    Split split;
    std::vector<Block>& blocks = split.blocks;
    // The names of the components open at this point, outermost first.
    std::vector<std::string> open;
    // How deep libical would nest at this point: any BEGIN counts, whatever its parameters,
    // and any END closes one.
    std::size_t depth = 0;
    std::size_t time_zones = 0;
    std::size_t block_start = 0;
    std::size_t block_lines = 0;
    Block block;
    bool seen_calendar = false;
    std::size_t lines_read = 0;
    ContentLineReader reader(text);
    for (ContentLine line; reader.next(line);) {
        if (++lines_read % LINES_BETWEEN_STOP_CHECKS == 0) {
            stop_if_requested(options);
        }
        const bool beyond_bounds =
            line.longest_physical > MAX_PHYSICAL_LINE_BYTES || line.parameters > MAX_LINE_PARAMETERS;
        if (line.opens_component()) {
            if (++depth > MAX_COMPONENT_DEPTH) {
                fail("components nested more than " + std::to_string(MAX_COMPONENT_DEPTH) + " deep");
            }
        } else if (line.closes_component() && depth > 0) {
            --depth;
        }
        if (!open.empty() && open.size() >= 2) {
            if (++block_lines > MAX_COMPONENT_LINES ||
                (beyond_bounds && (line.opens_component() || line.closes_component()))) {
                block.too_large = true;
            } else if (beyond_bounds) {
                block.has_left_out = true;
                split.left_out.push_back(text.substr(line.begin, line.end - line.begin));
            }
        }
        if (const std::string_view begin = component_name(line, true); !begin.empty()) {
            const std::string name = upper_ascii(begin);
            if (open.empty() && name != "VCALENDAR") {
                fail(seen_calendar ? "line " + std::to_string(line.number) + ": text after END:VCALENDAR"
                                   : "not an iCalendar file (it does not begin with BEGIN:VCALENDAR)");
            }
            if (open.size() == 1) {
                block_start = line.begin;
                block_lines = 0;
                block = Block{};
                block.too_large = beyond_bounds;
                if (name == "VTIMEZONE" && ++time_zones > MAX_CALENDAR_TIME_ZONES) {
                    fail("more than " + std::to_string(MAX_CALENDAR_TIME_ZONES) + " time zones (VTIMEZONE)");
                }
            }
            open.push_back(name);
            seen_calendar = true;
            continue;
        }
        if (const std::string_view end = component_name(line, false); !end.empty()) {
            const std::string name = upper_ascii(end);
            if (open.empty() || open.back() != name) {
                fail("line " + std::to_string(line.number) + ": END:" + std::string(end) +
                     (open.empty() ? " outside any component" : " where END:" + open.back() + " belongs"));
            }
            open.pop_back();
            if (open.size() == 1 && (name == "VEVENT" || name == "VTIMEZONE")) {
                block.text = text.substr(block_start, line.end - block_start);
                block.is_timezone = name == "VTIMEZONE";
                blocks.push_back(block);
            }
            continue;
        }
        if (open.size() == 2 && open[1] == "VEVENT") {
            note_event_property(line, block);
        }
        if (open.empty()) {
            fail(seen_calendar ? "line " + std::to_string(line.number) + ": text after END:VCALENDAR"
                               : "not an iCalendar file (it does not begin with BEGIN:VCALENDAR)");
        }
    }
    if (!seen_calendar) {
        fail("not an iCalendar file (it is empty)");
    }
    if (!open.empty()) {
        fail("the calendar is cut short (END:" + open.back() + " is missing)");
    }
    return split;
}

// The block as libical reads it: nothing for a block too large, and without the lines left
// out.
Component parse_component(const Block& block, const std::vector<std::string_view>& left_out) {
    if (block.too_large) {
        return nullptr;
    }
    std::string text;
    if (!block.has_left_out) {
        text = block.text;
    } else {
        const char* const block_end = block.text.data() + block.text.size();
        auto line = std::lower_bound(
            left_out.begin(), left_out.end(), block.text.data(),
            [](std::string_view range, const char* from) { return std::less<>{}(range.data(), from); });
        const char* from = block.text.data();
        for (; line != left_out.end() && std::less<>{}(line->data(), block_end); ++line) {
            text.append(from, line->data());
            from = line->data() + line->size();
        }
        text.append(from, block_end);
    }
    return Component(icalparser_parse_string(text.c_str()));
}

// --- Time zones and conversions.

struct Zone {
    enum class Kind { utc, floating, zone } kind = Kind::floating;
    icaltimezone* zone = nullptr;
};

icaltimezone* builtin_zone(const char* location) {
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(location)) {
        return zone;
    }
    return icaltimezone_get_builtin_timezone_from_tzid(location);
}

// How many yearly rules and added dates (RDATE) a calendar's own time zone may have: a zone
// with its whole history has a dozen rules, a zone from Outlook two. libical follows each
// rule from its start to the last year needed, a search that costs a little for every year.
constexpr int MAX_ZONE_RULES = 8;
constexpr std::size_t MAX_ZONE_DATES = 1000;
// libical expands a zone's changes up to the year a conversion asks for; a zone expanded up
// to its last year once is never expanded again.
constexpr int LAST_EXPANDED_YEAR = 2582;

bool has_any(const short* parts) {
    return parts[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Bounds the rules of a calendar's own time zone to what libical can expand in a bounded
// time: only yearly rules with no hours, minutes or seconds of their own (the time of a
// change is its DTSTART's) are kept, each followed to the end of `last_year` at most (a zone
// change after the window changes no meeting in it). Whether the zone is within the bounds
// on rules and dates.
bool bound_zone_rules(icalcomponent* zone, int last_year) {
    int rules = 0;
    std::size_t dates = 0;
    for (icalcomponent* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part != nullptr;
         part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        std::vector<icalproperty*> dropped;
        for (icalproperty* property = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
            icalrecurrencetype rule = icalproperty_get_rrule(property);
            if (rule.freq != ICAL_YEARLY_RECURRENCE || has_any(rule.by_second) || has_any(rule.by_minute) ||
                has_any(rule.by_hour)) {
                dropped.push_back(property);
                continue;
            }
            ++rules;
            if (icaltime_is_null_time(rule.until) || rule.until.year > last_year) {
                icaltimetype until = icaltime_null_time();
                until.year = last_year;
                until.month = 12;
                until.day = 31;
                until.hour = 23;
                until.minute = 59;
                until.second = 59;
                rule.until = until;
                icalproperty_set_rrule(property, rule);
            }
        }
        for (icalproperty* property : dropped) {
            icalcomponent_remove_property(part, property);
            icalproperty_free(property);
        }
        dates += static_cast<std::size_t>(icalcomponent_count_properties(part, ICAL_RDATE_PROPERTY));
    }
    return rules <= MAX_ZONE_RULES && dates <= MAX_ZONE_DATES;
}

// Resolves TZIDs, each once per calendar. A zone the system knows by that name (or by the
// IANA name of a Windows zone name) comes from the system's zone data, which libical loads
// once per process; the calendar's own VTIMEZONE is parsed only for a TZID the system does
// not know ("Customized Time Zone"). A VTIMEZONE costs about a millisecond to expand, which
// a folder of ten thousand one-event files would pay ten thousand times. An unknown TZID
// reads as local time, and so does one whose own zone is beyond the bounds on its rules.
class ZoneResolver {
public:
    // `last_year`: the last year whose zone changes matter.
    // `split`: the calendar's blocks, which outlive the resolver.
    ZoneResolver(const Split& split, int last_year, const CalendarReadOptions& options)
        : split_(split), last_year_(last_year), options_(options) {}

    Zone named(const char* tzid) {
        const auto cached = cache_.find(tzid);
        if (cached != cache_.end()) {
            return cached->second;
        }
        return cache_.emplace(tzid, resolve(tzid)).first->second;
    }

private:
    Zone resolve(const char* tzid) {
        if (icaltimezone* zone = builtin_zone(tzid)) {
            return {Zone::Kind::zone, zone};
        }
        if (const std::optional<std::string> iana = iana_zone_for_windows_name(tzid)) {
            if (icaltimezone* zone = builtin_zone(iana->c_str())) {
                return {Zone::Kind::zone, zone};
            }
            for (const std::string& alias : zone_aliases(*iana)) {
                if (icaltimezone* zone = builtin_zone(alias.c_str())) {
                    return {Zone::Kind::zone, zone};
                }
            }
        }
        if (icaltimezone* own = icalcomponent_get_timezone(own_zones(), tzid)) {
            expand_once(own);
            return {Zone::Kind::zone, own};
        }
        return {};
    }

    icalcomponent* own_zones() {
        if (!own_zones_) {
            own_zones_.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
            for (const Block& block : split_.blocks) {
                if (!block.is_timezone) {
                    continue;
                }
                stop_if_requested(options_);
                if (Component zone = parse_component(block, split_.left_out);
                    zone && icalcomponent_isa(zone.get()) == ICAL_VTIMEZONE_COMPONENT &&
                    bound_zone_rules(zone.get(), last_year_)) {
                    icalcomponent_add_component(own_zones_.get(), zone.release());
                }
            }
        }
        return own_zones_.get();
    }

    // Expands the zone's changes now, as far as they go, so that no later conversion expands
    // them again, and within the time the calendar's zones may take together.
    void expand_once(icaltimezone* zone) {
        stop_if_requested(options_);
        const auto began = chr::steady_clock::now();
        icaltimetype last = icaltime_null_time();
        last.year = LAST_EXPANDED_YEAR;
        last.month = 1;
        last.day = 1;
        int is_daylight = 0;
        (void)icaltimezone_get_utc_offset(zone, &last, &is_daylight);
        expansion_time_ += chr::steady_clock::now() - began;
        if (expansion_time_ > MAX_TIME_ZONE_EXPANSION) {
            fail("its time zones take too long to expand");
        }
    }

    const Split& split_;
    int last_year_;
    const CalendarReadOptions& options_;
    Component own_zones_;
    std::map<std::string, Zone, std::less<>> cache_;
    chr::steady_clock::duration expansion_time_{};
};

// The zone of a time property: UTC for a time written with Z, its TZID's zone, else
// `unnamed` (floating for DTSTART; a series' own zone for the times that name its
// occurrences, as every other reader takes them).
Zone zone_of(ZoneResolver& zones, icalproperty* property, const icaltimetype& time,
             const Zone& unnamed = {}) {
    if (icaltime_is_utc(time)) {
        return {Zone::Kind::utc, nullptr};
    }
    if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
        if (const char* name = icalparameter_get_tzid(tzid); name != nullptr && *name != '\0') {
            return zones.named(name);
        }
    }
    return unnamed;
}

icaltimetype wall_fields(icaltimetype time) {
    time.zone = nullptr;
    time.is_date = 0;
    return time;
}

int compare_fields(const icaltimetype& a, const icaltimetype& b) {
    const auto key = [](const icaltimetype& t) {
        return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    return key(a) < key(b) ? -1 : (key(b) < key(a) ? 1 : 0);
}

std::tm tm_of(const icaltimetype& wall) {
    std::tm fields{};
    fields.tm_year = wall.year - 1900;
    fields.tm_mon = wall.month - 1;
    fields.tm_mday = wall.day;
    fields.tm_hour = wall.hour;
    fields.tm_min = wall.minute;
    fields.tm_sec = wall.second;
    fields.tm_isdst = -1;
    return fields;
}

// The wall-clock fields as a count of seconds, as if the clock had no zone.
// Fields out of their range carry over, as timegm's do.
chr::local_seconds local_seconds_of(const icaltimetype& wall) {
    const int months = wall.month - 1;
    const int year = wall.year + (months >= 0 ? months / 12 : (months - 11) / 12);
    const auto month = static_cast<unsigned>(months - (year - wall.year) * 12 + 1);
    const chr::local_days first{chr::year{year} / chr::month{month} / chr::day{1}};
    return first + chr::days{wall.day - 1} + chr::hours{wall.hour} + chr::minutes{wall.minute} +
           chr::seconds{wall.second};
}

icaltimetype wall_from_local_seconds(chr::local_seconds local) {
    const chr::local_days day = chr::floor<chr::days>(local);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss time{local - day};
    icaltimetype wall = icaltime_null_time();
    wall.year = static_cast<int>(date.year());
    wall.month = static_cast<int>(static_cast<unsigned>(date.month()));
    wall.day = static_cast<int>(static_cast<unsigned>(date.day()));
    wall.hour = static_cast<int>(time.hours().count());
    wall.minute = static_cast<int>(time.minutes().count());
    wall.second = static_cast<int>(time.seconds().count());
    return wall;
}

// The zone's offset from UTC at an instant, as its own rules (the system's zone data or the
// calendar's VTIMEZONE) give it.
chr::seconds zone_offset_at(icaltimezone* zone, chr::sys_seconds instant) {
    // libical expands a zone's changes up to 2582 and keeps them; a later time makes it expand
    // them all again (milliseconds) at every look, and gets the offset of the last change, as
    // the end of 2582 has it.
    constexpr chr::sys_seconds LAST_EXPANDED{chr::sys_days{chr::year{2582} / 12 / 31}};
    instant = std::min(instant, LAST_EXPANDED);
    icaltimetype utc_time = wall_from_local_seconds(chr::local_seconds{instant.time_since_epoch()});
    utc_time.zone = icaltimezone_get_utc_timezone();
    int is_daylight = 0;
    return chr::seconds{icaltimezone_get_utc_offset_of_utc_time(zone, &utc_time, &is_daylight)};
}

chr::seconds offset_at(const Zone& zone, chr::sys_seconds instant) {
    switch (zone.kind) {
        case Zone::Kind::utc:
            return chr::seconds{0};
        case Zone::Kind::zone:
            return zone_offset_at(zone.zone, instant);
        case Zone::Kind::floating:
            break;
    }
    // Floating: the reading of the local clock, whatever zone this machine is in.
    return system_utc_offset(instant);
}

// The instant a wall time stands for in its zone, by the one rule for skipped and repeated
// hours (see resolve_wall_time).
chr::sys_seconds instant_of(icaltimetype wall, const Zone& zone) {
    const chr::local_seconds local = local_seconds_of(wall_fields(wall));
    if (zone.kind == Zone::Kind::utc) {
        return chr::sys_seconds{local.time_since_epoch()};
    }
    return resolve_wall_time(local, [&zone](chr::sys_seconds instant) { return offset_at(zone, instant); });
}

icaltimetype wall_of(chr::sys_seconds instant, const Zone& zone) {
    return wall_from_local_seconds(
        chr::local_seconds{(instant + offset_at(zone, instant)).time_since_epoch()});
}

std::string utc_form(chr::sys_seconds instant) {
    const std::time_t seconds = instant.time_since_epoch().count();
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return buffer;
}

// --- What an event says about itself.

std::string normalized_address(std::string_view address) {
    std::string lower(address);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("mailto:")) {
        lower.erase(0, 7);
    }
    const std::size_t first = lower.find_first_not_of(" \t");
    const std::size_t last = lower.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : lower.substr(first, last - first + 1);
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, last - first + 1));
}

// The values of the properties a meeting link may come from, each in the calendar's order:
// text unescaped, any other value trimmed. One pass over the event's properties.
struct LinkProperties {
    std::vector<std::string> conference;
    std::vector<std::string> google_conference;
    std::vector<std::string> url;
    // LOCATION, then DESCRIPTION.
    std::vector<std::string> free_text;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

std::string value_text(icalproperty* property) {
    const icalvalue* value = icalproperty_get_value(property);
    if (value != nullptr && icalvalue_isa(value) == ICAL_TEXT_VALUE) {
        const char* text = icalvalue_get_text(value);
        return text != nullptr ? text : "";
    }
    char* text = icalproperty_get_value_as_string_r(property);
    std::string result = text != nullptr ? trimmed(text) : std::string();
    std::free(text);
    return result;
}

LinkProperties link_properties(icalcomponent* event, bool with_free_text) {
    LinkProperties found;
    std::vector<std::string> descriptions;
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY);
         property != nullptr; property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        const char* name = icalproperty_get_property_name(property);
        const std::string_view property_name = name != nullptr ? name : "";
        if (equal_ignoring_case(property_name, "CONFERENCE")) {
            found.conference.push_back(value_text(property));
        } else if (equal_ignoring_case(property_name, "X-GOOGLE-CONFERENCE")) {
            found.google_conference.push_back(value_text(property));
        } else if (equal_ignoring_case(property_name, "URL")) {
            found.url.push_back(value_text(property));
        } else if (with_free_text && equal_ignoring_case(property_name, "LOCATION")) {
            found.free_text.push_back(value_text(property));
        } else if (with_free_text && equal_ignoring_case(property_name, "DESCRIPTION")) {
            descriptions.push_back(value_text(property));
        }
    }
    std::move(descriptions.begin(), descriptions.end(), std::back_inserter(found.free_text));
    return found;
}

// Whether `link` may go to the opener and into a notification, as a link the user set.
bool passes_link_rules(std::string_view link) {
    try {
        check_meeting_link(link);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// The meeting link, each candidate checked by the link rules (one that fails gives way to
// the next): a conference property, then a meeting service's link in URL, LOCATION or
// DESCRIPTION (an agenda page in URL must not outrank the call in the location), then URL
// as a plain web address.
std::optional<std::string> meeting_link(icalcomponent* event, const LinkFinder& find_link) {
    const LinkProperties found = link_properties(event, static_cast<bool>(find_link));
    for (const std::vector<std::string>* links : {&found.conference, &found.google_conference}) {
        for (const std::string& link : *links) {
            if (passes_link_rules(link)) {
                return link;
            }
        }
    }
    if (find_link) {
        for (const std::vector<std::string>* texts : {&found.url, &found.free_text}) {
            for (const std::string& text : *texts) {
                if (std::optional<std::string> link = find_link(text); link && passes_link_rules(*link)) {
                    return link;
                }
            }
        }
    }
    for (const std::string& link : found.url) {
        const std::string scheme = upper_ascii(std::string_view(link).substr(0, 8));
        if ((scheme.starts_with("HTTPS://") || scheme.starts_with("HTTP://")) && passes_link_rules(link)) {
            return link;
        }
    }
    return std::nullopt;
}

// --- The event's own alarms.

// An event's alarms that show or sound, read once per event: offsets from an occurrence's
// start (an alarm related to the end has the event's length added), and absolute instants.
struct EventAlarms {
    std::vector<chr::seconds> from_start;
    std::vector<chr::sys_seconds> absolute;
};

chr::seconds seconds_of(const icaldurationtype& duration) {
    return chr::seconds{icaldurationtype_as_int(duration)};
}

// How long an event lasts: from DTSTART to DTEND, or its DURATION; a timed event with
// neither ends as it begins.
chr::seconds event_length(icalcomponent* event, ZoneResolver& zones, const Zone& series,
                          chr::sys_seconds start) {
    chr::seconds length{0};
    if (icalproperty* end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype time = icalproperty_get_dtend(end);
        if (!icaltime_is_null_time(time) && !icaltime_is_date(time)) {
            length = instant_of(time, zone_of(zones, end, time, series)) - start;
        }
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        length = seconds_of(icalproperty_get_duration(duration));
    }
    return std::max(length, chr::seconds{0});
}

// The event's VALARMs of ACTION DISPLAY or AUDIO (an EMAIL one reaches no one here), each
// ring of their REPEAT with it, at most MAX_EVENT_ALARM_RINGS in all.
EventAlarms alarms_of(icalcomponent* event, ZoneResolver& zones, chr::seconds length) {
    EventAlarms alarms;
    std::size_t rings = 0;
    for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
         alarm != nullptr; alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
        icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
        icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
        if (action == nullptr || trigger == nullptr ||
            (icalproperty_get_action(action) != ICAL_ACTION_DISPLAY &&
             icalproperty_get_action(action) != ICAL_ACTION_AUDIO)) {
            continue;
        }
        const icaltriggertype when = icalproperty_get_trigger(trigger);
        std::optional<chr::sys_seconds> absolute;
        chr::seconds offset = seconds_of(when.duration);
        if (!icaltime_is_null_time(when.time)) {
            if (icaltime_is_date(when.time)) {
                continue;
            }
            absolute = instant_of(when.time, zone_of(zones, trigger, when.time));
        } else if (icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
                   related != nullptr && icalparameter_get_related(related) == ICAL_RELATED_END) {
            offset += length;
        }
        int repeats = 0;
        chr::seconds apart{0};
        if (icalproperty* repeat = icalcomponent_get_first_property(alarm, ICAL_REPEAT_PROPERTY)) {
            repeats = icalproperty_get_repeat(repeat);
        }
        if (icalproperty* duration = icalcomponent_get_first_property(alarm, ICAL_DURATION_PROPERTY)) {
            apart = seconds_of(icalproperty_get_duration(duration));
        }
        if (apart <= chr::seconds{0}) {
            repeats = 0;
        }
        for (int ring = 0; ring <= std::max(repeats, 0); ++ring) {
            if (++rings > MAX_EVENT_ALARM_RINGS) {
                return alarms;
            }
            if (absolute) {
                alarms.absolute.push_back(*absolute + ring * apart);
            } else {
                alarms.from_start.push_back(offset + ring * apart);
            }
        }
    }
    return alarms;
}

// --- Expansion.

// What an occurrence shows of its event, shared by the occurrences of one.
struct EventDetails {
    std::string summary;
    std::optional<std::string> link;
    EventAlarms alarms;
};
using SharedDetails = std::shared_ptr<const EventDetails>;

// Which of two components of one UID and RECURRENCE-ID is the newer revision: the higher
// SEQUENCE, then the later DTSTAMP, then the later LAST-MODIFIED, then the later in the file.
struct Revision {
    int sequence = 0;
    std::uint32_t component = 0;
    chr::sys_seconds stamp;
    chr::sys_seconds modified;

    friend bool operator<(const Revision& a, const Revision& b) {
        return std::tie(a.sequence, a.stamp, a.modified, a.component) <
               std::tie(b.sequence, b.stamp, b.modified, b.component);
    }
};

struct Occurrence {
    chr::sys_seconds start;
    std::string uid;
    std::string recurrence_id;
    // Whether this comes from an event with a RECURRENCE-ID, which replaces an occurrence.
    bool replaces = false;
    SharedDetails details;
    // The component it comes from, for one with a UID.
    Revision revision;
    // From the start to the end: DTEND's instant less DTSTART's, else DURATION, else none.
    chr::seconds length{0};
};

// What names one component among its revisions: its UID, and for an event that replaces an
// occurrence that occurrence's start in UTC; hashed, as a calendar has many components and
// almost never two revisions of one.
std::uint64_t revision_key(std::string_view uid, std::string_view recurrence_id) {
    const std::hash<std::string_view> hash;
    return hash(uid) * 0x9E3779B97F4A7C15ULL ^ hash(recurrence_id);
}

struct KeyedRevision {
    std::uint64_t key;
    Revision revision;
};

chr::sys_seconds stamp_of(const icaltimetype& time) {
    return icaltime_is_null_time(time)
               ? chr::sys_seconds::min()
               : chr::sys_seconds{local_seconds_of(wall_fields(time)).time_since_epoch()};
}

// What decides whether an event rings, and which revision it is.
struct EventFacts {
    // Not cancelled, not marked free and not declined by the owner: with the owner's
    // addresses known, only their answers count (the organizer's own decline leaves an invited
    // owner's meeting as it is); without them the organizer stands for the owner.
    bool rings = true;
    Revision revision;
};

// One walk over the event's properties (each icalcomponent_get_* would walk them again).
EventFacts facts_of(icalcomponent* event, const std::set<std::string>& owners, std::uint32_t component) {
    EventFacts facts{true, {0, component, chr::sys_seconds::min(), chr::sys_seconds::min()}};
    bool seen_status = false;
    bool seen_transparency = false;
    std::string organizer;
    std::vector<std::string> declined;
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY);
         property != nullptr; property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        switch (icalproperty_isa(property)) {
            case ICAL_STATUS_PROPERTY:
                if (!std::exchange(seen_status, true) &&
                    icalproperty_get_status(property) == ICAL_STATUS_CANCELLED) {
                    facts.rings = false;
                }
                break;
            case ICAL_TRANSP_PROPERTY:
                if (!std::exchange(seen_transparency, true) &&
                    icalproperty_get_transp(property) == ICAL_TRANSP_TRANSPARENT) {
                    facts.rings = false;
                }
                break;
            case ICAL_ORGANIZER_PROPERTY:
                if (const char* value = icalproperty_get_organizer(property);
                    value != nullptr && organizer.empty()) {
                    organizer = normalized_address(value);
                }
                break;
            case ICAL_ATTENDEE_PROPERTY: {
                icalparameter* status = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
                const char* value = icalproperty_get_attendee(property);
                if (status != nullptr && value != nullptr &&
                    icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED) {
                    declined.push_back(normalized_address(value));
                }
                break;
            }
            case ICAL_SEQUENCE_PROPERTY:
                facts.revision.sequence = icalproperty_get_sequence(property);
                break;
            case ICAL_DTSTAMP_PROPERTY:
                facts.revision.stamp = stamp_of(icalproperty_get_dtstamp(property));
                break;
            case ICAL_LASTMODIFIED_PROPERTY:
                facts.revision.modified = stamp_of(icalproperty_get_lastmodified(property));
                break;
            default:
                break;
        }
    }
    for (const std::string& address : declined) {
        if (!address.empty() && (owners.empty() ? address == organizer : owners.contains(address))) {
            facts.rings = false;
        }
    }
    return facts;
}

// Whether an event with a RECURRENCE-ID stands for that occurrence and all later ones.
bool is_this_and_future(icalproperty* recurrence_id) {
    icalparameter* range = icalproperty_get_first_parameter(recurrence_id, ICAL_RANGE_PARAMETER);
    return range != nullptr && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
}

bool earlier(const Occurrence& a, const Occurrence& b) {
    return std::tie(a.start, a.uid, a.recurrence_id) < std::tie(b.start, b.uid, b.recurrence_id);
}

bool has_parts(const short* parts) {
    return parts[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Whether a rule limits the days it falls on (BYDAY, BYMONTHDAY, ...).
bool limits_days(const icalrecurrencetype& rule) {
    return has_parts(rule.by_day) || has_parts(rule.by_month_day) || has_parts(rule.by_year_day) ||
           has_parts(rule.by_week_no) || has_parts(rule.by_month) || has_parts(rule.by_set_pos);
}

// `wall` moved by `seconds` on a clock without daylight saving changes, as rules count wall time.
icaltimetype wall_moved(const icaltimetype& wall, std::int64_t seconds) {
    std::tm fields = tm_of(wall);
    fields.tm_isdst = 0;
    const auto moved = static_cast<std::time_t>(::timegm(&fields) + seconds);
    gmtime_r(&moved, &fields);
    icaltimetype result = wall;
    result.year = fields.tm_year + 1900;
    result.month = fields.tm_mon + 1;
    result.day = fields.tm_mday;
    result.hour = fields.tm_hour;
    result.minute = fields.tm_min;
    result.second = fields.tm_sec;
    return result;
}

// `start` moved forward by whole intervals of a sub-daily rule to at least one interval
// before `target`, in wall time as the rule counts it.
icaltimetype moved_whole_periods(const icaltimetype& start, const icaltimetype& target,
                                 const icalrecurrencetype& rule) {
    const std::int64_t unit =
        rule.freq == ICAL_SECONDLY_RECURRENCE ? 1 : (rule.freq == ICAL_MINUTELY_RECURRENCE ? 60 : 3600);
    const std::int64_t period = unit * std::max<std::int64_t>(rule.interval, 1);
    std::tm start_fields = tm_of(start);
    std::tm target_fields = tm_of(target);
    start_fields.tm_isdst = 0;
    target_fields.tm_isdst = 0;
    const std::int64_t from = ::timegm(&start_fields);
    const std::int64_t distance = ::timegm(&target_fields) - from;
    const std::int64_t periods = distance / period - 1;
    if (periods <= 0) {
        return start;
    }
    return wall_moved(start, periods * period);
}

// A COUNT rule moved forward by whole periods: its new start and what is left of its count.
struct CountedStart {
    icaltimetype start;
    int count;
};

// The one value of a BY part, or nothing when it has none or several.
std::optional<short> single_part(const short* parts) {
    if (!has_parts(parts) || parts[1] != ICAL_RECURRENCE_ARRAY_MAX) {
        return std::nullopt;
    }
    return parts[0];
}

// How many occurrences each period of a WEEKLY rule on its BYDAY weekdays holds, when they
// are plain weekdays that include the start's; nothing otherwise.
std::optional<std::int64_t> weekly_per_period(const icalrecurrencetype& rule, int start_weekday) {
    if (!has_parts(rule.by_day)) {
        return 1;
    }
    unsigned weekdays = 0;
    std::int64_t per_period = 0;
    for (const short* day = rule.by_day; *day != ICAL_RECURRENCE_ARRAY_MAX; ++day) {
        const unsigned bit = 1U << static_cast<unsigned>(icalrecurrencetype_day_day_of_week(*day));
        if (icalrecurrencetype_day_position(*day) != 0 || (weekdays & bit) != 0) {
            return std::nullopt;
        }
        weekdays |= bit;
        ++per_period;
    }
    // libical numbers the weekdays from Sunday = 1.
    if ((weekdays & (1U << static_cast<unsigned>(start_weekday + 1))) == 0) {
        return std::nullopt;
    }
    return per_period;
}

// For a COUNT rule whose every period holds the same occurrences at the same place (any
// frequency without BY parts, WEEKLY on plain weekdays that include its start's, MONTHLY on
// a day every month has, YEARLY on a date every year has), `start` moved forward by whole
// periods to at least one period before `target`, and COUNT less the occurrences of those
// periods. libical then yields the same occurrences from there on without stepping through
// every earlier one (with ICU, microseconds a step). Nothing for any other rule, or when no
// whole period lies between the two.
std::optional<CountedStart> skip_counted_periods(const icalrecurrencetype& rule, const icaltimetype& start,
                                                 const icaltimetype& target) {
    if (rule.count <= 0 || (rule.rscale != nullptr && *rule.rscale != '\0') || has_parts(rule.by_second) ||
        has_parts(rule.by_minute) || has_parts(rule.by_hour) || has_parts(rule.by_year_day) ||
        has_parts(rule.by_week_no) || has_parts(rule.by_set_pos)) {
        return std::nullopt;
    }
    const std::int64_t interval = std::max<std::int64_t>(rule.interval, 1);
    const std::int64_t seconds_between =
        (local_seconds_of(target) - local_seconds_of(wall_fields(start))).count();
    const bool same_day_parts =
        !has_parts(rule.by_day) && !has_parts(rule.by_month_day) && !has_parts(rule.by_month);
    std::int64_t periods = 0;
    std::int64_t per_period = 1;
    icaltimetype moved = wall_fields(start);
    const auto whole_periods = [&](std::int64_t distance, std::int64_t period) {
        periods = distance / period - 1;
        return periods > 0;
    };
    switch (rule.freq) {
        case ICAL_SECONDLY_RECURRENCE:
        case ICAL_MINUTELY_RECURRENCE:
        case ICAL_HOURLY_RECURRENCE:
        case ICAL_DAILY_RECURRENCE: {
            if (!same_day_parts) {
                return std::nullopt;
            }
            const std::int64_t unit = rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                                      : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                      : rule.freq == ICAL_HOURLY_RECURRENCE   ? 3600
                                                                              : 86'400;
            // A daily rule counts whole days, from midnight to midnight.
            const std::int64_t since_midnight =
                std::int64_t{start.hour} * 3600 + std::int64_t{start.minute} * 60 + start.second;
            const std::int64_t distance =
                unit == 86'400 ? (seconds_between + since_midnight) / 86'400 * 86'400 : seconds_between;
            if (!whole_periods(distance, unit * interval)) {
                return std::nullopt;
            }
            moved = wall_moved(start, periods * unit * interval);
            break;
        }
        case ICAL_WEEKLY_RECURRENCE: {
            if (has_parts(rule.by_month_day) || has_parts(rule.by_month)) {
                return std::nullopt;
            }
            const chr::local_days start_day = chr::floor<chr::days>(local_seconds_of(wall_fields(start)));
            const chr::local_days target_day = chr::floor<chr::days>(local_seconds_of(target));
            const std::optional<std::int64_t> weekly =
                weekly_per_period(rule, static_cast<int>(chr::weekday{start_day}.c_encoding()));
            if (!weekly || !whole_periods((target_day - start_day).count(), 7 * interval)) {
                return std::nullopt;
            }
            per_period = *weekly;
            moved = wall_moved(start, periods * 7 * interval * 86'400);
            break;
        }
        case ICAL_MONTHLY_RECURRENCE:
        case ICAL_YEARLY_RECURRENCE: {
            // One occurrence a period on the start's own day, which every period has.
            const bool yearly = rule.freq == ICAL_YEARLY_RECURRENCE;
            const std::optional<short> month_day = single_part(rule.by_month_day);
            const std::optional<short> month = single_part(rule.by_month);
            if (has_parts(rule.by_day) || (has_parts(rule.by_month_day) && month_day != start.day) ||
                (has_parts(rule.by_month) && (!yearly || month != start.month)) ||
                (yearly ? start.month == 2 && start.day == 29 : start.day > 28)) {
                return std::nullopt;
            }
            const std::int64_t months =
                std::int64_t{target.year - start.year} * 12 + (target.month - start.month);
            if (!whole_periods(months, (yearly ? 12 : 1) * interval)) {
                return std::nullopt;
            }
            // Fields past December carry over into the years.
            moved.month += static_cast<int>(periods * (yearly ? 12 : 1) * interval);
            moved = wall_from_local_seconds(local_seconds_of(moved));
            break;
        }
        default:
            return std::nullopt;
    }
    return CountedStart{
        moved, static_cast<int>(rule.count - std::min<std::int64_t>(periods * per_period, rule.count))};
}

// The set of values a BY part allows, or `fallback` alone without the part, or every value
// from 0 to `count` - 1 when the rule's frequency runs through them (`all`).
std::vector<int> allowed_values(const short* parts, int fallback, bool all, int count) {
    std::vector<int> values;
    if (has_parts(parts)) {
        for (const short* part = parts; *part != ICAL_RECURRENCE_ARRAY_MAX; ++part) {
            if (*part >= 0 && *part < count) {
                values.push_back(*part);
            }
        }
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    } else if (all) {
        for (int value = 0; value < count; ++value) {
            values.push_back(value);
        }
    } else {
        values.push_back(fallback);
    }
    return values;
}

// Whether a rule starts occurrences less than MIN_MEETING_SPACING apart within one day, from
// the times of day its frequency, INTERVAL and BYHOUR, BYMINUTE and BYSECOND allow.
bool repeats_too_often(const icalrecurrencetype& rule, const icaltimetype& start) {
    const int unit = rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                     : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                     : rule.freq == ICAL_HOURLY_RECURRENCE   ? 3600
                                                             : 0;
    const std::int64_t interval = std::max<std::int64_t>(rule.interval, 1);
    const std::vector<int> hours = allowed_values(rule.by_hour, start.hour, unit != 0, 24);
    const std::vector<int> minutes =
        allowed_values(rule.by_minute, start.minute, unit != 0 && unit < 3600, 60);
    const std::vector<int> seconds = allowed_values(rule.by_second, start.second, unit == 1, 60);
    if (unit == 0 && has_parts(rule.by_set_pos)) {
        return false;  // BYSETPOS picks some of each period's times
    }
    const std::int64_t spacing = chr::seconds{MIN_MEETING_SPACING}.count();
    // At most one occurrence a period, periods far enough apart: no need to look further.
    const bool one_a_period = seconds.size() <= 1 && (unit != 3600 || minutes.size() <= 1);
    if (hours.size() * minutes.size() * seconds.size() <= 1 ||
        (unit != 0 && one_a_period && unit * interval >= spacing)) {
        return false;
    }
    // A sub-daily rule's periods run from its start, every INTERVAL units.
    const std::int64_t start_unit =
        (start.hour * 3600 + start.minute * 60 + start.second) / std::max(unit, 1);
    std::optional<std::int64_t> previous;
    for (const int hour : hours) {
        for (const int minute : minutes) {
            for (const int second : seconds) {
                const std::int64_t time = hour * 3600 + minute * 60 + second;
                if (unit != 0 && ((time / unit - start_unit) % interval + interval) % interval != 0) {
                    continue;
                }
                if (previous && time - *previous < spacing) {
                    return true;
                }
                previous = time;
            }
        }
    }
    return false;
}

// Whether a date may hold an occurrence as far as the rule's day parts tell (BYMONTH,
// BYMONTHDAY, BYYEARDAY, BYWEEKNO and BYDAY's weekdays). It never says no to a date that
// can hold one; BYWEEKNO, whose weeks depend on WKST, is matched a week either way.
bool day_may_match(const icalrecurrencetype& rule, chr::sys_days day) {
    const chr::year_month_day date{day};
    const auto month = static_cast<int>(static_cast<unsigned>(date.month()));
    const auto month_day = static_cast<int>(static_cast<unsigned>(date.day()));
    const auto contains = [](const short* parts, const auto& matches) {
        if (!has_parts(parts)) {
            return true;
        }
        for (const short* part = parts; *part != ICAL_RECURRENCE_ARRAY_MAX; ++part) {
            if (matches(*part)) {
                return true;
            }
        }
        return false;
    };
    const int month_days = static_cast<int>(
        static_cast<unsigned>(chr::year_month_day_last{date.year() / date.month() / chr::last}.day()));
    const chr::sys_days new_year{date.year() / chr::January / 1};
    const int year_day = static_cast<int>((day - new_year).count()) + 1;
    const int year_days = date.year().is_leap() ? 366 : 365;
    const chr::weekday weekday{day};
    // ISO weeks: week 1 holds the year's first Thursday.
    const int iso_weekday = static_cast<int>(weekday.iso_encoding());
    const int week = (year_day - iso_weekday + 10) / 7;
    const chr::weekday new_year_weekday{new_year};
    const bool long_year =
        new_year_weekday == chr::Thursday || (date.year().is_leap() && new_year_weekday == chr::Wednesday);
    const int weeks = long_year ? 53 : 52;
    return contains(rule.by_month, [&](short part) { return part == month; }) &&
           contains(rule.by_month_day,
                    [&](short part) { return part == month_day || part == month_day - month_days - 1; }) &&
           contains(rule.by_year_day,
                    [&](short part) { return part == year_day || part == year_day - year_days - 1; }) &&
           contains(rule.by_week_no,
                    [&](short part) {
                        const int wanted = part > 0 ? part : weeks + 1 + part;
                        return std::abs(wanted - week) <= 1 || (week <= 1 && wanted >= 52) ||
                               (week >= 52 && wanted <= 1);
                    }) &&
           contains(rule.by_day, [&](short part) {
               // libical numbers the weekdays from Sunday = 1.
               return static_cast<unsigned>(icalrecurrencetype_day_day_of_week(part)) ==
                      weekday.c_encoding() + 1;
           });
}

// Whether any day from `first` to `last` (wall dates) may hold an occurrence of the rule. A
// rule with none there yields nothing there, and libical would look for its next occurrence
// well past it, up to the year 2582 for a day that never comes, in a single step.
bool may_fall_between(const icalrecurrencetype& rule, const icaltimetype& first, const icaltimetype& last) {
    if ((rule.rscale != nullptr && *rule.rscale != '\0') ||
        (!has_parts(rule.by_day) && !has_parts(rule.by_month_day) && !has_parts(rule.by_year_day) &&
         !has_parts(rule.by_week_no) && !has_parts(rule.by_month))) {
        return true;
    }
    const chr::sys_days from{chr::floor<chr::days>(local_seconds_of(first)).time_since_epoch()};
    const chr::sys_days to{chr::floor<chr::days>(local_seconds_of(last)).time_since_epoch()};
    for (chr::sys_days day = from; day <= to; day += chr::days{1}) {
        if (day_may_match(rule, day)) {
            return true;
        }
    }
    return false;
}

class Expander {
public:
    Expander(const TimeWindow& window, const CalendarReadOptions& options, ZoneResolver& zones)
        : window_(window), reach_(window), options_(options), zones_(zones) {
        for (const std::string& address : options.owner_addresses) {
            owners_.insert(normalized_address(address));
        }
    }

    // Notes an event with RECURRENCE-ID;RANGE=THISANDFUTURE before the events are added: the
    // occurrences of its series from that one on move as it moves and take its details.
    void add_range_override(icalcomponent* event);
    void add_event(icalcomponent* event);
    CalendarReading finish();

private:
    struct RangeOverride {
        // The occurrence it replaces, and where it moves that one.
        chr::sys_seconds from;
        chr::sys_seconds moved_to;
        // Whether the occurrences from then on ring (not cancelled, free or declined).
        bool rings = true;
        SharedDetails details;
        Revision revision;
    };

    struct EventTimes {
        Zone zone;
        icaltimetype start;
        std::set<chr::sys_seconds> excluded;
        std::set<std::tuple<int, int, int>> excluded_dates;
    };

    [[nodiscard]] bool in_window(chr::sys_seconds instant) const {
        return instant >= window_.begin && instant < window_.end;
    }
    // Whether an occurrence of the event being added may ring in the window: the window, or
    // more for a series that a RANGE=THISANDFUTURE event moves.
    [[nodiscard]] bool in_reach(chr::sys_seconds instant) const {
        return instant >= reach_.begin && instant < reach_.end;
    }
    // The range override that applies to an occurrence of a series, if any.
    [[nodiscard]] const RangeOverride* range_override_of(const std::vector<RangeOverride>* overrides,
                                                         chr::sys_seconds original) const;
    void expand_rule(const icalrecurrencetype& rule, const EventTimes& times,
                     std::set<chr::sys_seconds>& found);
    void keep(Occurrence occurrence);
    // The summary and link of an event, and its alarms when the options ask for them.
    [[nodiscard]] SharedDetails details_of(icalcomponent* event, const icaltimetype& start,
                                           const Zone& series);

    TimeWindow window_;
    TimeWindow reach_;
    const CalendarReadOptions& options_;
    ZoneResolver& zones_;
    std::set<std::string> owners_;
    std::vector<Occurrence> occurrences_;
    // Occurrences that an event with a RECURRENCE-ID replaces: (UID, original start in UTC).
    std::set<std::pair<std::string, std::string>> replaced_;
    // The components with a UID that gave no occurrence (those that did are known by their
    // occurrences): a newer revision that does not ring still silences the older.
    std::vector<KeyedRevision> silent_;
    std::uint32_t components_ = 0;
    // By UID, ordered by the occurrence each replaces.
    std::map<std::string, std::vector<RangeOverride>, std::less<>> range_overrides_;
    // The time all rules have taken so far.
    chr::steady_clock::duration spent_{};
    bool truncated_ = false;
    bool repeats_too_often_ = false;
};

void Expander::keep(Occurrence occurrence) {
    occurrences_.push_back(std::move(occurrence));
    // Only the earliest max_occurrences can be kept: trim whenever twice as many are held.
    if (occurrences_.size() >= 2 * options_.max_occurrences + 2) {
        const auto cut = occurrences_.begin() + static_cast<std::ptrdiff_t>(options_.max_occurrences);
        std::nth_element(occurrences_.begin(), cut, occurrences_.end(), earlier);
        occurrences_.erase(cut, occurrences_.end());
        truncated_ = true;
    }
}

SharedDetails Expander::details_of(icalcomponent* event, const icaltimetype& start, const Zone& series) {
    const char* summary = icalcomponent_get_summary(event);
    EventDetails details{summary != nullptr ? summary : "", meeting_link(event, options_.find_link), {}};
    if (options_.event_alarms) {
        details.alarms =
            alarms_of(event, zones_, event_length(event, zones_, series, instant_of(start, series)));
    }
    return std::make_shared<const EventDetails>(std::move(details));
}

// The alarm instants of an occurrence, sorted. An absolute alarm of a series rings once, for
// the first occurrence that begins at or after it (`given` holds those handed out so far);
// one of a single event is its own wherever it falls.
std::vector<chr::sys_seconds> alarm_instants_of(
    const Occurrence& occurrence, std::set<std::pair<const EventDetails*, chr::sys_seconds>>& given) {
    const EventAlarms& alarms = occurrence.details->alarms;
    std::vector<chr::sys_seconds> instants;
    for (const chr::seconds offset : alarms.from_start) {
        instants.push_back(occurrence.start + offset);
    }
    const bool single = occurrence.replaces || occurrence.recurrence_id.empty();
    for (const chr::sys_seconds instant : alarms.absolute) {
        if (single ||
            (instant <= occurrence.start && given.emplace(occurrence.details.get(), instant).second)) {
            instants.push_back(instant);
        }
    }
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    return instants;
}

// The last instant a rule's UNTIL lets an occurrence start at (it is inclusive): a time in
// UTC is that instant, a time without zone is read in the start's zone, a date is the end of
// that day there.
chr::sys_seconds until_instant(const icaltimetype& until, const Zone& start_zone) {
    if (icaltime_is_utc(until)) {
        return instant_of(until, Zone{Zone::Kind::utc, nullptr});
    }
    if (icaltime_is_date(until)) {
        icaltimetype next_day = wall_fields(until);
        next_day.day += 1;
        next_day.hour = next_day.minute = next_day.second = 0;
        return instant_of(next_day, start_zone) - chr::seconds{1};
    }
    return instant_of(until, start_zone);
}

void Expander::expand_rule(const icalrecurrencetype& rule, const EventTimes& times,
                           std::set<chr::sys_seconds>& found) {
    const icaltimetype wall_begin = wall_of(reach_.begin - WALL_MARGIN, times.zone);
    icaltimetype wall_end = wall_of(reach_.end + WALL_MARGIN, times.zone);
    if (compare_fields(times.start, wall_end) > 0) {
        return;
    }
    // UNTIL is compared between instants here, not by libical, which would compare it with
    // the wall time the rule is followed in.
    std::optional<chr::sys_seconds> until;
    if (!icaltime_is_null_time(rule.until)) {
        until = until_instant(rule.until, times.zone);
        if (*until < reach_.begin) {
            return;
        }
        if (const icaltimetype wall_until = wall_of(*until + WALL_MARGIN, times.zone);
            compare_fields(wall_until, wall_end) < 0) {
            wall_end = wall_until;
        }
    }
    const bool sub_daily = rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
                           rule.freq == ICAL_HOURLY_RECURRENCE;
    if (!may_fall_between(rule, wall_begin, wall_end)) {
        return;  // no day of the window is one of the rule's
    }
    if ((rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE) &&
        limits_days(rule)) {
        // libical looks for such an occurrence minute by minute from the last one, for days
        // or years after the window. No meeting repeats like this.
        truncated_ = true;
        return;
    }
    icaltimetype start = times.start;
    const bool skip_ahead = rule.count == 0 && compare_fields(start, wall_begin) < 0;
    if (skip_ahead && sub_daily) {
        // Moved forward by whole intervals to just before the window: the same occurrences
        // from there on. (icalrecur_iterator_set_start loses an INTERVAL's phase at these
        // frequencies.)
        start = moved_whole_periods(start, wall_begin, rule);
    }
    icalrecurrencetype followed = rule;
    followed.until = icaltime_null_time();
    if (!skip_ahead) {
        if (const auto counted = skip_counted_periods(rule, start, wall_begin)) {
            if (counted->count == 0) {
                return;  // the count ran out before the window
            }
            start = counted->start;
            followed.count = counted->count;
        }
    }
    std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> iterator(
        icalrecur_iterator_new(followed, start), icalrecur_iterator_free);
    if (!iterator) {
        return;
    }
    // Without COUNT the iterator can start near the window; with it every step from DTSTART
    // counts and has to be taken, but for the periods skipped above.
    if (skip_ahead && !sub_daily) {
        icalrecur_iterator_set_start(iterator.get(), wall_begin);
    }
    const chr::steady_clock::time_point began = chr::steady_clock::now();
    const bool within_budget = spent_ < MAX_EXPANSION_TIME;
    const long max_steps = within_budget ? MAX_STEPS_PER_RULE : MAX_STEPS_PER_RULE_AFTER_BUDGET;
    const chr::steady_clock::time_point deadline =
        began + (within_budget ? MAX_TIME_PER_RULE : MAX_TIME_PER_RULE_AFTER_BUDGET);
    struct Spent {
        chr::steady_clock::duration& total;
        chr::steady_clock::time_point began;
        ~Spent() { total += chr::steady_clock::now() - began; }
    } const spent{spent_, began};
    std::size_t kept = 0;
    for (long rule_steps = 0;; ++rule_steps) {
        if (rule_steps >= max_steps || chr::steady_clock::now() > deadline) {
            truncated_ = true;
            return;
        }
        const icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next) || compare_fields(next, wall_end) > 0) {
            return;
        }
        const chr::sys_seconds instant = instant_of(next, times.zone);
        if (!in_reach(instant) || (until && instant > *until)) {
            continue;
        }
        found.insert(instant);
        if (++kept >= options_.max_occurrences) {
            truncated_ = true;
            return;
        }
    }
}

const Expander::RangeOverride* Expander::range_override_of(const std::vector<RangeOverride>* overrides,
                                                           chr::sys_seconds original) const {
    if (overrides == nullptr) {
        return nullptr;
    }
    const auto after = std::upper_bound(
        overrides->begin(), overrides->end(), original,
        [](chr::sys_seconds instant, const RangeOverride& range) { return instant < range.from; });
    return after == overrides->begin() ? nullptr : &*std::prev(after);
}

void Expander::add_range_override(icalcomponent* event) {
    icalproperty* start_property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    const char* uid = icalcomponent_get_uid(event);
    if (start_property == nullptr || id == nullptr || !is_this_and_future(id) || uid == nullptr ||
        *uid == '\0') {
        return;
    }
    const icaltimetype start = icalproperty_get_dtstart(start_property);
    const icaltimetype original = icalproperty_get_recurrenceid(id);
    if (icaltime_is_null_time(start) || icaltime_is_date(start) || icaltime_is_null_time(original) ||
        icaltime_is_date(original)) {
        return;
    }
    const Zone series = zone_of(zones_, start_property, start);
    // Numbered 0: of two revisions alike but for their place, the later in the file (seen
    // later here) wins, as in add_event().
    const EventFacts facts = facts_of(event, owners_, 0);
    RangeOverride range{instant_of(original, zone_of(zones_, id, original, series)),
                        instant_of(start, series), facts.rings, details_of(event, start, series),
                        facts.revision};
    std::vector<RangeOverride>& overrides = range_overrides_[uid];
    const auto same = std::find_if(overrides.begin(), overrides.end(),
                                   [&range](const RangeOverride& other) { return other.from == range.from; });
    if (same == overrides.end()) {
        overrides.insert(
            std::upper_bound(overrides.begin(), overrides.end(), range,
                             [](const RangeOverride& a, const RangeOverride& b) { return a.from < b.from; }),
            std::move(range));
    } else if (!(range.revision < same->revision)) {
        *same = std::move(range);
    }
}

void Expander::add_event(icalcomponent* event) {
    const std::uint32_t component = ++components_;
    const char* uid_text = icalcomponent_get_uid(event);
    const std::string uid = uid_text != nullptr ? uid_text : "";
    icalproperty* start_property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    const icaltimetype start =
        start_property != nullptr ? icalproperty_get_dtstart(start_property) : icaltime_null_time();
    const Zone series = start_property != nullptr ? zone_of(zones_, start_property, start) : Zone{};

    std::optional<chr::sys_seconds> replaces;
    if (icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        const icaltimetype original = icalproperty_get_recurrenceid(id);
        if (!icaltime_is_null_time(original) && !icaltime_is_date(original)) {
            replaces = instant_of(original, zone_of(zones_, id, original, series));
            replaced_.emplace(uid, utc_form(*replaces));
        }
    }
    // Noted as silent until its first occurrence is kept.
    const EventFacts facts = facts_of(event, owners_, component);
    const Revision& revision = facts.revision;
    bool silent = !uid.empty();
    if (silent) {
        silent_.push_back({revision_key(uid, replaces ? utc_form(*replaces) : std::string()), revision});
    }
    if (start_property == nullptr || icaltime_is_null_time(start) || icaltime_is_date(start)) {
        return;  // an all-day event never rings
    }
    const std::vector<RangeOverride>* overrides = nullptr;
    if (!replaces) {
        if (const auto found = range_overrides_.find(uid); found != range_overrides_.end()) {
            overrides = &found->second;
        }
    }
    const bool series_rings = facts.rings;
    if (!series_rings && overrides == nullptr) {
        return;
    }

    // A series that an override moves from some occurrence on is followed as far as the
    // moves reach into the window.
    reach_ = window_;
    if (overrides != nullptr) {
        for (const RangeOverride& range : *overrides) {
            // A series moved further than a year leaves the window; it is not followed there.
            const chr::seconds moved_by = range.moved_to - range.from;
            if (moved_by < -MAX_RANGE_REACH || moved_by > MAX_RANGE_REACH) {
                continue;
            }
            reach_.begin = std::min(reach_.begin, window_.begin - moved_by - WALL_MARGIN);
            reach_.end = std::max(reach_.end, window_.end - moved_by + WALL_MARGIN);
        }
    }
    EventTimes times{series, wall_fields(start), {}, {}};
    std::set<chr::sys_seconds> found;
    const chr::sys_seconds first = instant_of(times.start, times.zone);
    if (in_reach(first)) {
        found.insert(first);
    }
    bool repeats = false;
    if (!replaces) {
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
            const icaltimetype excluded = icalproperty_get_exdate(property);
            if (icaltime_is_date(excluded)) {
                times.excluded_dates.emplace(excluded.year, excluded.month, excluded.day);
            } else if (!icaltime_is_null_time(excluded)) {
                times.excluded.insert(instant_of(excluded, zone_of(zones_, property, excluded, times.zone)));
            }
        }
        std::vector<icalrecurrencetype> rules;
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
            rules.push_back(icalproperty_get_rrule(property));
            if (repeats_too_often(rules.back(), times.start)) {
                // No meeting repeats like this: the event is left out, and the reading says so.
                repeats_too_often_ = true;
                return;
            }
        }
        for (const icalrecurrencetype& rule : rules) {
            repeats = true;
            expand_rule(rule, times, found);
        }
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            repeats = true;
            const icaldatetimeperiodtype added = icalproperty_get_rdate(property);
            const icaltimetype time = icaltime_is_null_time(added.time) ? added.period.start : added.time;
            if (!icaltime_is_null_time(time) && !icaltime_is_date(time)) {
                const chr::sys_seconds instant =
                    instant_of(time, zone_of(zones_, property, time, times.zone));
                if (in_reach(instant)) {
                    found.insert(instant);
                }
            }
        }
    }
    if (found.empty()) {
        return;
    }
    chr::seconds length{0};
    if (icalproperty* end_property = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype end = icalproperty_get_dtend(end_property);
        if (!icaltime_is_null_time(end) && !icaltime_is_date(end)) {
            length = instant_of(end, zone_of(zones_, end_property, end)) - first;
        }
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        length = chr::seconds{icaldurationtype_as_int(icalproperty_get_duration(duration))};
    }
    length = std::max(length, chr::seconds{0});
    const SharedDetails details = details_of(event, start, times.zone);
    for (const chr::sys_seconds original : found) {
        if (times.excluded.contains(original)) {
            continue;
        }
        if (!times.excluded_dates.empty()) {
            const icaltimetype wall = wall_of(original, times.zone);
            if (times.excluded_dates.contains({wall.year, wall.month, wall.day})) {
                continue;
            }
        }
        chr::sys_seconds instant = original;
        SharedDetails shown = details;
        if (const RangeOverride* range = range_override_of(overrides, original)) {
            if (!range->rings) {
                continue;
            }
            const chr::seconds moved_by = range->moved_to - range->from;
            if (moved_by < -MAX_RANGE_REACH || moved_by > MAX_RANGE_REACH) {
                continue;  // moved beyond the reach, out of the window
            }
            // Moved as the override moved its own occurrence, on the series' clock.
            const chr::seconds wall_moved_by = local_seconds_of(wall_of(range->moved_to, times.zone)) -
                                               local_seconds_of(wall_of(range->from, times.zone));
            instant = instant_of(
                wall_from_local_seconds(local_seconds_of(wall_of(original, times.zone)) + wall_moved_by),
                times.zone);
            shown = range->details;
        } else if (!series_rings) {
            continue;
        }
        if (!in_window(instant)) {
            continue;
        }
        std::string recurrence_id = replaces ? utc_form(*replaces) : (repeats ? utc_form(original) : "");
        if (silent) {
            silent_.pop_back();
            silent = false;
        }
        keep({instant, uid, std::move(recurrence_id), replaces.has_value(), std::move(shown), revision,
              length});
    }
}

CalendarReading Expander::finish() {
    // The components an older revision of theirs lost to a newer one: all but the newest of
    // each key. Almost always none.
    std::vector<KeyedRevision> revisions = std::move(silent_);
    revisions.reserve(revisions.size() + occurrences_.size());
    for (const Occurrence& occurrence : occurrences_) {
        if (!occurrence.uid.empty() &&
            (revisions.empty() || revisions.back().revision.component != occurrence.revision.component)) {
            revisions.push_back({revision_key(occurrence.uid, occurrence.replaces ? occurrence.recurrence_id
                                                                                  : std::string_view()),
                                 occurrence.revision});
        }
    }
    std::sort(revisions.begin(), revisions.end(), [](const KeyedRevision& a, const KeyedRevision& b) {
        return a.key < b.key || (a.key == b.key && a.revision < b.revision);
    });
    std::vector<std::uint32_t> superseded;
    for (std::size_t i = 0; i + 1 < revisions.size(); ++i) {
        if (revisions[i].key == revisions[i + 1].key &&
            revisions[i].revision.component != revisions[i + 1].revision.component) {
            superseded.push_back(revisions[i].revision.component);
        }
    }
    std::sort(superseded.begin(), superseded.end());
    std::erase_if(occurrences_, [&](const Occurrence& occurrence) {
        if (!superseded.empty() && !occurrence.uid.empty() &&
            std::binary_search(superseded.begin(), superseded.end(), occurrence.revision.component)) {
            return true;
        }
        // A series' own occurrence gives way to the event that replaces it. (Its
        // recurrence_id is where the series' rules put it, however far a range moved it.)
        return !replaced_.empty() && !occurrence.replaces && !occurrence.recurrence_id.empty() &&
               replaced_.contains({occurrence.uid, occurrence.recurrence_id});
    });
    std::sort(occurrences_.begin(), occurrences_.end(), earlier);
    if (occurrences_.size() > options_.max_occurrences) {
        occurrences_.resize(options_.max_occurrences);
        truncated_ = true;
    }
    CalendarReading reading;
    reading.truncated = truncated_;
    reading.repeats_too_often = repeats_too_often_;
    reading.meetings.reserve(occurrences_.size());
    std::set<std::pair<const EventDetails*, chr::sys_seconds>> absolute_alarms_given;
    for (Occurrence& occurrence : occurrences_) {
        std::vector<chr::sys_seconds> alarms = options_.event_alarms
                                                   ? alarm_instants_of(occurrence, absolute_alarms_given)
                                                   : std::vector<chr::sys_seconds>{};
        reading.meetings.push_back({occurrence.details->summary, occurrence.start, std::move(occurrence.uid),
                                    std::move(occurrence.recurrence_id), occurrence.details->link,
                                    occurrence.start + occurrence.length, std::move(alarms)});
    }
    return reading;
}

}  // namespace

CalendarReadStopped::CalendarReadStopped() : Error(ERROR_KIND, "reading was stopped") {}

void stop_if_requested(const CalendarReadOptions& options) {
    if (options.stop_requested && options.stop_requested()) {
        throw CalendarReadStopped();
    }
}

CalendarReading read_calendar(std::string_view text, const TimeWindow& window,
                              const CalendarReadOptions& options) {
    if (text.size() > MAX_CALENDAR_BYTES) {
        fail("the calendar is larger than 20 MB");
    }
    stop_if_requested(options);
    const Split split = split_components(text, options);
    const chr::year_month_day window_end{chr::floor<chr::days>(window.end)};
    ZoneResolver zones(split, static_cast<int>(window_end.year()) + 1, options);
    Expander expander(window, options, zones);
    // An event that neither repeats nor replaces an occurrence, and starts days away from the
    // window, cannot ring in it: libical need not read it. (Most of a calendar's events are
    // such, and reading them is most of the time a calendar takes.)
    const chr::sys_days first_day = chr::floor<chr::days>(window.begin) - chr::days{2};
    const chr::sys_days last_day = chr::floor<chr::days>(window.end) + chr::days{2};
    // Events that move a series from one occurrence on are known before the series is read.
    for (const Block& block : split.blocks) {
        if (!block.is_timezone && block.repeats_or_replaces && mentions_this_and_future(block.text)) {
            if (const Component event = parse_component(block, split.left_out);
                event && icalcomponent_isa(event.get()) == ICAL_VEVENT_COMPONENT) {
                expander.add_range_override(event.get());
            }
        }
    }
    std::size_t unreadable = 0;
    for (const Block& block : split.blocks) {
        if (!block.is_timezone && !block.repeats_or_replaces && block.start_date &&
            (*block.start_date < first_day || *block.start_date > last_day)) {
            continue;
        }
        if (!block.is_timezone && !is_utf8_without_nul(block.text)) {
            // libical would cut it at the NUL, or show its title garbled: left out, and said so.
            ++unreadable;
            continue;
        }
        if (!block.is_timezone) {
            stop_if_requested(options);
            if (const Component event = parse_component(block, split.left_out);
                event && icalcomponent_isa(event.get()) == ICAL_VEVENT_COMPONENT) {
                expander.add_event(event.get());
            }
        }
    }
    CalendarReading reading = expander.finish();
    reading.unreadable_events = unreadable;
    return reading;
}

}  // namespace varnolt
