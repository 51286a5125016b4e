#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace varnolt {

// The player command lines, in order of preference, for one ring file.
[[nodiscard]] std::vector<std::vector<std::string>> player_table(const std::filesystem::path& ring_file);

// Starts the first installed player on the ring file and returns at once. With `verbose`,
// writes "playing with: <args>" to `out` first. Throws Error("PlaybackError") for a missing
// ring file or when no player is installed, std::system_error when the player cannot start.
void play_ring(bool verbose, std::ostream& out);
void play_ring(bool verbose = false);

}  // namespace varnolt
