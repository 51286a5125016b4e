// Computes the next trigger from fuzzed input and checks it against the rules it must keep.
//
// Input layout: one byte whose remainder by 3 chooses where `now` lies (0: near the first
// supported day, 1: near the last, else anywhere) and whose quotient by 3 chooses the days of
// the week (0: no `weekdays` key, else the days of its bits, bit 0 Monday), eight bytes of
// little-endian ticks, then the meeting-time text up to the first line feed and, after it,
// the lead time as JSON (text that is not JSON is used as a JSON string). Missing bytes count
// as zero.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/settings.h"
#include "core/error.h"
#include "core/runtime/settings_reading.h"
#include "core/scheduler/local_datetime.h"
#include "core/scheduler/meeting_time.h"
#include "core/scheduler/schedule.h"
#include "core/scheduler/trigger.h"
#include "core/scheduler/weekdays.h"
#include "core/scheduler/whole_number.h"

namespace {

using varnolt::LocalDateTime;
using varnolt::SettingValue;
using varnolt::Weekdays;
using Wide = __int128;

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int64_t MICROS_PER_DAY = 86'400 * MICROS_PER_SECOND;
constexpr std::uint64_t EDGE_SPAN = 3 * static_cast<std::uint64_t>(MICROS_PER_DAY);

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::int64_t last_ticks() {
    return LocalDateTime::from_fields(9999, 12, 31, 23, 59, 59, 999'999).ticks();
}

LocalDateTime now_from(std::uint8_t where, std::uint64_t raw) {
    const auto last = static_cast<std::uint64_t>(last_ticks());
    std::uint64_t ticks = 0;
    if (where == 0) {
        ticks = raw % EDGE_SPAN;
    } else if (where == 1) {
        ticks = last - raw % EDGE_SPAN;
    } else {
        ticks = raw % (last + 1);
    }
    return LocalDateTime().plus_microseconds(static_cast<std::int64_t>(ticks));
}

// The lead time in microseconds, wide enough for any JSON integer; nothing when
// `offset` is not a number or is a float that no 64-bit count of microseconds holds.
struct Lead {
    bool is_number = false;
    std::optional<Wide> micros;
    std::optional<double> float_micros;  // the unrounded product, for float lead times
};

Lead lead_of(const SettingValue& offset) {
    Lead lead;
    if (offset.is_number_unsigned()) {
        lead.is_number = true;
        lead.micros = Wide{offset.get<std::uint64_t>()} * MICROS_PER_SECOND;
    } else if (offset.is_number_integer()) {
        lead.is_number = true;
        lead.micros = Wide{offset.get<std::int64_t>()} * MICROS_PER_SECOND;
    } else if (offset.is_number_float()) {
        lead.is_number = true;
        const double product = offset.get<double>() * static_cast<double>(MICROS_PER_SECOND);
        lead.float_micros = product;
        const double rounded = std::round(product);
        if (std::isfinite(rounded) && std::fabs(rounded) < 9'223'372'036'854'775'808.0) {
            lead.micros = static_cast<Wide>(static_cast<std::int64_t>(rounded));
        }
    }
    return lead;
}

bool fits_in_64_bits(const Lead& lead) {
    return lead.micros && *lead.micros >= std::numeric_limits<std::int64_t>::min() &&
           *lead.micros <= std::numeric_limits<std::int64_t>::max();
}

std::string describe(const LocalDateTime& now, const std::string& meeting_text, const SettingValue& offset) {
    return "now " + now.iso_form() + ", meeting_time \"" + meeting_text + "\", offset " +
           offset.dump(-1, ' ', true, SettingValue::error_handler_t::replace);
}

// The expected pair by the documented steps, in wide integers; nothing when the calendar range is left.
std::optional<std::pair<Wide, Wide>> expected_pair(const LocalDateTime& now, int hour, int minute,
                                                   Wide lead) {
    const Wide last = last_ticks();
    const Wide today = now.at_time_of_day(hour, minute).ticks();
    const Wide today_trigger = today - lead;
    if (today_trigger < 0 || today_trigger > last) {
        return std::nullopt;
    }
    if (today_trigger > now.ticks()) {
        return std::pair{today, today_trigger};
    }
    // One day on, once only, however far the new trigger still lies behind `now`.
    const Wide tomorrow = today + MICROS_PER_DAY;
    const Wide tomorrow_trigger = tomorrow - lead;
    if (tomorrow > last || tomorrow_trigger < 0 || tomorrow_trigger > last) {
        return std::nullopt;
    }
    return std::pair{tomorrow, tomorrow_trigger};
}

// The day of the week of a tick count: 0001-01-01, tick 0, is a Monday.
int weekday_of(Wide ticks) {
    return static_cast<int>((ticks / MICROS_PER_DAY) % varnolt::DAYS_PER_WEEK);
}

// The expected pair once the days take part: the documented pair, moved on a day at a time
// until its meeting falls on one of `days`; nothing when the calendar range is left.
std::optional<std::pair<Wide, Wide>> expected_pair_on_days(const LocalDateTime& now, int hour, int minute,
                                                           Wide lead, Weekdays days) {
    auto pair = expected_pair(now, hour, minute, lead);
    if (!pair) {
        return std::nullopt;
    }
    const Wide last = last_ticks();
    while (!days.contains(weekday_of(pair->first))) {
        const Wide meeting = pair->first + MICROS_PER_DAY;
        const Wide trigger = meeting - lead;
        if (meeting > last || trigger < 0 || trigger > last) {
            return std::nullopt;
        }
        pair = std::pair{meeting, trigger};
    }
    return pair;
}

void check_number_round_trip(std::int64_t value, const std::string& context) {
    if (varnolt::parse_whole_number(std::to_string(value)) != value) {
        fail("a whole number reads back from its decimal text", context);
    }
}

// The settings window's reading of the same texts agrees with the file's: where the lead
// time reads as the same whole number of seconds both ways, the window gives the file's
// schedule for zero or more and refuses a negative one with its own message.
void check_window_reading(const std::string& meeting_text, std::string_view offset_text,
                          const varnolt::Schedule& from_settings, const std::string& context) {
    std::optional<std::int64_t> whole;
    try {
        whole = varnolt::parse_whole_number(offset_text);
    } catch (const varnolt::Error&) {
        return;
    }
    if (Wide{*whole} * MICROS_PER_SECOND != from_settings.lead.count()) {
        return;
    }
    try {
        const varnolt::Schedule from_window =
            varnolt::validate_typed_schedule(meeting_text, offset_text, from_settings.days);
        if (*whole < 0 || from_window != from_settings) {
            fail("the window's reading gives the file's schedule for a lead time of zero or more", context);
        }
    } catch (const varnolt::Error& failure) {
        if (*whole >= 0 || std::string(failure.what()) != "offset must be >= 0") {
            fail("the window refuses only a negative lead time, with its own message",
                 context + "\n" + failure.what());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto where = static_cast<std::uint8_t>(size > 0 ? data[0] % 3 : 0);
    const unsigned day_bits = size > 0 ? data[0] / 3U : 0U;
    std::uint64_t raw = 0;
    for (std::size_t i = 1; i < 9 && i < size; ++i) {
        raw |= std::uint64_t{data[i]} << (8 * (i - 1));
    }
    const std::string_view rest =
        size > 9 ? std::string_view(reinterpret_cast<const char*>(data) + 9, size - 9) : std::string_view();
    const auto line_end = rest.find('\n');
    const std::string meeting_text(rest.substr(0, line_end));
    const std::string_view offset_text =
        line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);

    const LocalDateTime now = now_from(where, raw);
    const SettingValue meeting_time = meeting_text;
    SettingValue offset = SettingValue::parse(offset_text.begin(), offset_text.end(), nullptr, false);
    if (offset.is_discarded()) {
        offset = std::string(offset_text);
    }
    std::optional<Weekdays> named_days;
    if (day_bits != 0) {
        named_days = Weekdays::none();
        for (int day = 0; day < varnolt::DAYS_PER_WEEK; ++day) {
            if ((day_bits & (1U << day)) != 0) {
                named_days = named_days->with(day);
            }
        }
    }
    varnolt::Settings settings;
    settings.meeting_time = meeting_time;
    settings.offset_seconds = offset;
    if (named_days) {
        settings.weekdays = varnolt::weekdays_value(*named_days);
    }
    const Weekdays days = named_days.value_or(Weekdays::every_day());
    const std::string context = describe(now, meeting_text, offset) +
                                (settings.weekdays ? ", weekdays " + settings.weekdays->dump() : "");

    // What the meeting-time parse alone makes of the text.
    std::optional<varnolt::HourMinute> parsed;
    std::string parse_failure;
    try {
        parsed = varnolt::parse_meeting_time(meeting_text);
    } catch (const varnolt::Error& failure) {
        if (failure.kind() != varnolt::ErrorKind::invalid_value) {
            fail("the meeting-time parse fails as an invalid value", context + "\n" + failure.what());
        }
        parse_failure = failure.what();
    }
    if (parsed) {
        check_number_round_trip(parsed->hour, context);
        check_number_round_trip(parsed->minute, context);
    }
    const bool time_usable =
        parsed && parsed->hour >= 0 && parsed->hour <= 23 && parsed->minute >= 0 && parsed->minute <= 59;
    const Lead lead = lead_of(offset);

    // The settings values become a typed schedule first; every fault of the values shows
    // here, and the trigger computation that follows can fail only at the calendar's ends.
    std::optional<varnolt::Schedule> schedule;
    try {
        schedule = varnolt::schedule_from_settings(settings);
    } catch (const varnolt::Error& failure) {
        const std::string message = failure.what();
        if (!parsed) {
            if (failure.kind() != varnolt::ErrorKind::invalid_value || message != parse_failure) {
                fail("an unreadable meeting time fails with the parse's own message",
                     context + "\n" + message);
            }
        } else if (!time_usable || !lead.is_number) {
            if (failure.kind() != varnolt::ErrorKind::invalid_value) {
                fail("an out-of-range time or a lead time that is no number is an invalid value",
                     context + "\n" + message);
            }
        } else if (failure.kind() != varnolt::ErrorKind::out_of_range || fits_in_64_bits(lead)) {
            fail("a usable time and a numeric lead time fail to read only beyond 64 bits of microseconds",
                 context + "\n" + message);
        }
        return 0;
    }
    if (!time_usable || !lead.is_number || !fits_in_64_bits(lead)) {
        fail("a schedule only for a usable time and a lead time within 64 bits of microseconds", context);
    }
    if (schedule->meeting.hour != parsed->hour || schedule->meeting.minute != parsed->minute ||
        schedule->lead.count() != *lead.micros || schedule->days != days) {
        fail("the schedule holds the parsed time, the lead time in microseconds and the days", context);
    }
    // Every day named is what no key means.
    varnolt::Settings every_day_named = settings;
    every_day_named.weekdays = varnolt::weekdays_value(Weekdays::every_day());
    varnolt::Settings no_key = settings;
    no_key.weekdays.reset();
    if (varnolt::schedule_from_settings(every_day_named) != varnolt::schedule_from_settings(no_key)) {
        fail("all seven days named give the schedule of no weekdays key", context);
    }
    check_window_reading(meeting_text, offset_text, *schedule, context);

    std::optional<varnolt::TriggerInfo> info;
    try {
        info = varnolt::next_trigger(now, *schedule);
    } catch (const varnolt::Error& failure) {
        if (failure.kind() != varnolt::ErrorKind::out_of_range) {
            fail("a typed schedule fails only by leaving the calendar", context + "\n" + failure.what());
        }
        if (expected_pair_on_days(now, static_cast<int>(parsed->hour), static_cast<int>(parsed->minute),
                                  *lead.micros, days)) {
            fail("out of range only when the calendar range is left", context + "\n" + failure.what());
        }
        return 0;
    }

    const LocalDateTime meeting = info->meeting_at;
    const LocalDateTime trigger = info->trigger_at;
    if (meeting.hour() != parsed->hour || meeting.minute() != parsed->minute || meeting.second() != 0 ||
        meeting.microsecond() != 0) {
        fail("the meeting is at the parsed hour and minute with no seconds",
             context + "\nmeeting " + meeting.iso_form());
    }
    const Wide lead_micros = Wide{meeting.ticks()} - trigger.ticks();
    if (lead_micros != *lead.micros) {
        fail("the trigger lies exactly the lead time before the meeting",
             context + "\ntrigger " + trigger.iso_form());
    }
    if (lead.float_micros && std::fabs(static_cast<double>(lead_micros) - *lead.float_micros) > 0.5) {
        fail("a fractional lead time is rounded to the nearest microsecond", context);
    }
    if (!days.contains(meeting.weekday())) {
        fail("the meeting falls on one of the days", context + "\nmeeting " + meeting.iso_form());
    }
    const auto expected = expected_pair_on_days(now, static_cast<int>(parsed->hour),
                                                static_cast<int>(parsed->minute), *lead.micros, days);
    if (!expected || expected->first != meeting.ticks() || expected->second != trigger.ticks()) {
        fail(
            "today's pair while its trigger is ahead, else the next day's, moved on to the first of the days",
            context + "\nmeeting " + meeting.iso_form() + ", trigger " + trigger.iso_form());
    }

    // With a lead time under a day, the trigger is ahead except when each trigger falls on
    // the date before its meeting and `now` has reached the one on the current date.
    if (*lead.micros >= 0 && *lead.micros < MICROS_PER_DAY) {
        const Wide time_of_day = (Wide{parsed->hour} * 60 + parsed->minute) * 60 * MICROS_PER_SECOND;
        const bool on_the_eve =
            time_of_day < *lead.micros && trigger.year() == now.year() && trigger.month() == now.month() &&
            trigger.day() == now.day() &&
            meeting.at_time_of_day(0, 0).ticks() - now.at_time_of_day(0, 0).ticks() == MICROS_PER_DAY;
        if (trigger <= now && !on_the_eve) {
            fail("a lead time under a day leaves the trigger ahead but in the one documented case", context);
        }
    }
    return 0;
}
