#include "core/scheduler/local_datetime.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/error.h"

namespace varnolt {
namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int64_t MICROS_PER_DAY = 86'400 * MICROS_PER_SECOND;
constexpr int MIN_YEAR = 1;
constexpr int MAX_YEAR = 9999;

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

struct CivilDate {
    int year;
    int month;
    int day;
};

// The inverse of days_from_civil (H. Hinnant's civil_from_days).
constexpr CivilDate civil_from_days(std::int64_t days) noexcept {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t day_of_era = days - era * 146'097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// Ticks count from 0001-01-01, so day numbers are shifted by that date's distance from 1970.
constexpr std::int64_t FIRST_DAY = days_from_civil(MIN_YEAR, 1, 1);
constexpr std::int64_t MAX_TICKS = (days_from_civil(MAX_YEAR + 1, 1, 1) - FIRST_DAY) * MICROS_PER_DAY - 1;

constexpr bool is_leap_year(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int days_in_month(int year, int month) noexcept {
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

void check_field(const char* name, int value, int low, int high) {
    if (value < low || value > high) {
        throw Error("ValueError", std::string(name) + " must be in " + std::to_string(low) + ".." +
                                      std::to_string(high) + ", got " + std::to_string(value));
    }
}

// A microsecond count as seconds: "60", "0.000001".
std::string seconds_text(std::uint64_t micros) {
    const auto whole = static_cast<unsigned long long>(micros / MICROS_PER_SECOND);
    const auto fraction = static_cast<unsigned long long>(micros % MICROS_PER_SECOND);
    char buffer[48];
    if (fraction == 0) {
        std::snprintf(buffer, sizeof buffer, "%llu", whole);
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu.%06llu", whole, fraction);
    }
    return buffer;
}

}  // namespace

LocalDateTime LocalDateTime::from_fields(int year, int month, int day, int hour, int minute, int second,
                                         int microsecond) {
    if (year < MIN_YEAR || year > MAX_YEAR) {
        throw Error("RangeError", "year " + std::to_string(year) + " is out of range 1..9999");
    }
    check_field("month", month, 1, 12);
    const int month_days = days_in_month(year, month);
    if (day < 1 || day > month_days) {
        char year_month[16];
        std::snprintf(year_month, sizeof year_month, "%04d-%02d", year, month);
        throw Error("ValueError", "day must be in 1.." + std::to_string(month_days) + " for " + year_month +
                                      ", got " + std::to_string(day));
    }
    check_field("hour", hour, 0, 23);
    check_field("minute", minute, 0, 59);
    check_field("second", second, 0, 59);
    check_field("microsecond", microsecond, 0, 999'999);
    const std::int64_t days = days_from_civil(year, month, day) - FIRST_DAY;
    const std::int64_t seconds = (std::int64_t{hour} * 60 + minute) * 60 + second;
    return LocalDateTime(days * MICROS_PER_DAY + seconds * MICROS_PER_SECOND + microsecond);
}

LocalDateTime LocalDateTime::from_system_time(std::chrono::system_clock::time_point instant) {
    using std::chrono::floor;
    // Floor, not truncate: an instant before 1970 must keep its earlier whole second.
    const auto micros = floor<std::chrono::microseconds>(instant.time_since_epoch());
    const auto whole = floor<std::chrono::seconds>(micros);
    return from_unix_time(static_cast<std::time_t>(whole.count()),
                          static_cast<int>((micros - whole).count()));
}

LocalDateTime LocalDateTime::from_unix_time(std::time_t seconds, int microsecond) {
    std::tm reading{};
    if (localtime_r(&seconds, &reading) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot read the local time");
    }
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    const int second = reading.tm_sec > 59 ? 59 : reading.tm_sec;
    return from_fields(reading.tm_year + 1900, reading.tm_mon + 1, reading.tm_mday, reading.tm_hour,
                       reading.tm_min, second, microsecond);
}

LocalDateTime LocalDateTime::now() {
    // Read as seconds and nanoseconds: system_clock counts nanoseconds in 64 bits, which
    // wrap after 2262-04-11, while the supported years run to 9999.
    timespec reading{};
    if (::clock_gettime(CLOCK_REALTIME, &reading) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the clock");
    }
    return from_unix_time(reading.tv_sec, static_cast<int>(reading.tv_nsec / 1000));
}

int LocalDateTime::year() const noexcept {
    return civil_from_days(ticks_ / MICROS_PER_DAY + FIRST_DAY).year;
}
int LocalDateTime::month() const noexcept {
    return civil_from_days(ticks_ / MICROS_PER_DAY + FIRST_DAY).month;
}
int LocalDateTime::day() const noexcept {
    return civil_from_days(ticks_ / MICROS_PER_DAY + FIRST_DAY).day;
}

int LocalDateTime::hour() const noexcept {
    return static_cast<int>(ticks_ % MICROS_PER_DAY / (3600 * MICROS_PER_SECOND));
}

int LocalDateTime::minute() const noexcept {
    return static_cast<int>(ticks_ % (3600 * MICROS_PER_SECOND) / (60 * MICROS_PER_SECOND));
}

int LocalDateTime::second() const noexcept {
    return static_cast<int>(ticks_ % (60 * MICROS_PER_SECOND) / MICROS_PER_SECOND);
}

int LocalDateTime::microsecond() const noexcept {
    return static_cast<int>(ticks_ % MICROS_PER_SECOND);
}

LocalDateTime LocalDateTime::at_time_of_day(int hour, int minute) const {
    check_field("hour", hour, 0, 23);
    check_field("minute", minute, 0, 59);
    const std::int64_t midnight = ticks_ - ticks_ % MICROS_PER_DAY;
    return LocalDateTime(midnight + (std::int64_t{hour} * 60 + minute) * 60 * MICROS_PER_SECOND);
}

LocalDateTime LocalDateTime::next_day() const {
    if (ticks_ > MAX_TICKS - MICROS_PER_DAY) {
        throw Error("RangeError", "date-time out of range: " + iso_form() +
                                      " has no next day (the last supported date is 9999-12-31)");
    }
    return LocalDateTime(ticks_ + MICROS_PER_DAY);
}

LocalDateTime LocalDateTime::plus_microseconds(std::int64_t microseconds) const {
    std::int64_t result = 0;
    if (__builtin_add_overflow(ticks_, microseconds, &result) || result < 0 || result > MAX_TICKS) {
        // The magnitude as unsigned, so that the lowest int64 value is described without overflow.
        const std::uint64_t magnitude = microseconds < 0
                                            ? std::uint64_t{0} - static_cast<std::uint64_t>(microseconds)
                                            : static_cast<std::uint64_t>(microseconds);
        throw Error("RangeError", "date-time out of range: " + iso_form() +
                                      (microseconds < 0 ? " minus " : " plus ") + seconds_text(magnitude) +
                                      " seconds leaves the supported years 1 to 9999");
    }
    return LocalDateTime(result);
}

std::string LocalDateTime::display_form() const {
    return date_and_time(' ');
}

std::string LocalDateTime::key_form() const {
    return date_and_time('T');
}

std::string LocalDateTime::date_and_time(char separator) const {
    // Room for any int, so the compiler can prove no truncation; the fields are in range.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d", year(), month(), day(), separator,
                  hour(), minute(), second());
    return buffer;
}

std::string LocalDateTime::iso_form() const {
    std::string text = key_form();
    if (const int fraction = microsecond(); fraction != 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, ".%06d", fraction);
        text += buffer;
    }
    return text;
}

double seconds_between(const LocalDateTime& a, const LocalDateTime& b) noexcept {
    // Both lie in 0..MAX_TICKS, so the difference fits; whole seconds and fraction are
    // converted apart to keep the microseconds of large spans.
    const std::int64_t difference = b.ticks() - a.ticks();
    const std::int64_t whole_seconds = difference / MICROS_PER_SECOND;
    const std::int64_t fraction = difference % MICROS_PER_SECOND;
    return static_cast<double>(whole_seconds) +
           static_cast<double>(fraction) / static_cast<double>(MICROS_PER_SECOND);
}

}  // namespace varnolt
