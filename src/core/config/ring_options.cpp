#include "core/config/ring_options.h"

#include <optional>
#include <string>

#include "core/error.h"

namespace varnolt {
namespace {

bool flag_of(const std::optional<SettingValue>& value, const char* key) {
    if (!value) {
        return false;
    }
    if (!value->is_boolean()) {
        const std::string kind = value->is_string() ? "text" : value->type_name();
        throw Error(ErrorKind::invalid_value, std::string(key) + " must be true or false, not " + kind);
    }
    return value->get<bool>();
}

}  // namespace

RingOptions ring_options_of(const Settings& settings) {
    return {flag_of(settings.reminder_window, "reminder_window"),
            flag_of(settings.repeat_ring, "repeat_ring")};
}

}  // namespace varnolt
