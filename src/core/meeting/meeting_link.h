// The meeting link: the check of a link the user set, and the search for it in what the
// user pasted (a bare link or a whole invitation).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.h"

namespace varnolt {

inline constexpr std::size_t MAX_MEETING_LINK_LENGTH = 2048;

// Throws Error(ErrorKind::invalid_value) unless `link` is a link the opener may be handed: an
// "https://" or "http://" address with a host, or one of the meeting apps' own schemes
// ("zoommtg://", "zoomus://", "msteams:"); no control characters or spaces, no leading
// "-", at most MAX_MEETING_LINK_LENGTH bytes. The message names the key and the scheme,
// never the rest of the link (it may hold a meeting's password).
void check_meeting_link(std::string_view link);

// The settings' link when the record holds one, checked as check_meeting_link does; a value
// that is not text throws Error(ErrorKind::invalid_value) as well.
[[nodiscard]] std::optional<std::string> meeting_link_of(const Settings& settings);

// Whether the settings ask for the link to be opened at the ring: absent means no, a value
// other than true or false throws Error(ErrorKind::invalid_value).
[[nodiscard]] bool join_automatically_of(const Settings& settings);

// The meeting link in `text`: the first address of a known meeting service (core/meeting/
// meeting_services.h; with the parts of its query the service needs, its fragment only for
// the services that name the room there, Outlook's and Google's redirect wrappers removed),
// else the first web address, else `text` itself without surrounding blanks. Trailing
// punctuation that text copied from a page or a mail carries (">", ")", "\"", ".", ",") is
// not part of a link. The result is not checked.
[[nodiscard]] std::string find_meeting_link(std::string_view text);

// A meeting service's link found in a text, and the service's name.
struct FoundMeeting {
    std::string link;
    std::string_view service;
};

// The first link of a known meeting service in `text`, reduced as find_meeting_link reduces
// it, with the service's name; nothing when the text holds none. Unlike meeting_service_of,
// this also knows the links that only their invitation's words mark as a meeting (a Jitsi
// Meet on the organisation's own server).
[[nodiscard]] std::optional<FoundMeeting> find_meeting(std::string_view text);

// The name of the meeting service whose address `link` is ("Zoom", "Google Meet", ...),
// or nothing for any other address.
[[nodiscard]] std::optional<std::string_view> meeting_service_of(std::string_view link);

// The names of the services the link finder knows, each once, in the order it tries them.
[[nodiscard]] std::vector<std::string_view> meeting_service_names();

}  // namespace varnolt
