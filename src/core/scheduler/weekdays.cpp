#include "core/scheduler/weekdays.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* NAME_LIST = "mon, tue, wed, thu, fri, sat, sun";

// Every message begins with the setting's name; `rest` follows it directly.
[[noreturn]] void fail(const std::string& rest) {
    throw Error(ErrorKind::invalid_value, "weekdays" + rest);
}

std::optional<int> day_index(std::string_view name) {
    const auto found = std::find(WEEKDAY_NAMES.begin(), WEEKDAY_NAMES.end(), name);
    if (found == WEEKDAY_NAMES.end()) {
        return std::nullopt;
    }
    return static_cast<int>(found - WEEKDAY_NAMES.begin());
}

// An element as a message shows it: text quoted and escaped, anything else as JSON.
std::string element_text(const Json& element) {
    if (element.is_string()) {
        return quoted_for_message(element.get_ref<const std::string&>());
    }
    return element.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

[[noreturn]] void fail_not_a_day(const Json& element) {
    if (element.is_string()) {
        const std::string lower = lower_ascii(element.get<std::string>());
        if (day_index(lower)) {
            fail(": " + element_text(element) + " must be written in lower case, as \"" + lower + "\"");
        }
    }
    fail(": " + element_text(element) + " is not a day name (the days are " + NAME_LIST + ")");
}

}  // namespace

Weekdays parse_weekdays(const Json& value) {
    if (!value.is_array()) {
        const std::string kind = value.is_string() ? "text" : value.type_name();
        fail(" must be a list of day names such as [\"mon\", \"tue\"], not " + kind);
    }
    if (value.empty()) {
        fail(" must name at least one day, not an empty list");
    }
    Weekdays days = Weekdays::none();
    int previous = -1;
    for (const Json& element : value) {
        const std::optional<int> day =
            element.is_string() ? day_index(element.get_ref<const std::string&>()) : std::nullopt;
        if (!day) {
            fail_not_a_day(element);
        }
        if (days.contains(*day)) {
            fail(": " + element_text(element) + " is given twice");
        }
        if (*day < previous) {
            fail(": " + element_text(element) + " comes after \"" +
                 std::string(WEEKDAY_NAMES[static_cast<std::size_t>(previous)]) +
                 "\"; list the days in week order, from mon to sun");
        }
        days = days.with(*day);
        previous = *day;
    }
    return days;
}

Json weekdays_value(Weekdays days) {
    Json names = Json::array();
    for (int day = 0; day < DAYS_PER_WEEK; ++day) {
        if (days.contains(day)) {
            names.push_back(WEEKDAY_NAMES[static_cast<std::size_t>(day)]);
        }
    }
    return names;
}

}  // namespace varnolt
