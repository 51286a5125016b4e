#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <ctime>
#include <string>

namespace varnolt {

// A calendar date and a clock reading to the microsecond, with no time zone, in the
// years 1 to 9999. Arithmetic that would leave that range throws Error(ErrorKind::out_of_range).
class LocalDateTime {
public:
    // 0001-01-01T00:00:00.
    constexpr LocalDateTime() = default;

    [[nodiscard]] static LocalDateTime from_fields(int year, int month, int day, int hour = 0, int minute = 0,
                                                   int second = 0, int microsecond = 0);
    // The local clock's reading of `instant` (its microseconds kept).
    [[nodiscard]] static LocalDateTime from_system_time(std::chrono::system_clock::time_point instant);
    // The local clock's reading of `seconds` since 1970 (UTC) and `microsecond`.
    [[nodiscard]] static LocalDateTime from_unix_time(std::time_t seconds, int microsecond);
    [[nodiscard]] static LocalDateTime now();
    // The instant the local clock reads this, to the second; where the clock repeats an hour,
    // the earlier of the two.
    [[nodiscard]] std::chrono::sys_seconds unix_instant() const;

    [[nodiscard]] int year() const noexcept;
    [[nodiscard]] int month() const noexcept;
    [[nodiscard]] int day() const noexcept;
    [[nodiscard]] int hour() const noexcept;
    [[nodiscard]] int minute() const noexcept;
    [[nodiscard]] int second() const noexcept;
    [[nodiscard]] int microsecond() const noexcept;
    // The day of the week: 0 for Monday to 6 for Sunday.
    [[nodiscard]] int weekday() const noexcept;

    // The same date at the given time of day (seconds and fraction zero).
    [[nodiscard]] LocalDateTime at_time_of_day(int hour, int minute) const;
    // The same clock reading on the next calendar date.
    [[nodiscard]] LocalDateTime next_day() const;
    [[nodiscard]] LocalDateTime plus_microseconds(std::int64_t microseconds) const;

    // "%Y-%m-%d %H:%M:%S", the status line's form.
    [[nodiscard]] std::string display_form() const;
    // "%Y-%m-%dT%H:%M:%S", the form of a trigger's key.
    [[nodiscard]] std::string key_form() const;
    // ISO 8601: date "T" time, with ".ffffff" only when the fraction is not zero.
    [[nodiscard]] std::string iso_form() const;

    // Microseconds since 0001-01-01T00:00:00.
    [[nodiscard]] constexpr std::int64_t ticks() const noexcept { return ticks_; }
    // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>.
    friend constexpr auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;

private:
    constexpr explicit LocalDateTime(std::int64_t ticks) : ticks_(ticks) {}
    [[nodiscard]] std::string date_and_time(char separator) const;
    std::int64_t ticks_ = 0;
};

// b - a in seconds, with fraction.
[[nodiscard]] double seconds_between(const LocalDateTime& a, const LocalDateTime& b) noexcept;

}  // namespace varnolt
