#include "core/config/ring_hooks.h"

#include <optional>
#include <string>

#include "core/error.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

constexpr const char* COMMAND_KEY = "ring_command";
constexpr const char* PAUSE_KEY = "pause_media_at_ring";

[[noreturn]] void refuse(const std::string& rest) {
    throw Error(ErrorKind::invalid_value, COMMAND_KEY + rest);
}

std::string kind_name(const SettingValue& value) {
    return value.is_string() ? "text" : value.type_name();
}

// An element as a message shows it: text quoted and escaped, anything else as JSON.
std::string element_text(const SettingValue& element) {
    if (element.is_string()) {
        return quoted_for_message(element.get_ref<const std::string&>());
    }
    return element.dump(-1, ' ', false, SettingValue::error_handler_t::replace);
}

std::vector<std::string> command_of(const SettingValue& value) {
    if (!value.is_array()) {
        refuse(
            " must be a list of texts: the command and its arguments, such as [\"logger\", \"Meeting "
            "soon\"], not " +
            kind_name(value));
    }
    if (value.empty()) {
        refuse(" must name a command, not an empty list");
    }
    std::vector<std::string> command;
    for (const SettingValue& element : value) {
        if (!element.is_string()) {
            refuse(": " + element_text(element) + " is not text; give the command and each argument as text");
        }
        const std::string& text = element.get_ref<const std::string&>();
        // The system takes a NUL for the end of an argument, and would run something else.
        if (text.find('\0') != std::string::npos) {
            refuse(": " + element_text(element) + " holds a NUL character, which no argument can");
        }
        command.push_back(text);
    }
    const std::string& name = command.front();
    if (name.empty()) {
        refuse(" must begin with the command's name, not empty text");
    }
    // No shell reads the list, so nothing expands a "~".
    if (name.starts_with('~')) {
        refuse(": " + element_text(value.front()) +
               " begins with ~, which is not expanded (no shell runs the command); give the full path");
    }
    return command;
}

bool flag_of(const std::optional<SettingValue>& value, const char* key) {
    if (!value) {
        return false;
    }
    if (!value->is_boolean()) {
        throw Error(ErrorKind::invalid_value,
                    std::string(key) + " must be true or false, not " + kind_name(*value));
    }
    return value->get<bool>();
}

}  // namespace

RingHooks ring_hooks_of(const Settings& settings) {
    RingHooks hooks;
    if (settings.ring_command) {
        hooks.command = command_of(*settings.ring_command);
    }
    hooks.pause_media = flag_of(settings.pause_media_at_ring, PAUSE_KEY);
    return hooks;
}

}  // namespace varnolt
