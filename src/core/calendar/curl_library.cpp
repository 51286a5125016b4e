#include "core/calendar/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/calendar/library_symbols.h"
#include "core/error.h"

namespace varnolt {
namespace {

#ifdef __APPLE__
constexpr const char* LIBRARY_NAME = "libcurl.4.dylib";
#else
constexpr const char* LIBRARY_NAME = "libcurl.so.4";
#endif

constexpr unsigned int MINIMUM_VERSION = 0x075500;  // 7.85.0

struct Loaded {
    std::optional<CurlLibrary> library;
    std::string failure;
};

Loaded load() {
    Loaded loaded;
    // Never closed: the library stays for the rest of the run, as a linked one would.
    void* handle = ::dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        loaded.failure =
            std::string("cannot load libcurl (") + (reason != nullptr ? reason : LIBRARY_NAME) + ")";
        return loaded;
    }
    CurlLibrary library{};
    std::string missing;
    resolve_symbol(handle, "curl_global_init", library.global_init, missing);
    resolve_symbol(handle, "curl_easy_init", library.easy_init, missing);
    resolve_symbol(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
    resolve_symbol(handle, "curl_easy_setopt", library.easy_setopt, missing);
    resolve_symbol(handle, "curl_easy_perform", library.easy_perform, missing);
    resolve_symbol(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
    resolve_symbol(handle, "curl_easy_header", library.easy_header, missing);
    resolve_symbol(handle, "curl_easy_strerror", library.easy_strerror, missing);
    resolve_symbol(handle, "curl_slist_append", library.slist_append, missing);
    resolve_symbol(handle, "curl_slist_free_all", library.slist_free_all, missing);
    resolve_symbol(handle, "curl_url", library.url, missing);
    resolve_symbol(handle, "curl_url_cleanup", library.url_cleanup, missing);
    resolve_symbol(handle, "curl_url_set", library.url_set, missing);
    resolve_symbol(handle, "curl_url_get", library.url_get, missing);
    resolve_symbol(handle, "curl_free", library.free, missing);
    decltype(&curl_version_info) version_info = nullptr;
    resolve_symbol(handle, "curl_version_info", version_info, missing);
    if (!missing.empty()) {
        loaded.failure = "cannot load libcurl (it has no " + missing + "; version 7.85 or later is needed)";
        return loaded;
    }
    // 7.85 brought CURLOPT_PROTOCOLS_STR, which keeps a fetch to http and https.
    if (const curl_version_info_data* version = version_info(CURLVERSION_NOW);
        version == nullptr || version->version_num < MINIMUM_VERSION) {
        loaded.failure = std::string("cannot load libcurl (version ") +
                         (version != nullptr && version->version != nullptr ? version->version : "unknown") +
                         " is too old; version 7.85 or later is needed)";
        return loaded;
    }
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.failure = "cannot load libcurl (it did not start)";
        return loaded;
    }
    loaded.library = library;
    return loaded;
}

}  // namespace

const CurlLibrary& curl_library() {
    static const Loaded loaded = load();
    if (!loaded.library) {
        throw Error(ErrorKind::fetch, loaded.failure);
    }
    return *loaded.library;
}

}  // namespace varnolt
