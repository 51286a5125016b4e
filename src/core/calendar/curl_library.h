#pragma once

#include <curl/curl.h>

namespace varnolt {

// libcurl's functions as the calendar code calls them. The library is loaded the first time
// a calendar address is read or fetched, so a start without subscription addresses loads
// none of it (it brings some 25 libraries of its own: TLS, Kerberos, LDAP, SSH, ...).
struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_header) easy_header;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_free) free;
};

// The library, loaded and initialised once. Throws Error(ErrorKind::fetch) saying that
// libcurl cannot be loaded, and why, when it is missing or too old.
[[nodiscard]] const CurlLibrary& curl_library();

}  // namespace varnolt
