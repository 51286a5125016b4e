#include "core/scheduler/schedule.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/scheduler/whole_number.h"

namespace varnolt {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
// 2^63: lead times in microseconds must lie strictly inside (-2^63, 2^63), so that they
// and their negation fit in int64.
constexpr double INT64_LIMIT = 9'223'372'036'854'775'808.0;

// The one range test of a meeting time's hour and minute, shared by both message forms.
constexpr bool is_clock_hour(std::int64_t hour) noexcept {
    return hour >= 0 && hour <= 23;
}

constexpr bool is_clock_minute(std::int64_t minute) noexcept {
    return minute >= 0 && minute <= 59;
}

// The JSON kind as a user reads it in a message.
std::string kind_name(const Json& value) {
    return value.is_string() ? "text" : value.type_name();
}

// JSON writes NaN and the infinities as null; a message names them.
std::string float_text(const Json& value) {
    const auto number = value.get<double>();
    if (std::isnan(number)) {
        return "nan";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-inf" : "inf";
    }
    return value.dump();
}

[[noreturn]] void fail_offset_range(const std::string& shown) {
    throw Error(ErrorKind::out_of_range, "offset_seconds is out of range: " + shown + " seconds");
}

// Whole seconds as microseconds, or the range error that names them.
std::chrono::microseconds whole_seconds_lead(std::int64_t seconds) {
    std::int64_t micros = 0;
    if (__builtin_mul_overflow(seconds, MICROS_PER_SECOND, &micros)) {
        fail_offset_range(std::to_string(seconds));
    }
    return std::chrono::microseconds(micros);
}

// The lead time in whole microseconds; a fraction is rounded to the nearest one.
std::chrono::microseconds lead_of(const Json& offset) {
    if (offset.is_number_unsigned()) {
        const auto seconds = offset.get<std::uint64_t>();
        if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail_offset_range(offset.dump());
        }
        return whole_seconds_lead(static_cast<std::int64_t>(seconds));
    }
    if (offset.is_number_integer()) {
        return whole_seconds_lead(offset.get<std::int64_t>());
    }
    if (offset.is_number_float()) {
        const auto seconds = offset.get<double>();
        const double micros = std::round(seconds * static_cast<double>(MICROS_PER_SECOND));
        // The comparisons are false for NaN, which is refused with the infinities.
        if (!(micros > -INT64_LIMIT && micros < INT64_LIMIT)) {
            fail_offset_range(float_text(offset));
        }
        return std::chrono::microseconds(static_cast<std::int64_t>(micros));
    }
    throw Error(ErrorKind::invalid_value, "offset_seconds must be a number, not " + kind_name(offset));
}

}  // namespace

Schedule parse_schedule(const Json& meeting_time, const Json& offset_seconds) {
    if (!meeting_time.is_string()) {
        throw Error(ErrorKind::invalid_value, "meeting_time must be text, not " + kind_name(meeting_time));
    }
    const HourMinute time = parse_meeting_time(meeting_time.get_ref<const std::string&>());
    if (!is_clock_hour(time.hour)) {
        throw Error(ErrorKind::invalid_value, "hour must be in 0..23, got " + std::to_string(time.hour));
    }
    if (!is_clock_minute(time.minute)) {
        throw Error(ErrorKind::invalid_value, "minute must be in 0..59, got " + std::to_string(time.minute));
    }
    return {time, lead_of(offset_seconds), Weekdays::every_day()};
}

Schedule validate_typed_schedule(std::string_view meeting_text, std::string_view offset_text, Weekdays days) {
    const HourMinute time = parse_meeting_time(meeting_text);
    if (!is_clock_hour(time.hour) || !is_clock_minute(time.minute)) {
        throw Error(ErrorKind::invalid_value, "meeting time must be in HH:MM 24-hour format");
    }
    const std::int64_t seconds = parse_whole_number(offset_text);
    if (seconds < 0) {
        throw Error(ErrorKind::invalid_value, "offset must be >= 0");
    }
    const std::chrono::microseconds lead = whole_seconds_lead(seconds);
    if (days.empty()) {
        throw Error(ErrorKind::invalid_value, "choose at least one day");
    }
    return {time, lead, days};
}

}  // namespace varnolt
