#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/calendar/calendar_reader.h"

namespace varnolt {

struct FetchLimits {
    std::size_t max_bytes = MAX_CALENDAR_BYTES;
    // For the whole fetch, redirects included.
    std::chrono::milliseconds timeout{std::chrono::seconds{30}};
    int max_redirects = 5;
    // When given and set, a fetch in progress ends within about a second (the program quits).
    const std::atomic<bool>* cancel = nullptr;
};

struct FetchRequest {
    // https://, or http:// of a loopback host.
    std::string url;
    // From the last good answer, for a conditional request.
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

struct FetchResult {
    // The server says the copy of `etag`/`last_modified` is still current (304); `body` is empty.
    bool not_modified = false;
    std::string body;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

// Fetches a calendar with libcurl. Redirects are followed up to the limit, each checked as
// the first address is: never from https to http, http only to loopback hosts. Throws
// Error(ErrorKind::fetch) with a message that says what failed ("no answer within 30 s", "the
// server answered 404", ...) and shows nothing of an address beyond its scheme and host.
[[nodiscard]] FetchResult fetch_calendar(const FetchRequest& request, const FetchLimits& limits = {});

}  // namespace varnolt
