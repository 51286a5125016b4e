#include "core/runtime/instance_request.h"

#include <algorithm>
#include <cstdlib>

namespace varnolt {
namespace {

constexpr std::string_view TOKEN_KEY = "XDG_ACTIVATION_TOKEN";
constexpr std::string_view STARTUP_ID_KEY = "DESKTOP_STARTUP_ID";
constexpr std::string_view REQUEST_KEY = "REQUEST";

struct KindName {
    InstanceRequest::Kind kind;
    std::string_view name;
};
constexpr KindName KIND_NAMES[] = {
    {InstanceRequest::Kind::next_text, "NEXT"},
    {InstanceRequest::Kind::next_json, "NEXT_JSON"},
    {InstanceRequest::Kind::join_next, "JOIN_NEXT"},
};

// Tokens are opaque words: compositors and launchers issue printable ASCII without spaces.
// Anything else could not go into a Wayland request or an X11 message as it is.
bool valid_token(std::string_view token) {
    return !token.empty() && token.size() <= MAX_ACTIVATION_TOKEN_LENGTH &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

std::string environment_token(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && valid_token(value) ? std::string(value) : std::string();
}

void append_line(std::string& text, std::string_view key, const std::string& value) {
    if (valid_token(value)) {
        text.append(key).append("=").append(value).append("\n");
    }
}

}  // namespace

InstanceRequest request_from_environment() {
    return {environment_token(TOKEN_KEY.data()), environment_token(STARTUP_ID_KEY.data())};
}

std::string request_text(const InstanceRequest& request) {
    std::string text;
    append_line(text, TOKEN_KEY, request.activation_token);
    append_line(text, STARTUP_ID_KEY, request.startup_id);
    for (const KindName& entry : KIND_NAMES) {
        if (entry.kind == request.kind) {
            append_line(text, REQUEST_KEY, std::string(entry.name));
        }
    }
    return text;
}

InstanceRequest parse_request(std::string_view text) {
    InstanceRequest request;
    // Only whole lines count: one cut off at the length bound is passed over.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (!valid_token(value)) {
            continue;
        }
        if (key == TOKEN_KEY) {
            request.activation_token = value;
        } else if (key == STARTUP_ID_KEY) {
            request.startup_id = value;
        } else if (key == REQUEST_KEY) {
            // A kind this instance does not know asks for the window, as older starts did.
            for (const KindName& entry : KIND_NAMES) {
                if (entry.name == value) {
                    request.kind = entry.kind;
                }
            }
        }
    }
    return request;
}

}  // namespace varnolt
