#include "core/audio/playback.h"

#include <iostream>
#include <ostream>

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

}  // namespace

std::vector<std::vector<std::string>> player_table(const fs::path& ring_file) {
    const std::string ring = ring_file.string();
    return {
        // No video window, end when the file is done, report errors only.
        {"ffplay", "-nodisp", "-autoexit", "-loglevel", "error", ring},
        {"paplay", ring},
        {"aplay", ring},
        {"afplay", ring},
    };
}

void play_ring(bool verbose, std::ostream& out) {
    const fs::path ring = resolve_ring_path();
    // Checked before the player search, so a missing ring is reported even with no player.
    if (!ring_file_exists(ring)) {
        throw Error(PLAYBACK_ERROR, "ring file not found: " + ring.string());
    }
    for (const auto& row : player_table(ring)) {
        const auto program = find_program_on_path(row.front());
        if (!program) {
            continue;
        }
        if (verbose) {
            out << "playing with: " << joined(row) << '\n' << std::flush;
        }
        spawn_detached(*program, row);
        return;
    }
    throw Error(PLAYBACK_ERROR, "no supported audio player found (ffplay, paplay, aplay, afplay)");
}

void play_ring(bool verbose) {
    play_ring(verbose, std::cout);
}

}  // namespace varnolt
