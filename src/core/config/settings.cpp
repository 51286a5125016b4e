#include "core/config/settings.h"

namespace varnolt {

bool flag_is_set(const SettingValue& value) noexcept {
    return value.is_boolean() && value.get<bool>();
}

}  // namespace varnolt
