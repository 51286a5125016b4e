#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.h"

namespace varnolt {

// One element of the `calendars` setting, checked.
struct CalendarAddress {
    // `desktop`: the calendars of Evolution Data Server (the element "desktop").
    enum class Kind { path, link, desktop };
    Kind kind = Kind::path;
    // The element as the settings hold it.
    std::string text;
    // For a path: absolute, with "~/" replaced by the home directory.
    std::filesystem::path path;
    // For a link: the address fetched, webcal:// read as https://.
    std::string url;
};

// Reads one element of `calendars`: an absolute path or "~/...", an https:// or webcal://
// address, or an http:// address of a loopback host. Throws Error(ErrorKind::invalid_value) with a
// message that begins with the key and names the element (an address by its scheme and
// host only).
[[nodiscard]] CalendarAddress parse_calendar_address(const SettingValue& element);

// Reads the whole `calendars` value: a list of such elements, none given twice.
[[nodiscard]] std::vector<CalendarAddress> parse_calendars(const SettingValue& value);

// What logs, menus and messages may show of a source: for an address its scheme, host and
// the port written ("https://calendar.example.com", "http://127.0.0.1:8080"), never its
// path, query or user; for a path its last
// part ("work.ics", "calendar").
[[nodiscard]] std::string shown_name(std::string_view source);

// How many characters of a `calendars` element that is neither a path nor an address a
// message shows.
inline constexpr std::size_t SHOWN_TEXT_CHARACTERS = 8;

// What messages, the status line and the settings' text form show of a `calendars` element
// as the user wrote it, which may be a malformed subscription address that holds its
// secret: anything that looks like an address (well formed, or with a leading blank, "<",
// "https//", "https:/", "webcal:/", or no scheme before "host.example/") by what is written
// up to its host, without a user or a port, then "/\u2026" when more follows; a path that
// begins with "/" or "~" whole; anything else by its first SHOWN_TEXT_CHARACTERS
// characters, then "\u2026".
[[nodiscard]] std::string masked_source(std::string_view text);

// Whether `host` (as a URL writes it, an IPv6 address in brackets or not) is this machine:
// "localhost", 127.0.0.0/8 or ::1.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Scheme (lower case) and host of an address as libcurl reads it; empty strings when it
// cannot be read. Throws Error(ErrorKind::fetch) when libcurl cannot be loaded.
struct AddressParts {
    std::string scheme;
    std::string host;
    // As written; empty when the address gives none (the scheme's own).
    std::string port;
};
[[nodiscard]] AddressParts address_parts(std::string_view address);

}  // namespace varnolt
