#include "core/scheduler/trigger.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/scheduler/meeting_time.h"

namespace varnolt {
namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
// 2^63: lead times in microseconds must lie strictly inside (-2^63, 2^63), so that they
// and their negation fit in int64.
constexpr double INT64_LIMIT = 9'223'372'036'854'775'808.0;

// The JSON kind as a user reads it in a message.
std::string kind_name(const SettingValue& value) {
    return value.is_string() ? "text" : value.type_name();
}

// JSON writes NaN and the infinities as null; a message names them.
std::string float_text(const SettingValue& value) {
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
    throw Error("RangeError", "offset_seconds is out of range: " + shown + " seconds");
}

// The lead time in whole microseconds; a fraction is rounded to the nearest one.
std::int64_t lead_micros(const SettingValue& offset) {
    if (offset.is_number_unsigned()) {
        const auto seconds = offset.get<std::uint64_t>();
        std::int64_t micros = 0;
        if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            __builtin_mul_overflow(static_cast<std::int64_t>(seconds), MICROS_PER_SECOND, &micros)) {
            fail_offset_range(offset.dump());
        }
        return micros;
    }
    if (offset.is_number_integer()) {
        std::int64_t micros = 0;
        if (__builtin_mul_overflow(offset.get<std::int64_t>(), MICROS_PER_SECOND, &micros)) {
            fail_offset_range(offset.dump());
        }
        return micros;
    }
    if (offset.is_number_float()) {
        const auto seconds = offset.get<double>();
        const double micros = std::round(seconds * static_cast<double>(MICROS_PER_SECOND));
        // The comparisons are false for NaN, which is refused with the infinities.
        if (!(micros > -INT64_LIMIT && micros < INT64_LIMIT)) {
            fail_offset_range(float_text(offset));
        }
        return static_cast<std::int64_t>(micros);
    }
    throw Error("ValueError", "offset_seconds must be a number, not " + kind_name(offset));
}

}  // namespace

TriggerInfo next_trigger(const LocalDateTime& now, const SettingValue& meeting_time,
                         const SettingValue& offset_seconds) {
    if (!meeting_time.is_string()) {
        throw Error("ValueError", "meeting_time must be text, not " + kind_name(meeting_time));
    }
    const HourMinute time = parse_meeting_time(meeting_time.get_ref<const std::string&>());
    if (time.hour < 0 || time.hour > 23) {
        throw Error("ValueError", "hour must be in 0..23, got " + std::to_string(time.hour));
    }
    if (time.minute < 0 || time.minute > 59) {
        throw Error("ValueError", "minute must be in 0..59, got " + std::to_string(time.minute));
    }
    LocalDateTime meeting = now.at_time_of_day(static_cast<int>(time.hour), static_cast<int>(time.minute));

    const std::int64_t lead = lead_micros(offset_seconds);
    LocalDateTime trigger = meeting.plus_microseconds(-lead);
    // Once only: a lead time of a day or more may leave the next trigger in the past too.
    if (trigger <= now) {
        meeting = meeting.next_day();
        trigger = meeting.plus_microseconds(-lead);
    }
    return {meeting, trigger};
}

}  // namespace varnolt
