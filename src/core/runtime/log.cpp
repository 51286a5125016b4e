#include "core/runtime/log.h"

#include <ostream>
#include <utility>

namespace varnolt {

Log::Log(std::ostream& out, std::function<bool()> enabled) : out_(out), enabled_(std::move(enabled)) {}

void Log::write_line(const std::vector<std::string>& parts) {
    std::string line = "[varnolt]";
    for (const auto& part : parts) {
        line += ' ';
        line += part;
    }
    line += '\n';
    // One write per line, so lines from different threads never interleave.
    const std::lock_guard lock(mutex_);
    out_ << line << std::flush;
    // A line that cannot be written (a closed pipe, a full disk) is dropped; the stream is
    // made usable again so the next line is tried afresh.
    if (!out_) {
        out_.clear();
    }
}

}  // namespace varnolt
