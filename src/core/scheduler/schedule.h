#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string_view>

#include "core/scheduler/meeting_time.h"
#include "core/scheduler/weekdays.h"

namespace varnolt {

// The schedule in typed form: the meeting's clock time (hour 0-23, minute 0-59), how long
// before it the ring sounds, and the days of the week the meeting takes place (every day
// unless the settings name some). A negative lead time rings after the meeting.
struct Schedule {
    HourMinute meeting;
    std::chrono::microseconds lead{0};
    Weekdays days = Weekdays::every_day();
    // Whether the fixed meeting rings at all; off when only calendar meetings should.
    bool daily = true;

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

// The schedule that the two settings values (JSON values, as read from the file) describe.
// `meeting_time` must be "HH:MM" text with hour 0-23 and minute 0-59; `offset_seconds` a
// number, a fraction rounded to the nearest microsecond. Values of other JSON kinds, as a
// hand-edited file may hold, and times out of range throw Error(ErrorKind::invalid_value); a lead time
// that does not fit in 64 bits of microseconds throws Error(ErrorKind::out_of_range).
[[nodiscard]] Schedule parse_schedule(const nlohmann::ordered_json& meeting_time,
                                      const nlohmann::ordered_json& offset_seconds);

// The schedule as the settings window takes it: "HH:MM", a whole number of seconds, at least
// zero, and the checked days. Throws Error(ErrorKind::invalid_value) with "meeting time must be in HH:MM
// 24-hour format" for a time out of range, "offset must be >= 0" for a negative lead time,
// the reading's own message for text that does not read, or "choose at least one day" for
// no day; the meeting time is checked first, the days last. A lead time too long for 64
// bits of microseconds throws Error(ErrorKind::out_of_range).
[[nodiscard]] Schedule validate_typed_schedule(std::string_view meeting_text, std::string_view offset_text,
                                               Weekdays days = Weekdays::every_day());

}  // namespace varnolt
