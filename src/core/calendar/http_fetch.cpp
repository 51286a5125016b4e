#include "core/calendar/http_fetch.h"

#include <memory>
#include <string_view>

#include "core/calendar/calendar_address.h"
#include "core/calendar/curl_library.h"
#include "core/error.h"

namespace varnolt {
namespace {

namespace chr = std::chrono;

constexpr ErrorKind ERROR_KIND = ErrorKind::fetch;
constexpr long CONNECT_TIMEOUT_MS = 10'000;

// What went wrong, in the program's own words for the failures a user meets, so that the
// text does not change with libcurl's version; curl's own text for the code otherwise, never
// its error buffer, which can quote the address.
std::string fetch_failure_text(CURLcode code) {
    // CURLE_TOO_LARGE, which libcurl 8.6 and later give for a header line beyond its bound.
    constexpr int TOO_LARGE = 100;
    if (static_cast<int>(code) == TOO_LARGE) {
        return "the server sent a header line that is too long";
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the host is not known";
        case CURLE_COULDNT_CONNECT:
            return "the server does not take connections";
        case CURLE_SSL_CONNECT_ERROR:
            return "the secure connection failed";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "the server's certificate is not trusted";
        case CURLE_OUT_OF_MEMORY:
            // What libcurl 7.x answers to a header line beyond its bound (100 kB).
            return "the server sent a header line that is too long";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return "the server broke off";
        default:
            return curl_library().easy_strerror(code);
    }
}

[[noreturn]] void fail(const std::string& message) {
    throw Error(ERROR_KIND, message);
}

struct Body {
    std::string text;
    std::size_t limit = 0;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const std::size_t bytes = size * count;
    if (body->text.size() + bytes > body->limit) {
        body->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    body->text.append(data, bytes);
    return bytes;
}

// libcurl calls this about once a second, and more often while data flows.
int check_cancel(void* context, curl_off_t /*total*/, curl_off_t /*now*/, curl_off_t /*upload_total*/,
                 curl_off_t /*upload_now*/) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(context);
    return cancel != nullptr && cancel->load() ? 1 : 0;
}

std::string megabytes(std::size_t bytes) {
    return std::to_string(bytes / (std::size_t{1024} * 1024)) + " MB";
}

std::string seconds(chr::milliseconds duration) {
    const auto whole = duration.count() / 1000;
    return whole * 1000 == duration.count() ? std::to_string(whole) + " s"
                                            : std::to_string(duration.count()) + " ms";
}

// Checks the address about to be fetched; `secure_before` is whether an https address led
// to it.
void check_address(const std::string& url, bool secure_before) {
    const AddressParts parts = address_parts(url);
    if (parts.scheme == "https" && !parts.host.empty()) {
        return;
    }
    if (parts.scheme == "http" && is_loopback_host(parts.host)) {
        if (secure_before) {
            fail("redirected from https to http, which is refused");
        }
        return;
    }
    if (parts.scheme == "http") {
        fail(secure_before ? "redirected from https to http, which is refused"
                           : "redirected to an unencrypted http address, which is refused");
    }
    fail("cannot fetch " +
         (parts.scheme.empty() ? std::string("this address") : parts.scheme + ":// addresses"));
}

std::optional<std::string> header(CURL* handle, const char* name) {
    curl_header* found = nullptr;
    if (curl_library().easy_header(handle, name, 0, CURLH_HEADER, -1, &found) == CURLHE_OK &&
        found != nullptr && found->value != nullptr && *found->value != '\0') {
        return std::string(found->value);
    }
    return std::nullopt;
}

// Sets one option of the transfer. Each of them bounds what a fetch may do (its protocols,
// time, size, redirects) or takes its answer, so a library that refuses one fetches nothing.
template <typename Value>
void set_option(CURL* handle, CURLoption option, const char* name, Value value) {
    const CURLcode code = curl_library().easy_setopt(handle, option, value);
    if (code != CURLE_OK) {
        fail(std::string("libcurl refused the setting ") + name + " (" + curl_library().easy_strerror(code) +
             "), so nothing is fetched; libcurl 7.85 or later is needed");
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_library().slist_free_all(list); }
};

}  // namespace

FetchResult fetch_calendar(const FetchRequest& request, const FetchLimits& limits) {
    const CurlLibrary& lib = curl_library();
    const auto deadline = chr::steady_clock::now() + limits.timeout;
    std::string url = request.url;
    bool secure_before = false;
    for (int redirects = 0;; ++redirects) {
        check_address(url, secure_before);
        secure_before = secure_before || address_parts(url).scheme == "https";
        const auto remaining = chr::duration_cast<chr::milliseconds>(deadline - chr::steady_clock::now());
        if (remaining.count() <= 0) {
            fail("no answer within " + seconds(limits.timeout));
        }

        std::unique_ptr<CURL, void (*)(CURL*)> handle(lib.easy_init(), lib.easy_cleanup);
        if (!handle) {
            fail("cannot start a fetch");
        }
        CURL* curl = handle.get();
        Body body{{}, limits.max_bytes, false};
        curl_slist* header_lines = nullptr;
        if (request.etag) {
            header_lines = lib.slist_append(header_lines, ("If-None-Match: " + *request.etag).c_str());
        }
        if (request.last_modified) {
            header_lines =
                lib.slist_append(header_lines, ("If-Modified-Since: " + *request.last_modified).c_str());
        }
        const std::unique_ptr<curl_slist, SlistDeleter> headers(header_lines);
        set_option(curl, CURLOPT_URL, "CURLOPT_URL", url.c_str());
        set_option(curl, CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
        set_option(curl, CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L);
        set_option(curl, CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
        set_option(curl, CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(remaining.count()));
        set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS",
                   std::min(CONNECT_TIMEOUT_MS, static_cast<long>(remaining.count())));
        set_option(curl, CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE",
                   static_cast<curl_off_t>(limits.max_bytes));
        set_option(curl, CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING", "");
        set_option(curl, CURLOPT_USERAGENT, "CURLOPT_USERAGENT", "Varnolt calendar reader");
        set_option(curl, CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headers.get());
        set_option(curl, CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", write_body);
        set_option(curl, CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &body);
        set_option(curl, CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", check_cancel);
        set_option(curl, CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", limits.cancel);
        set_option(curl, CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L);

        const CURLcode code = lib.easy_perform(curl);
        if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            fail("the calendar is larger than " + megabytes(limits.max_bytes));
        }
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            fail("stopped");
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            fail("no answer within " + seconds(limits.timeout));
        }
        if (code != CURLE_OK) {
            fail("cannot fetch it (" + fetch_failure_text(code) + ")");
        }
        long status = 0;
        lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 304) {
            return {true, {}, header(curl, "ETag"), header(curl, "Last-Modified")};
        }
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            lib.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            if (location == nullptr) {
                fail("the server answered " + std::to_string(status) + " without a new address");
            }
            if (redirects >= limits.max_redirects) {
                fail("more than " + std::to_string(limits.max_redirects) + " redirects");
            }
            url = location;
            continue;
        }
        if (status != 200) {
            fail("the server answered " + std::to_string(status));
        }
        return {false, std::move(body.text), header(curl, "ETag"), header(curl, "Last-Modified")};
    }
}

}  // namespace varnolt
