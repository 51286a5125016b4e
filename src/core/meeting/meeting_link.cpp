#include "core/meeting/meeting_link.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/meeting/meeting_services.h"

namespace varnolt {
namespace {

constexpr ErrorKind ERROR_KIND = ErrorKind::invalid_value;

// The meeting apps' own schemes, which a desktop hands to the installed client as they are.
constexpr std::array<std::string_view, 3> APP_SCHEMES{"zoommtg://", "zoomus://", "msteams:"};
constexpr std::array<std::string_view, 2> WEB_SCHEMES{"https://", "http://"};

// Redirect wrappers whose parameter holds the real address, percent-encoded: Outlook's
// SafeLinks and the one Google Calendar puts around the links of an event's description.
struct Wrapper {
    std::string_view hosts;
    std::string_view path;
    std::string_view parameter;
};

constexpr std::array<Wrapper, 2> WRAPPERS{{
    {"*.safelinks.protection.outlook.com", "", "url"},
    {"www.google.com google.com", "/url", "q"},
}};

// Characters a link copied out of a page or a mail may carry at its end that belong to
// the text around it.
constexpr std::string_view TRAILING_PUNCTUATION = ">)\"'.,;:!?]*";

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string_view> words(std::string_view list) {
    std::vector<std::string_view> result;
    for (const std::string_view word : split(list, ' ')) {
        if (!word.empty()) {
            result.push_back(word);
        }
    }
    return result;
}

// The length of a Unicode blank or invisible character at the start of `text` (UTF-8),
// or 0: no-break and typographic spaces, line and paragraph separators, zero-width ones.
std::size_t unicode_space_length(std::string_view text) {
    const auto byte = [&text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    if (byte(0) == 0xc2 && byte(1) == 0xa0) {
        return 2;
    }
    if (byte(0) == 0xe2 && byte(1) == 0x80 &&
        (byte(2) <= 0x8b || byte(2) == 0xa8 || byte(2) == 0xa9 || byte(2) == 0xaf)) {
        return 3;
    }
    if ((byte(0) == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) ||
        (byte(0) == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) ||
        (byte(0) == 0xef && byte(1) == 0xbb && byte(2) == 0xbf)) {
        return 3;
    }
    return 0;
}

// The length of a control character at the start of `text` (UTF-8): C0, DEL, C1, and the
// bidirectional formatting characters, which can make a link read as another.
std::size_t control_length(std::string_view text) {
    const auto byte = [&text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    if (!text.empty() && (byte(0) < 0x20 || byte(0) == 0x7f)) {
        return 1;
    }
    if (byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) {
        return 2;
    }
    if (byte(0) == 0xe2 && ((byte(1) == 0x80 && byte(2) >= 0xaa && byte(2) <= 0xae) ||
                            (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9))) {
        return 3;
    }
    return 0;
}

// Typographic quotes and guillemets that mail programs put around a link.
bool is_typographic_quote(std::string_view text) {
    for (const std::string_view quote : {"\u201c", "\u201d", "\u2018", "\u2019", "\u00ab", "\u00bb"}) {
        if (text.starts_with(quote)) {
            return true;
        }
    }
    return false;
}

// Where a link that starts in `text` ends: at a blank, a control character, or a character
// that never stands in an address and surrounds one in HTML or a mail.
std::size_t link_end(std::string_view text) {
    constexpr std::string_view STOPS = "<>\"'`{}|\\^";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (text[i] == ' ' || STOPS.find(text[i]) != std::string_view::npos || control_length(rest) > 0 ||
            unicode_space_length(rest) > 0 || is_typographic_quote(rest)) {
            return i;
        }
    }
    return text.size();
}

std::string_view trim_trailing_punctuation(std::string_view link) {
    while (!link.empty() && TRAILING_PUNCTUATION.find(link.back()) != std::string_view::npos) {
        link.remove_suffix(1);
    }
    return link;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char l = lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

std::string percent_decoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            result += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// An http or https address taken apart: everything up to the path ("https://host:port"),
// the lower-case host, the path, the query without its "?" and the fragment without its "#".
struct WebAddress {
    std::string_view origin;
    std::string host;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

std::optional<WebAddress> web_address(std::string_view link) {
    std::size_t scheme_length = 0;
    for (const std::string_view scheme : WEB_SCHEMES) {
        if (starts_with_ignoring_case(link, scheme)) {
            scheme_length = scheme.size();
        }
    }
    if (scheme_length == 0) {
        return std::nullopt;
    }
    const std::size_t hash = link.find('#');
    const std::string_view without_fragment = link.substr(0, hash);
    const std::size_t authority_end = without_fragment.find_first_of("/?", scheme_length);
    const std::string_view authority = without_fragment.substr(
        scheme_length,
        authority_end == std::string_view::npos ? std::string_view::npos : authority_end - scheme_length);
    std::string_view host =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (const std::size_t colon = host.rfind(':');
        colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    WebAddress address;
    address.origin = without_fragment.substr(0, scheme_length + authority.size());
    for (const char c : host) {
        address.host += lower(c);
    }
    std::string_view rest = without_fragment.substr(address.origin.size());
    const std::size_t question = rest.find('?');
    address.path = rest.substr(0, question);
    address.query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
    address.fragment = hash == std::string_view::npos ? std::string_view{} : link.substr(hash + 1);
    return address;
}

bool host_matches(std::string_view hosts, std::string_view host) {
    for (std::string_view pattern : words(hosts)) {
        const bool any_subdomain = pattern.starts_with("*.");
        if (any_subdomain) {
            pattern.remove_prefix(2);
        }
        if (equal_ignoring_case(host, pattern)) {
            return true;
        }
        if (any_subdomain && host.size() > pattern.size() + 1 &&
            host[host.size() - pattern.size() - 1] == '.' &&
            equal_ignoring_case(host.substr(host.size() - pattern.size()), pattern)) {
            return true;
        }
    }
    return false;
}

// --- The meeting services' table, taken apart once.

using meeting_services::MEETING_SERVICES;
using meeting_services::MeetingService;
using ServiceSet = std::bitset<MEETING_SERVICES.size()>;

// A row's lists split into their words; a path pattern into its segments ("/" into none).
struct CompiledService {
    const MeetingService* row = nullptr;
    std::vector<std::vector<std::string_view>> paths;
    std::vector<std::string_view> kept;
    std::vector<std::string_view> after;
    bool keeps_query = false;
    bool keeps_fragment = false;
};

// The rows by the hosts they name, so a link is held against the few rows of its host (and
// the any-host rows) rather than against the whole table: exact hosts, the domains of "*."
// patterns (looked up for the host and each domain above it) and the first labels of "x.*".
struct ServiceIndex {
    std::vector<CompiledService> services;
    std::unordered_map<std::string_view, ServiceSet> exact;
    std::unordered_map<std::string_view, ServiceSet> domains;
    std::unordered_map<std::string_view, ServiceSet> first_labels;
    ServiceSet any_host;
};

ServiceIndex compiled_index() {
    ServiceIndex index;
    for (std::size_t i = 0; i < MEETING_SERVICES.size(); ++i) {
        const MeetingService& row = MEETING_SERVICES[i];
        CompiledService service;
        service.row = &row;
        for (std::string_view pattern : words(row.paths)) {
            pattern.remove_prefix(1);
            service.paths.push_back(pattern.empty() ? std::vector<std::string_view>{} : split(pattern, '/'));
        }
        for (const std::string_view word : words(row.kept)) {
            service.keeps_query = service.keeps_query || word == "*";
            service.keeps_fragment = service.keeps_fragment || word == "#";
            service.kept.push_back(word);
        }
        for (const std::string_view phrase : split(row.after, '|')) {
            if (!phrase.empty()) {
                service.after.push_back(phrase);
            }
        }
        for (const std::string_view pattern : words(row.hosts)) {
            if (pattern == "*") {
                index.any_host.set(i);
            } else if (pattern.starts_with("*.")) {
                index.domains[pattern.substr(2)].set(i);
            } else if (pattern.ends_with(".*")) {
                index.first_labels[pattern.substr(0, pattern.size() - 2)].set(i);
            } else {
                index.exact[pattern].set(i);
            }
        }
        index.services.push_back(std::move(service));
    }
    return index;
}

const ServiceIndex& service_index() {
    static const ServiceIndex INDEX = compiled_index();
    return INDEX;
}

// The rows whose hosts take `host` (lower case).
ServiceSet rows_of_host(const ServiceIndex& index, std::string_view host) {
    ServiceSet rows = index.any_host;
    const auto add = [&rows](const std::unordered_map<std::string_view, ServiceSet>& map,
                             std::string_view key) {
        if (const auto found = map.find(key); found != map.end()) {
            rows |= found->second;
        }
    };
    add(index.exact, host);
    for (std::string_view domain = host;;) {
        add(index.domains, domain);
        const std::size_t dot = domain.find('.');
        if (dot == std::string_view::npos) {
            break;
        }
        domain.remove_prefix(dot + 1);
    }
    if (const std::size_t dot = host.find('.'); dot != std::string_view::npos && dot + 1 < host.size()) {
        add(index.first_labels, host.substr(0, dot));
    }
    return rows;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_lower_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c);
}

bool is_upper_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || is_digit(c);
}

bool shape_matches(std::string_view shape, std::string_view segment) {
    if (shape.size() != segment.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = segment[i];
        const bool fits = shape[i] == 'a'   ? is_lower_or_digit(c)
                          : shape[i] == 'A' ? is_upper_or_digit(c)
                          : shape[i] == 'x' ? hex_value(c) >= 0
                                            : c == shape[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

bool segment_matches(std::string_view pattern, std::string_view segment) {
    if (segment.empty()) {
        return false;
    }
    if (pattern == "*") {
        return true;
    }
    if (pattern == "#") {
        return std::all_of(segment.begin(), segment.end(), is_digit);
    }
    if (pattern == "@") {
        return segment.size() >= 8 && segment.size() <= 32 &&
               std::all_of(segment.begin(), segment.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    }
    if (pattern.size() > 2 && pattern.front() == '<' && pattern.back() == '>') {
        return shape_matches(pattern.substr(1, pattern.size() - 2), segment);
    }
    return equal_ignoring_case(pattern, segment);
}

// Whether `path` begins with the segments of `pattern` ("$" among them: and ends there).
bool pattern_matches(const std::vector<std::string_view>& pattern, std::string_view path) {
    std::string_view rest = path.starts_with('/') ? path.substr(1) : path;
    bool more = true;
    for (const std::string_view wanted : pattern) {
        if (wanted == "$") {
            return rest.empty();
        }
        if (!more) {
            return false;
        }
        const std::size_t slash = rest.find('/');
        if (!segment_matches(wanted, rest.substr(0, slash))) {
            return false;
        }
        more = slash != std::string_view::npos;
        rest = more ? rest.substr(slash + 1) : std::string_view{};
    }
    return true;
}

bool path_matches(const CompiledService& service, const WebAddress& address) {
    for (const std::vector<std::string_view>& pattern : service.paths) {
        if (pattern.empty() ? (address.path.empty() || address.path == "/") && !address.fragment.empty()
                            : pattern_matches(pattern, address.path)) {
            return true;
        }
    }
    return false;
}

// Whether `before`, the text in front of a link, ends with one of `phrases` (blanks aside).
bool follows_phrase(std::string_view before, const std::vector<std::string_view>& phrases) {
    while (!before.empty() && std::string_view(" \t\r\n").find(before.back()) != std::string_view::npos) {
        before.remove_suffix(1);
    }
    return std::any_of(phrases.begin(), phrases.end(), [before](std::string_view phrase) {
        return before.size() >= phrase.size() &&
               equal_ignoring_case(before.substr(before.size() - phrase.size()), phrase);
    });
}

// The first row, in the table's order, that `address` is a meeting of; `before` is the text in
// front of the link when it was found in one.
const CompiledService* service_of(const WebAddress& address, std::optional<std::string_view> before) {
    const ServiceIndex& index = service_index();
    const ServiceSet rows = rows_of_host(index, address.host);
    if (rows.none()) {
        return nullptr;
    }
    for (std::size_t i = 0; i < index.services.size(); ++i) {
        const CompiledService& service = index.services[i];
        if (!rows.test(i) ||
            (!service.after.empty() && !(before && follows_phrase(*before, service.after)))) {
            continue;
        }
        if (path_matches(service, address)) {
            return &service;
        }
    }
    return nullptr;
}

std::string_view parameter_name(std::string_view parameter) {
    return parameter.substr(0, parameter.find('='));
}

std::string kept_query(std::string_view query, const CompiledService& service) {
    if (service.keeps_query) {
        return std::string(query);
    }
    std::string result;
    for (const std::string_view parameter : split(query, '&')) {
        for (const std::string_view name : service.kept) {
            if (!parameter.empty() && equal_ignoring_case(parameter_name(parameter), name)) {
                result += (result.empty() ? "" : "&") + std::string(parameter);
                break;
            }
        }
    }
    return result;
}

// The address a redirect wrapper points at, decoded, or nothing when `address` is none.
std::optional<std::string> unwrapped(const WebAddress& address) {
    for (const Wrapper& wrapper : WRAPPERS) {
        if (!host_matches(wrapper.hosts, address.host) ||
            !(wrapper.path.empty() || equal_ignoring_case(address.path, wrapper.path))) {
            continue;
        }
        for (const std::string_view parameter : split(address.query, '&')) {
            if (equal_ignoring_case(parameter_name(parameter), wrapper.parameter) &&
                parameter.find('=') != std::string_view::npos) {
                return percent_decoded(parameter.substr(parameter.find('=') + 1));
            }
        }
    }
    return std::nullopt;
}

bool is_app_link(std::string_view link) {
    for (const std::string_view scheme : APP_SCHEMES) {
        if (starts_with_ignoring_case(link, scheme) && link.size() > scheme.size()) {
            return true;
        }
    }
    return false;
}

// A link found in the text, reduced to what opens the meeting, and the service it belongs to
// (empty for a meeting app's own link, which names none).
struct Candidate {
    std::string link;
    bool meeting = false;
    std::string_view service;
};

std::optional<Candidate> candidate_of(std::string_view raw, std::optional<std::string_view> before) {
    std::string link = replace_all(std::string(trim_trailing_punctuation(raw)), "&amp;", "&");
    // A wrapper inside a wrapper is unwrapped as well; a few levels are all that is ever seen.
    for (int level = 0; level < 4; ++level) {
        if (is_app_link(link)) {
            return Candidate{link, true, {}};
        }
        const std::optional<WebAddress> address = web_address(link);
        if (!address) {
            return std::nullopt;
        }
        if (std::optional<std::string> inner = unwrapped(*address)) {
            const std::string_view inner_view = *inner;
            link = std::string(trim_trailing_punctuation(inner_view.substr(0, link_end(inner_view))));
            continue;
        }
        if (const CompiledService* service = service_of(*address, before)) {
            std::string reduced = std::string(address->origin) + std::string(address->path);
            if (const std::string query = kept_query(address->query, *service); !query.empty()) {
                reduced += "?" + query;
            }
            if (service->keeps_fragment && !address->fragment.empty()) {
                reduced += "#" + std::string(address->fragment);
            }
            return Candidate{reduced, true, service->row->name};
        }
        return Candidate{link, false, {}};
    }
    return std::nullopt;
}

// Where a link begins in `text` at `at`: the length of its scheme, or 0.
std::size_t scheme_at(std::string_view text, std::size_t at) {
    // "xhttps://" is no link; a scheme starts a word.
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0) {
        return 0;
    }
    const std::string_view rest = text.substr(at);
    for (const std::string_view scheme : WEB_SCHEMES) {
        if (starts_with_ignoring_case(rest, scheme)) {
            return scheme.size();
        }
    }
    for (const std::string_view scheme : APP_SCHEMES) {
        if (starts_with_ignoring_case(rest, scheme)) {
            return scheme.size();
        }
    }
    return 0;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    const std::size_t begin = text.find_first_not_of(BLANKS);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(BLANKS) - begin + 1);
}

// What a look through a text found: its first meeting link, else its first web address.
struct Scan {
    std::optional<Candidate> meeting;
    std::optional<std::string> first_web_address;
};

Scan scanned(std::string_view text) {
    Scan scan;
    for (std::size_t at = 0; at < text.size();) {
        // Every scheme begins with one of these letters; most of a mail's text is passed over here.
        const char first = lower(text[at]);
        if (first != 'h' && first != 'z' && first != 'm') {
            ++at;
            continue;
        }
        const std::size_t scheme_length = scheme_at(text, at);
        if (scheme_length == 0) {
            ++at;
            continue;
        }
        const std::string_view rest = text.substr(at);
        const std::size_t length = link_end(rest);
        if (std::optional<Candidate> candidate = candidate_of(rest.substr(0, length), text.substr(0, at))) {
            if (candidate->meeting) {
                scan.meeting = std::move(candidate);
                return scan;
            }
            if (!scan.first_web_address) {
                scan.first_web_address = std::move(candidate->link);
            }
        }
        at += std::max(length, scheme_length);
    }
    return scan;
}

std::string kind_name(const SettingValue& value) {
    return value.is_string() ? "text" : value.type_name();
}

[[noreturn]] void refuse(const std::string& reason) {
    throw Error(ERROR_KIND, "meeting_link " + reason);
}

}  // namespace

void check_meeting_link(std::string_view link) {
    if (link.empty()) {
        refuse("must be a web address (https://\u2026), not empty text");
    }
    if (link.size() > MAX_MEETING_LINK_LENGTH) {
        refuse("is longer than " + std::to_string(MAX_MEETING_LINK_LENGTH) + " characters");
    }
    for (std::size_t i = 0; i < link.size(); ++i) {
        if (control_length(link.substr(i)) > 0) {
            refuse("must not hold control characters");
        }
        if (link[i] == ' ' || unicode_space_length(link.substr(i)) > 0) {
            refuse("must not hold spaces");
        }
    }
    if (link.starts_with('-')) {
        refuse("must not begin with \"-\"");
    }
    if (is_app_link(link)) {
        return;
    }
    for (const std::string_view scheme : WEB_SCHEMES) {
        if (starts_with_ignoring_case(link, scheme)) {
            if (!web_address(link)) {
                refuse("must name a host after \"" + std::string(scheme) + "\"");
            }
            return;
        }
    }
    // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = 0;
    while (colon < link.size() &&
           (std::isalnum(static_cast<unsigned char>(link[colon])) != 0 ||
            (colon > 0 && std::string_view("+-.").find(link[colon]) != std::string_view::npos))) {
        ++colon;
    }
    const bool has_scheme = colon > 0 && colon < link.size() && link[colon] == ':' &&
                            std::isalpha(static_cast<unsigned char>(link[0])) != 0;
    refuse("must be a web address (https://\u2026), not " +
           (has_scheme ? "\"" + std::string(link.substr(0, colon + 1)) + "\""
                       : std::string("text without a scheme")));
}

std::optional<std::string> meeting_link_of(const Settings& settings) {
    if (!settings.meeting_link) {
        return std::nullopt;
    }
    if (!settings.meeting_link->is_string()) {
        refuse("must be text, not " + kind_name(*settings.meeting_link));
    }
    const auto& link = settings.meeting_link->get_ref<const std::string&>();
    check_meeting_link(link);
    return link;
}

bool join_automatically_of(const Settings& settings) {
    if (!settings.join_automatically) {
        return false;
    }
    if (!settings.join_automatically->is_boolean()) {
        throw Error(ERROR_KIND, "join_automatically must be true or false, not " +
                                    kind_name(*settings.join_automatically));
    }
    return settings.join_automatically->get<bool>();
}

std::string find_meeting_link(std::string_view text) {
    Scan scan = scanned(text);
    if (scan.meeting) {
        return std::move(scan.meeting->link);
    }
    return scan.first_web_address ? std::move(*scan.first_web_address) : std::string(trimmed(text));
}

std::optional<FoundMeeting> find_meeting(std::string_view text) {
    std::optional<Candidate> meeting = scanned(text).meeting;
    if (!meeting || meeting->service.empty()) {
        return std::nullopt;
    }
    return FoundMeeting{std::move(meeting->link), meeting->service};
}

std::optional<std::string_view> meeting_service_of(std::string_view link) {
    if (const std::optional<WebAddress> address = web_address(link)) {
        if (const CompiledService* service = service_of(*address, std::nullopt)) {
            return service->row->name;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> meeting_service_names() {
    std::vector<std::string_view> names;
    for (const MeetingService& service : MEETING_SERVICES) {
        if (std::find(names.begin(), names.end(), service.name) == names.end()) {
            names.push_back(service.name);
        }
    }
    return names;
}

}  // namespace varnolt
