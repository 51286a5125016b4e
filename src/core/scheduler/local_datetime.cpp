#include "core/scheduler/local_datetime.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/error.h"
#include "core/scheduler/wall_time.h"

namespace varnolt {
namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int64_t MICROS_PER_DAY = 86'400 * MICROS_PER_SECOND;
constexpr int MIN_YEAR = 1;
constexpr int MAX_YEAR = 9999;

namespace chr = std::chrono;

// Ticks count microseconds from 0001-01-01T00:00; the calendar is the proleptic Gregorian one
// of <chrono>.
constexpr chr::sys_days FIRST_DAY = chr::year{MIN_YEAR} / chr::January / 1;
constexpr chr::sys_days END_DAY = chr::year{MAX_YEAR + 1} / chr::January / 1;
constexpr std::int64_t MAX_TICKS = std::int64_t{(END_DAY - FIRST_DAY).count()} * MICROS_PER_DAY - 1;

constexpr chr::year_month_day date_of(std::int64_t ticks) noexcept {
    return chr::year_month_day{FIRST_DAY + chr::days{ticks / MICROS_PER_DAY}};
}

constexpr chr::hh_mm_ss<chr::microseconds> time_of(std::int64_t ticks) noexcept {
    return chr::hh_mm_ss<chr::microseconds>{chr::microseconds{ticks % MICROS_PER_DAY}};
}

void check_field(const char* name, int value, int low, int high) {
    if (value < low || value > high) {
        throw Error(ErrorKind::invalid_value, std::string(name) + " must be in " + std::to_string(low) +
                                                  ".." + std::to_string(high) + ", got " +
                                                  std::to_string(value));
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
        throw Error(ErrorKind::out_of_range, "year " + std::to_string(year) + " is out of range 1..9999");
    }
    check_field("month", month, 1, 12);
    const chr::year_month year_month = chr::year{year} / chr::month{static_cast<unsigned>(month)};
    const auto month_days = static_cast<int>(static_cast<unsigned>((year_month / chr::last).day()));
    if (day < 1 || day > month_days) {
        char year_month_text[16];
        std::snprintf(year_month_text, sizeof year_month_text, "%04d-%02d", year, month);
        throw Error(ErrorKind::invalid_value, "day must be in 1.." + std::to_string(month_days) + " for " +
                                                  year_month_text + ", got " + std::to_string(day));
    }
    const chr::year_month_day date = year_month / chr::day{static_cast<unsigned>(day)};
    check_field("hour", hour, 0, 23);
    check_field("minute", minute, 0, 59);
    check_field("second", second, 0, 59);
    check_field("microsecond", microsecond, 0, 999'999);
    const std::int64_t days = (chr::sys_days{date} - FIRST_DAY).count();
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

std::chrono::sys_seconds LocalDateTime::unix_instant() const {
    // The reading to the second; RFC 5545's rule takes the earlier of a repeated hour.
    return chr::floor<chr::seconds>(instant_of(plus_microseconds(-microsecond()), system_utc_offset));
}

int LocalDateTime::year() const noexcept {
    return static_cast<int>(date_of(ticks_).year());
}
int LocalDateTime::month() const noexcept {
    return static_cast<int>(static_cast<unsigned>(date_of(ticks_).month()));
}
int LocalDateTime::day() const noexcept {
    return static_cast<int>(static_cast<unsigned>(date_of(ticks_).day()));
}

int LocalDateTime::weekday() const noexcept {
    // ISO encoding: Monday is 1, Sunday is 7.
    const chr::weekday day{FIRST_DAY + chr::days{ticks_ / MICROS_PER_DAY}};
    return static_cast<int>(day.iso_encoding()) - 1;
}

int LocalDateTime::hour() const noexcept {
    return static_cast<int>(time_of(ticks_).hours().count());
}

int LocalDateTime::minute() const noexcept {
    return static_cast<int>(time_of(ticks_).minutes().count());
}

int LocalDateTime::second() const noexcept {
    return static_cast<int>(time_of(ticks_).seconds().count());
}

int LocalDateTime::microsecond() const noexcept {
    return static_cast<int>(time_of(ticks_).subseconds().count());
}

LocalDateTime LocalDateTime::at_time_of_day(int hour, int minute) const {
    check_field("hour", hour, 0, 23);
    check_field("minute", minute, 0, 59);
    const std::int64_t midnight = ticks_ - ticks_ % MICROS_PER_DAY;
    return LocalDateTime(midnight + (std::int64_t{hour} * 60 + minute) * 60 * MICROS_PER_SECOND);
}

LocalDateTime LocalDateTime::next_day() const {
    if (ticks_ > MAX_TICKS - MICROS_PER_DAY) {
        throw Error(ErrorKind::out_of_range, "date-time out of range: " + iso_form() +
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
        throw Error(ErrorKind::out_of_range,
                    "date-time out of range: " + iso_form() + (microseconds < 0 ? " minus " : " plus ") +
                        seconds_text(magnitude) + " seconds leaves the supported years 1 to 9999");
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
