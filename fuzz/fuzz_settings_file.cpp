// Reads arbitrary bytes as a settings file. A refusal is a varnolt::Error; anything else
// that escapes, and any sanitizer report, is a finding. A file that reads must write back
// as ASCII text that reads as the same record and writes again to the same text, with the
// optional `weekdays` key after the four exactly when the file had it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config/settings_file.h"
#include "core/error.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
    std::abort();
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    varnolt::Settings first;
    try {
        first = varnolt::parse_settings_text(text, "config.json");
    } catch (const varnolt::Error& refusal) {
        if (refusal.kind() != varnolt::ErrorKind::settings || std::string_view(refusal.what()).empty()) {
            fail("a refusal is a settings error with a message",
                 std::string(varnolt::error_kind_name(refusal.kind())) + ": " + refusal.what());
        }
        return 0;
    }

    // Everything the reader accepted is writable: the depth was checked and strings are UTF-8.
    std::string written;
    try {
        written = varnolt::format_settings_text(first);
    } catch (const varnolt::Error& refusal) {
        fail("an accepted file can be written back", refusal.what());
    }
    if (!is_ascii(written) || !written.ends_with("}\n") || !written.starts_with("{\n  \"meeting_time\": ")) {
        fail("the written text is ASCII, starts with meeting_time and ends with a line feed", written);
    }
    // The optional key is written, after the four, exactly when the file had it.
    const bool has_days_line = written.find("\n  \"weekdays\": ") != std::string::npos;
    if (has_days_line != first.weekdays.has_value() ||
        (has_days_line && written.find("\n  \"verbose\": ") > written.find("\n  \"weekdays\": "))) {
        fail("weekdays is written after verbose exactly when the file names it", written);
    }

    varnolt::Settings second;
    try {
        second = varnolt::parse_settings_text(written, "config.json");
    } catch (const varnolt::Error& refusal) {
        fail("the written text reads back", written + "\n" + refusal.what());
    }
    if (!(second == first)) {
        fail("the written text reads back as the same record", written);
    }
    if (varnolt::format_settings_text(second) != written) {
        fail("writing the record read back gives the same text", written);
    }
    return 0;
}
