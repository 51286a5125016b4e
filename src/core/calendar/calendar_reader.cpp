#include "core/calendar/calendar_reader.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "core/calendar/content_lines.h"
#include "core/calendar/windows_zones.h"
#include "core/error.h"
#include "core/meeting/meeting_link.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

constexpr ErrorKind ERROR_KIND = ErrorKind::calendar;
// A rule whose first steps lie far before the window (a COUNT that cannot be skipped,
// or a rule with an unusual start) is followed this far at most, and all rules of one
// calendar together this far: about a second of work.
constexpr long MAX_STEPS_PER_RULE = 100'000;
constexpr long MAX_STEPS_PER_CALENDAR = 1'000'000;
// A rule that never matches makes libical search on to the year 2582 in one call (half a
// second for a daily rule); all rules of one calendar together get this long.
constexpr chr::seconds MAX_EXPANSION_TIME{2};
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

// Whether `text` is UTF-8 without a NUL byte: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool is_readable_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == 0) {
            return false;
        }
        if (lead < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
        if (length == 0 || lead > 0xf4 || at + length > text.size()) {
            return false;
        }
        char32_t code = lead & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3f);
        }
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < SMALLEST[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            return false;
        }
        at += length;
    }
    return true;
}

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

Zone zone_of(ZoneResolver& zones, icalproperty* property, const icaltimetype& time) {
    if (icaltime_is_utc(time)) {
        return {Zone::Kind::utc, nullptr};
    }
    if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
        if (const char* name = icalparameter_get_tzid(tzid); name != nullptr && *name != '\0') {
            return zones.named(name);
        }
    }
    return {};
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

chr::sys_seconds instant_of(icaltimetype wall, const Zone& zone) {
    wall = wall_fields(wall);
    switch (zone.kind) {
        case Zone::Kind::utc: {
            std::tm fields = tm_of(wall);
            return chr::sys_seconds{chr::seconds{::timegm(&fields)}};
        }
        case Zone::Kind::zone:
            // The zone given is the one the wall time is read in; the result is UTC.
            return chr::sys_seconds{chr::seconds{icaltime_as_timet_with_zone(wall, zone.zone)}};
        case Zone::Kind::floating:
            break;
    }
    // Floating: the reading of the local clock, whatever zone this machine is in.
    std::tm fields = tm_of(wall);
    return chr::sys_seconds{chr::seconds{std::mktime(&fields)}};
}

icaltimetype wall_of(chr::sys_seconds instant, const Zone& zone) {
    const std::time_t seconds = instant.time_since_epoch().count();
    if (zone.kind == Zone::Kind::zone) {
        return wall_fields(icaltime_from_timet_with_zone(seconds, 0, zone.zone));
    }
    std::tm fields{};
    if (zone.kind == Zone::Kind::utc) {
        gmtime_r(&seconds, &fields);
    } else {
        localtime_r(&seconds, &fields);
    }
    icaltimetype wall = icaltime_null_time();
    wall.year = fields.tm_year + 1900;
    wall.month = fields.tm_mon + 1;
    wall.day = fields.tm_mday;
    wall.hour = fields.tm_hour;
    wall.minute = fields.tm_min;
    wall.second = std::min(fields.tm_sec, 59);
    return wall;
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

bool declined_by_owner(icalcomponent* event, const std::set<std::string>& owners) {
    std::set<std::string> addresses = owners;
    if (icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
        if (const char* value = icalproperty_get_organizer(organizer)) {
            addresses.insert(normalized_address(value));
        }
    }
    addresses.erase("");
    for (icalproperty* attendee = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
         attendee != nullptr; attendee = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
        icalparameter* status = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
        const char* value = icalproperty_get_attendee(attendee);
        if (status != nullptr && value != nullptr &&
            icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED &&
            addresses.contains(normalized_address(value))) {
            return true;
        }
    }
    return false;
}

bool is_marked_free(icalcomponent* event) {
    icalproperty* transparency = icalcomponent_get_first_property(event, ICAL_TRANSP_PROPERTY);
    return transparency != nullptr && icalproperty_get_transp(transparency) == ICAL_TRANSP_TRANSPARENT;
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

// --- Expansion.

struct Occurrence {
    chr::sys_seconds start;
    std::string uid;
    std::string recurrence_id;
    // Whether this comes from an event with a RECURRENCE-ID, which replaces an occurrence.
    bool replaces = false;
    std::shared_ptr<const std::pair<std::string, std::optional<std::string>>> summary_and_link;
    // From the start to the end: DTEND's instant less DTSTART's, else DURATION, else none.
    chr::seconds length{0};
};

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

// For a COUNT rule that falls on the same days in every period (DAILY with no BY parts, or
// WEEKLY on its start's weekday and perhaps others), `start` moved forward by whole periods
// to at least one period before `target`, and COUNT less the occurrences of those periods.
// libical then yields the same occurrences from there on without stepping through every
// earlier one (with ICU, microseconds a step). Nothing for any other rule, or when no whole
// period lies between the two.
std::optional<CountedStart> skip_counted_periods(const icalrecurrencetype& rule, const icaltimetype& start,
                                                 const icaltimetype& target) {
    if (rule.count <= 0 || (rule.rscale != nullptr && *rule.rscale != '\0') || has_parts(rule.by_second) ||
        has_parts(rule.by_minute) || has_parts(rule.by_hour) || has_parts(rule.by_month_day) ||
        has_parts(rule.by_year_day) || has_parts(rule.by_week_no) || has_parts(rule.by_month) ||
        has_parts(rule.by_set_pos)) {
        return std::nullopt;
    }
    // The two dates at midnight; timegm also gives the start's weekday.
    const auto midnight = [](const icaltimetype& wall, std::tm& fields) {
        fields = tm_of(wall);
        fields.tm_isdst = fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
        return static_cast<std::int64_t>(::timegm(&fields));
    };
    std::tm start_day{};
    std::tm target_day{};
    const std::int64_t start_seconds = midnight(start, start_day);
    const std::int64_t target_seconds = midnight(target, target_day);
    const std::int64_t interval = std::max<std::int64_t>(rule.interval, 1);
    std::int64_t period_days = interval;
    std::int64_t per_period = 1;
    if (rule.freq == ICAL_WEEKLY_RECURRENCE) {
        period_days = 7 * interval;
        if (has_parts(rule.by_day)) {
            unsigned weekdays = 0;
            per_period = 0;
            for (const short* day = rule.by_day; *day != ICAL_RECURRENCE_ARRAY_MAX; ++day) {
                const unsigned bit = 1U << static_cast<unsigned>(icalrecurrencetype_day_day_of_week(*day));
                if (icalrecurrencetype_day_position(*day) != 0 || (weekdays & bit) != 0) {
                    return std::nullopt;
                }
                weekdays |= bit;
                ++per_period;
            }
            // libical numbers the weekdays from Sunday = 1.
            if ((weekdays & (1U << static_cast<unsigned>(start_day.tm_wday + 1))) == 0) {
                return std::nullopt;
            }
        }
    } else if (rule.freq != ICAL_DAILY_RECURRENCE || has_parts(rule.by_day)) {
        return std::nullopt;
    }
    const std::int64_t days = (target_seconds - start_seconds) / 86'400;
    const std::int64_t periods = days / period_days - 1;
    if (periods <= 0) {
        return std::nullopt;
    }
    return CountedStart{
        wall_moved(start, periods * period_days * 86'400),
        static_cast<int>(rule.count - std::min<std::int64_t>(periods * per_period, rule.count))};
}

class Expander {
public:
    Expander(const TimeWindow& window, const CalendarReadOptions& options, ZoneResolver& zones)
        : window_(window), options_(options), zones_(zones) {
        for (const std::string& address : options.owner_addresses) {
            owners_.insert(normalized_address(address));
        }
    }

    void add_event(icalcomponent* event);
    CalendarReading finish();

private:
    struct EventTimes {
        Zone zone;
        icaltimetype start;
        std::set<chr::sys_seconds> excluded;
        std::set<std::tuple<int, int, int>> excluded_dates;
    };

    [[nodiscard]] bool in_window(chr::sys_seconds instant) const {
        return instant >= window_.begin && instant < window_.end;
    }
    void expand_rule(const icalrecurrencetype& rule, const EventTimes& times,
                     std::set<chr::sys_seconds>& found);
    void keep(Occurrence occurrence);

    TimeWindow window_;
    const CalendarReadOptions& options_;
    ZoneResolver& zones_;
    std::set<std::string> owners_;
    std::vector<Occurrence> occurrences_;
    // Occurrences that an event with a RECURRENCE-ID replaces: (UID, original start).
    std::set<std::pair<std::string, chr::sys_seconds>> replaced_;
    long steps_ = 0;
    chr::steady_clock::time_point deadline_ = chr::steady_clock::now() + MAX_EXPANSION_TIME;
    bool truncated_ = false;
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

void Expander::expand_rule(const icalrecurrencetype& rule, const EventTimes& times,
                           std::set<chr::sys_seconds>& found) {
    const icaltimetype wall_begin = wall_of(window_.begin - WALL_MARGIN, times.zone);
    const icaltimetype wall_end = wall_of(window_.end + WALL_MARGIN, times.zone);
    if (compare_fields(times.start, wall_end) > 0) {
        return;
    }
    if (chr::steady_clock::now() > deadline_) {
        truncated_ = true;
        return;
    }
    if (!icaltime_is_null_time(rule.until) && compare_fields(wall_fields(rule.until), wall_begin) < 0 &&
        rule.count == 0) {
        // UNTIL is in UTC or the start's zone; a day's margin covers either.
        return;
    }
    const bool sub_daily = rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
                           rule.freq == ICAL_HOURLY_RECURRENCE;
    if ((rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE) &&
        limits_days(rule)) {
        // libical looks for such an occurrence second by second (or minute by minute) up to
        // the year 2582, which never ends for a day that does not exist. No meeting repeats
        // like this.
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
    std::size_t kept = 0;
    for (long rule_steps = 0;; ++rule_steps) {
        if (rule_steps >= MAX_STEPS_PER_RULE || steps_ >= MAX_STEPS_PER_CALENDAR ||
            chr::steady_clock::now() > deadline_) {
            truncated_ = true;
            return;
        }
        ++steps_;
        const icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next) || compare_fields(next, wall_end) > 0) {
            return;
        }
        const chr::sys_seconds instant = instant_of(next, times.zone);
        if (!in_window(instant)) {
            continue;
        }
        found.insert(instant);
        if (++kept >= options_.max_occurrences) {
            truncated_ = true;
            return;
        }
    }
}

void Expander::add_event(icalcomponent* event) {
    icalproperty* start_property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (start_property == nullptr) {
        return;
    }
    const icaltimetype start = icalproperty_get_dtstart(start_property);
    if (icaltime_is_null_time(start) || icaltime_is_date(start)) {
        return;  // an all-day event never rings
    }
    const char* uid_text = icalcomponent_get_uid(event);
    const std::string uid = uid_text != nullptr ? uid_text : "";

    std::optional<chr::sys_seconds> replaces;
    if (icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        const icaltimetype original = icalproperty_get_recurrenceid(id);
        if (!icaltime_is_null_time(original) && !icaltime_is_date(original)) {
            replaces = instant_of(original, zone_of(zones_, id, original));
            replaced_.emplace(uid, *replaces);
        }
    }
    if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED || is_marked_free(event) ||
        declined_by_owner(event, owners_)) {
        return;
    }

    EventTimes times{zone_of(zones_, start_property, start), wall_fields(start), {}, {}};
    std::set<chr::sys_seconds> found;
    const chr::sys_seconds first = instant_of(times.start, times.zone);
    if (in_window(first)) {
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
                times.excluded.insert(instant_of(excluded, zone_of(zones_, property, excluded)));
            }
        }
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
            repeats = true;
            expand_rule(icalproperty_get_rrule(property), times, found);
        }
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            repeats = true;
            const icaldatetimeperiodtype added = icalproperty_get_rdate(property);
            const icaltimetype time = icaltime_is_null_time(added.time) ? added.period.start : added.time;
            if (!icaltime_is_null_time(time) && !icaltime_is_date(time)) {
                const chr::sys_seconds instant = instant_of(time, zone_of(zones_, property, time));
                if (in_window(instant)) {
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
    const char* summary = icalcomponent_get_summary(event);
    const auto details = std::make_shared<const std::pair<std::string, std::optional<std::string>>>(
        summary != nullptr ? summary : "", meeting_link(event, options_.find_link));
    for (const chr::sys_seconds instant : found) {
        if (times.excluded.contains(instant)) {
            continue;
        }
        if (!times.excluded_dates.empty()) {
            const icaltimetype wall = wall_of(instant, times.zone);
            if (times.excluded_dates.contains({wall.year, wall.month, wall.day})) {
                continue;
            }
        }
        std::string recurrence_id = replaces ? utc_form(*replaces) : (repeats ? utc_form(instant) : "");
        keep({instant, uid, std::move(recurrence_id), replaces.has_value(), details, length});
    }
}

CalendarReading Expander::finish() {
    std::erase_if(occurrences_, [this](const Occurrence& occurrence) {
        // A series' own occurrence gives way to the event that replaces it.
        return !occurrence.replaces && !occurrence.recurrence_id.empty() &&
               replaced_.contains({occurrence.uid, occurrence.start});
    });
    std::sort(occurrences_.begin(), occurrences_.end(), earlier);
    if (occurrences_.size() > options_.max_occurrences) {
        occurrences_.resize(options_.max_occurrences);
        truncated_ = true;
    }
    CalendarReading reading;
    reading.truncated = truncated_;
    reading.meetings.reserve(occurrences_.size());
    for (Occurrence& occurrence : occurrences_) {
        reading.meetings.push_back({occurrence.summary_and_link->first, occurrence.start,
                                    std::move(occurrence.uid), std::move(occurrence.recurrence_id),
                                    occurrence.summary_and_link->second,
                                    occurrence.start + occurrence.length});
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
    std::size_t unreadable = 0;
    for (const Block& block : split.blocks) {
        if (!block.is_timezone && !block.repeats_or_replaces && block.start_date &&
            (*block.start_date < first_day || *block.start_date > last_day)) {
            continue;
        }
        if (!block.is_timezone && !is_readable_text(block.text)) {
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
