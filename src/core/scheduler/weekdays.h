#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string_view>

namespace varnolt {

inline constexpr int DAYS_PER_WEEK = 7;

// The names the `weekdays` setting uses, in week order: index 0 is Monday, 6 is Sunday.
inline constexpr std::array<std::string_view, DAYS_PER_WEEK> WEEKDAY_NAMES{"mon", "tue", "wed", "thu",
                                                                           "fri", "sat", "sun"};

// The days of the week on which a meeting takes place: a set of day indexes, 0 (Monday) to
// 6 (Sunday). The default is every day, which is what a settings file without `weekdays`
// means.
class Weekdays {
public:
    constexpr Weekdays() = default;

    [[nodiscard]] static constexpr Weekdays every_day() noexcept { return Weekdays(ALL_BITS); }
    [[nodiscard]] static constexpr Weekdays none() noexcept { return Weekdays(0); }

    // Out-of-range indexes are never contained and are ignored by with/without.
    [[nodiscard]] constexpr bool contains(int day) const noexcept {
        return day >= 0 && day < DAYS_PER_WEEK && (bits_ & bit(day)) != 0;
    }
    [[nodiscard]] constexpr Weekdays with(int day) const noexcept {
        return day >= 0 && day < DAYS_PER_WEEK ? Weekdays(static_cast<std::uint8_t>(bits_ | bit(day)))
                                               : *this;
    }
    [[nodiscard]] constexpr Weekdays without(int day) const noexcept {
        return day >= 0 && day < DAYS_PER_WEEK ? Weekdays(static_cast<std::uint8_t>(bits_ & ~bit(day)))
                                               : *this;
    }
    [[nodiscard]] constexpr bool empty() const noexcept { return bits_ == 0; }
    [[nodiscard]] constexpr bool is_every_day() const noexcept { return bits_ == ALL_BITS; }

    friend constexpr bool operator==(const Weekdays&, const Weekdays&) = default;

private:
    static constexpr std::uint8_t ALL_BITS = 0x7f;
    static constexpr std::uint8_t bit(int day) noexcept { return static_cast<std::uint8_t>(1U << day); }
    constexpr explicit Weekdays(std::uint8_t bits) : bits_(bits) {}

    std::uint8_t bits_ = ALL_BITS;
};

// The days a `weekdays` settings value names: a JSON array of at least one day name, lower
// case, each once, in week order (["mon", "wed"]). Anything else throws Error(ErrorKind::invalid_value)
// with a message that names `weekdays` and the element at fault.
[[nodiscard]] Weekdays parse_weekdays(const nlohmann::ordered_json& value);

// The settings value for `days`: their names in week order. Meant for a non-empty set.
[[nodiscard]] nlohmann::ordered_json weekdays_value(Weekdays days);

}  // namespace varnolt
