#include "core/calendar/calendar_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/calendar/curl_library.h"
#include "core/error.h"
#include "core/text/quoting.h"

namespace varnolt {
namespace {

constexpr const char* KEY = "calendars";

[[noreturn]] void fail(const std::string& rest) {
    throw Error(ErrorKind::invalid_value, KEY + rest);
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The scheme before "://", when the text has one made of URL scheme characters.
std::string scheme_of(std::string_view text) {
    const std::size_t end = text.find("://");
    if (end == std::string_view::npos || end == 0) {
        return {};
    }
    const std::string_view scheme = text.substr(0, end);
    const bool well_formed = std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
                             std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                                 return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
                             });
    return well_formed ? lower_ascii(std::string(scheme)) : std::string();
}

// An element as a message shows it: a path in full, an address by its scheme and host.
std::string element_text(const SettingValue& element) {
    if (!element.is_string()) {
        return element.dump(-1, ' ', false, SettingValue::error_handler_t::replace);
    }
    return quoted_for_message(masked_source(element.get_ref<const std::string&>()));
}

bool is_scheme_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool is_host_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// The host at the start of `rest` (the text after a scheme and its slashes), without a user
// or a port, lower case; empty when no host name stands there.
std::string host_at(std::string_view rest) {
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\ "));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string()
                                               : lower_ascii(std::string(authority.substr(0, close + 1)));
    }
    authority = authority.substr(0, authority.find(':'));
    if (authority.empty() || !std::all_of(authority.begin(), authority.end(), is_host_character)) {
        return {};
    }
    return lower_ascii(std::string(authority));
}

// What is written up to an address's host, then the host, then "/\u2026" when that is not all
// of `text`.
std::string shown_up_to_host(std::string_view text, std::string_view prefix, const std::string& host) {
    const std::string shown = std::string(prefix) + (host.empty() ? std::string("\u2026") : host);
    return shown == text || host.empty() ? shown : shown + "/\u2026";
}

// The first SHOWN_TEXT_CHARACTERS characters (UTF-8) of `text`, then "\u2026" when it is longer.
std::string first_characters(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < SHOWN_TEXT_CHARACTERS; ++count) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0U) == 0x80) {
            ++end;
        }
    }
    return end == text.size() ? std::string(text) : std::string(text.substr(0, end)) + "\u2026";
}

// The host as written: after "//", before the path, without the user and the port.
std::string written_host(std::string_view address) {
    const std::size_t start = address.find("://");
    if (start == std::string_view::npos) {
        return {};
    }
    std::string_view authority = address.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with("[")) {
        authority = authority.substr(0, authority.find(']') + 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    return lower_ascii(std::string(authority));
}

std::string home_directory() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

}  // namespace

AddressParts address_parts(std::string_view address) {
    const CurlLibrary& curl = curl_library();
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl.url(), curl.url_cleanup);
    if (!url) {
        return {};
    }
    const std::string text(address);
    if (curl.url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    AddressParts parts;
    for (auto [part, field] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host},
          std::pair{CURLUPART_PORT, &parts.port}}) {
        char* value = nullptr;
        if (curl.url_get(url.get(), part, &value, 0) == CURLUE_OK && value != nullptr) {
            *field = value;
        }
        curl.free(value);
    }
    parts.scheme = lower_ascii(parts.scheme);
    parts.host = lower_ascii(parts.host);
    // libcurl forgives much ("https:///x" has the host "x"); an address counts as having a
    // host only when the host it reads is the one written after "//", so that a name shown
    // as the host is never a part of the path.
    if (parts.host != written_host(address)) {
        parts.host.clear();
        parts.port.clear();
    }
    return parts;
}

bool is_loopback_host(std::string_view host) {
    std::string name = lower_ascii(std::string(host));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (name == "localhost" || name.ends_with(".localhost")) {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string shown_name(std::string_view source) {
    const std::string scheme = scheme_of(source);
    if (!scheme.empty()) {
        AddressParts parts;
        try {
            parts = address_parts(source);
        } catch (const Error&) {
            // Without libcurl no host is read: the scheme alone is shown.
        }
        // Nothing but the scheme when the host cannot be told apart from the rest.
        // The port tells apart calendars of one host.
        return scheme + "://" +
               (parts.host.empty() ? std::string("\u2026")
                                   : parts.host + (parts.port.empty() ? "" : ":" + parts.port));
    }
    while (source.size() > 1 && source.back() == '/') {
        source.remove_suffix(1);
    }
    const std::size_t slash = source.rfind('/');
    return std::string(slash == std::string_view::npos || source.size() == 1 ? source
                                                                             : source.substr(slash + 1));
}

std::string masked_source(std::string_view text) {
    if (!scheme_of(text).empty()) {
        const std::string shown = shown_name(text);
        const bool cut = shown.size() < text.size() && !shown.ends_with("\u2026");
        return cut ? shown + "/\u2026" : shown;
    }
    if (text.starts_with("/") || text.starts_with("~")) {
        return std::string(text);
    }
    // Blanks and the marks a mail or a page put around an address, then a scheme and what
    // stands for "://".
    std::size_t start = 0;
    while (start < text.size() &&
           std::string_view(" \t\r\n<(\"'[").find(text[start]) != std::string_view::npos) {
        ++start;
    }
    std::size_t scheme_end = start;
    while (scheme_end < text.size() && is_scheme_character(text[scheme_end])) {
        ++scheme_end;
    }
    std::size_t separator_end = scheme_end;
    while (separator_end < text.size() && (text[separator_end] == ':' || text[separator_end] == '/')) {
        ++separator_end;
    }
    const std::string_view separator = text.substr(scheme_end, separator_end - scheme_end);
    const bool has_scheme = scheme_end > start &&
                            std::isalpha(static_cast<unsigned char>(text[start])) != 0 &&
                            (separator.starts_with(':') || separator.size() >= 2);
    if (has_scheme) {
        return shown_up_to_host(text, text.substr(0, separator_end), host_at(text.substr(separator_end)));
    }
    // No scheme: a host name with a dot, then a path.
    const std::string host = host_at(text.substr(start));
    const std::size_t host_end = text.find_first_of("/?#", start);
    if (host.find('.') != std::string::npos && host_end != std::string_view::npos &&
        text.substr(start, host_end - start).find('@') == std::string_view::npos) {
        return shown_up_to_host(text, text.substr(0, start), host);
    }
    return first_characters(text);
}

CalendarAddress parse_calendar_address(const SettingValue& element) {
    if (!element.is_string()) {
        fail(": " + element_text(element) +
             " is not a calendar; give a file or folder path or an https:// address as text");
    }
    const std::string& text = element.get_ref<const std::string&>();
    if (text.empty()) {
        fail(": \"\" is empty; give a file or folder path or an https:// address");
    }
    CalendarAddress address;
    address.text = text;
    if (text == "desktop") {
        address.kind = CalendarAddress::Kind::desktop;
        return address;
    }
    const std::string scheme = scheme_of(text);
    if (scheme.empty()) {
        address.kind = CalendarAddress::Kind::path;
        if (text.starts_with("~/")) {
            const std::string home = home_directory();
            if (home.empty()) {
                fail(": " + element_text(element) + " begins with ~/, but HOME is not set");
            }
            address.path = std::filesystem::path(home) / text.substr(2);
        } else if (text.starts_with("/")) {
            address.path = text;
        } else {
            fail(": " + element_text(element) +
                 " is not an absolute path; begin it with / or ~/, or give an https:// address");
        }
        address.path = address.path.lexically_normal();
        return address;
    }
    address.kind = CalendarAddress::Kind::link;
    if (scheme != "https" && scheme != "webcal" && scheme != "http") {
        fail(": " + element_text(element) + " is not read: an address must begin with https:// or webcal://");
    }
    const AddressParts parts = address_parts(text);
    if (parts.host.empty()) {
        fail(": " + element_text(element) + " is not an address with a host");
    }
    if (scheme == "http" && !is_loopback_host(parts.host)) {
        fail(": " + element_text(element) +
             " would be fetched unencrypted; write https:// (http:// is only for this machine's own "
             "addresses)");
    }
    address.url = scheme == "webcal" ? "https" + text.substr(scheme.size()) : text;
    return address;
}

std::vector<CalendarAddress> parse_calendars(const SettingValue& value) {
    if (!value.is_array()) {
        const std::string kind = value.is_string() ? "text" : value.type_name();
        fail(
            " must be a list of calendars such as [\"~/calendar.ics\", \"https://example.com/cal.ics\"], "
            "not " +
            kind);
    }
    std::vector<CalendarAddress> addresses;
    std::set<std::string> seen;
    for (const SettingValue& element : value) {
        CalendarAddress address = parse_calendar_address(element);
        const std::string key = address.kind == CalendarAddress::Kind::path   ? address.path.string()
                                : address.kind == CalendarAddress::Kind::link ? address.url
                                                                              : address.text;
        if (!seen.insert(key).second) {
            fail(": " + element_text(element) + " is given twice");
        }
        addresses.push_back(std::move(address));
    }
    return addresses;
}

}  // namespace varnolt
