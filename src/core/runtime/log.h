#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace varnolt {

// The tray mode's verbose-only trace: "[varnolt]", then each part with one space before it,
// one line per call, flushed at once. Whether a line is written is asked at every call.
class Log {
public:
    Log(std::ostream& out, std::function<bool()> enabled);

    template <typename... Parts>
    void operator()(const Parts&... parts) {
        if (!enabled_()) {
            return;
        }
        std::vector<std::string> texts;
        texts.reserve(sizeof...(parts));
        (texts.push_back(to_text(parts)), ...);
        write_line(texts);
    }

    void write_line(const std::vector<std::string>& parts);

private:
    template <typename T>
    static std::string to_text(const T& part) {
        std::ostringstream text;
        text << part;
        return text.str();
    }

    std::ostream& out_;
    std::function<bool()> enabled_;
    std::mutex mutex_;
};

}  // namespace varnolt
