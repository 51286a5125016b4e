#include "core/audio/playback.h"

#include <exception>
#include <ostream>
#include <system_error>

#include "core/audio/ring_file.h"
#include "core/error.h"
#include "core/process/spawn.h"

namespace varnolt {
namespace fs = std::filesystem;

namespace {

constexpr const char* PLAYBACK_ERROR = "PlaybackError";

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

void play_ring(bool verbose, std::ostream& out) {
    const fs::path ring = resolve_ring_path();
    // Checked before the player search, so a missing ring is reported even with no player.
    if (!ring_file_exists(ring)) {
        throw Error(PLAYBACK_ERROR, "ring file not found: " + ring.string());
    }
    // A player that is found but cannot start (a script whose interpreter is gone, say)
    // must not cost the ring: the next one found is tried, and only when none starts does
    // the last start's failure go to the caller.
    std::exception_ptr last_failure;
    for (const auto& row : player_table(ring)) {
        const auto program = find_program_on_path(row.front());
        if (!program) {
            continue;
        }
        if (verbose) {
            out << "playing with: " << joined(row) << '\n' << std::flush;
        }
        try {
            spawn_detached(*program, row);
            return;
        } catch (const std::system_error&) {
            last_failure = std::current_exception();
        }
    }
    if (last_failure) {
        std::rethrow_exception(last_failure);
    }
    throw Error(PLAYBACK_ERROR, "no supported audio player found (ffplay, paplay, aplay, afplay)");
}

}  // namespace varnolt
