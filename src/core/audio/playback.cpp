#include "core/audio/playback.h"

#include <sys/wait.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <ostream>
#include <system_error>

#include "core/audio/ring_file.h"
#include "core/audio/ring_length.h"
#include "core/error.h"
#include "core/process/spawn.h"

namespace varnolt {
namespace fs = std::filesystem;

namespace {

constexpr ErrorKind PLAYBACK_ERROR = ErrorKind::playback;

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        if (!text.empty()) {
            text += ' ';
        }
        text += arg;
    }
    return text;
}

// The ring file as a player's argument. A relative path (from a relative XDG_CONFIG_HOME)
// could begin with "-" and be taken for an option, or hold "name:" and be taken by ffplay
// for a protocol; with "./" in front it is a plain path. Absolute paths are left alone.
std::string player_argument(const fs::path& ring_file) {
    if (ring_file.is_relative()) {
        return "./" + ring_file.string();
    }
    return ring_file.string();
}

}  // namespace

std::vector<std::vector<std::string>> player_table(const fs::path& ring_file) {
    const std::string ring = player_argument(ring_file);
    std::vector<std::vector<std::string>> table{
        // No video window, end when the file is done, report errors only.
        {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", ring},
        {"paplay", ring},
    };
    // aplay reads WAVE, Sun .snd and VOC itself and takes anything else for raw 8-bit
    // samples, so it is offered only a file whose header it knows: never the MP3.
    if (has_aplay_header(ring_file)) {
        table.push_back({"aplay", ring});
    }
    table.push_back({"afplay", ring});
    return table;
}

namespace {

// One ring's way through the player table, shared by the handlers of its players.
struct Attempt {
    std::vector<std::vector<std::string>> table;
    bool verbose = false;
    RingWatch watch;
    std::chrono::milliseconds window{};
};

void start_row(const std::shared_ptr<const Attempt>& attempt, std::size_t row, const fs::path& program);

// Starts the first row from `first` on whose program is installed and starts. Returns
// whether one did; a start that failed leaves its reason in `last_failure`.
bool start_from(const std::shared_ptr<const Attempt>& attempt, std::size_t first,
                const std::function<void(const std::string&)>& print, std::exception_ptr& last_failure) {
    for (std::size_t row = first; row < attempt->table.size(); ++row) {
        const auto program = find_program_on_path(attempt->table[row].front());
        if (!program) {
            continue;
        }
        if (attempt->verbose && print) {
            print("playing with: " + joined(attempt->table[row]));
        }
        try {
            start_row(attempt, row, *program);
            return true;
        } catch (const std::system_error&) {
            last_failure = std::current_exception();
        }
    }
    return false;
}

std::string message_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

void start_row(const std::shared_ptr<const Attempt>& attempt, std::size_t row, const fs::path& program) {
    SpawnOptions options;
    if (attempt->watch.failed || attempt->watch.ended) {
        const auto started = std::chrono::steady_clock::now();
        options.on_exit = [attempt, row, started](int wait_status) {
            auto failure = player_failure(attempt->table[row].front(), wait_status);
            // A player that failed only after the ring's length has played it.
            if (attempt->watch.failed && failure &&
                std::chrono::steady_clock::now() - started <= attempt->window) {
                std::exception_ptr start_failure;
                if (start_from(attempt, row + 1, attempt->watch.print, start_failure)) {
                    return;
                }
                attempt->watch.failed(start_failure ? message_of(start_failure) : *failure);
            }
            if (attempt->watch.ended) {
                attempt->watch.ended();
            }
        };
    }
    spawn_detached(program, attempt->table[row], std::move(options));
}

}  // namespace

std::chrono::milliseconds failure_window(const fs::path& ring_file) {
    return std::max(ring_length(ring_file).value_or(RING_FAILURE_WINDOW_MIN), RING_FAILURE_WINDOW_MIN);
}

std::optional<std::string> player_failure(const std::string& program, int wait_status) {
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) == 0) {
        return std::nullopt;
    }
    return program + " ended with status " + std::to_string(WEXITSTATUS(wait_status));
}

void play_ring(bool verbose, std::ostream& out, RingWatch watch) {
    const fs::path ring = resolve_ring_path();
    // Checked before the player search, so a missing ring is reported even with no player.
    if (!ring_file_exists(ring)) {
        throw Error(PLAYBACK_ERROR, "ring file not found: " + ring.string());
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->table = player_table(ring);
    attempt->verbose = verbose;
    attempt->watch = std::move(watch);
    if (attempt->watch.failed) {
        attempt->window = failure_window(ring);
    }
    // A player that is found but cannot start (a script whose interpreter is gone, say)
    // must not cost the ring: the next one found is tried, and only when none starts does
    // the last start's failure go to the caller.
    std::exception_ptr last_failure;
    const auto print = [&out](const std::string& line) { out << line << '\n' << std::flush; };
    if (start_from(attempt, 0, print, last_failure)) {
        return;
    }
    if (last_failure) {
        std::rethrow_exception(last_failure);
    }
    throw Error(PLAYBACK_ERROR, "no supported audio player found (ffplay, paplay, aplay, afplay)");
}

}  // namespace varnolt
