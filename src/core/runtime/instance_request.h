// What a later start sends the running instance over the instance socket: the activation
// token its launcher gave it, so that the window it asks for may take the focus.
//
// The request is a few "KEY=value" lines, ended by the sender closing its side. A request
// with no lines at all (as older starts send) asks for the window just the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt {

struct InstanceRequest {
    // XDG_ACTIVATION_TOKEN of the later start (Wayland's xdg-activation), or empty.
    std::string activation_token;
    // DESKTOP_STARTUP_ID of the later start (X11 startup notification), or empty.
    std::string startup_id;
    // What the start asks for: the settings window (what a start without a REQUEST line asks
    // for), the status bar's line of the next meeting ("REQUEST=NEXT", "REQUEST=NEXT_JSON")
    // or joining the meeting under way or the next one ("REQUEST=JOIN_NEXT").
    enum class Kind { activate, next_text, next_json, join_next };
    Kind kind = Kind::activate;

    bool operator==(const InstanceRequest&) const = default;
};

// No token a compositor issues comes near this; a longer one is dropped.
inline constexpr std::size_t MAX_ACTIVATION_TOKEN_LENGTH = 1024;
// The most the running instance reads of one request; the rest is not read.
inline constexpr std::size_t MAX_INSTANCE_REQUEST_BYTES = 4096;

// The request of a start made in this process's environment.
[[nodiscard]] InstanceRequest request_from_environment();

// The request as sent; a token that is no printable ASCII word, or longer than
// MAX_ACTIVATION_TOKEN_LENGTH, is left out.
[[nodiscard]] std::string request_text(const InstanceRequest& request);

// The request as read. Unknown lines, malformed tokens and a last line cut off are passed
// over; the rest stands.
[[nodiscard]] InstanceRequest parse_request(std::string_view text);

}  // namespace varnolt
