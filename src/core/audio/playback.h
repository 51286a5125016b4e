#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace varnolt {

// The player command lines, in order of preference, for one ring file. The path is the
// last argument, "./"-prefixed when relative so that a name beginning with "-" is no option
// and one holding ":" is no ffmpeg protocol. The aplay row is left out unless the file's
// header shows a format aplay plays (see has_aplay_header): it would play an MP3 as noise.
[[nodiscard]] std::vector<std::vector<std::string>> player_table(const std::filesystem::path& ring_file);

// Starts the first installed player of the table that starts on the ring file and returns
// at once. Each found player is tried in turn; with `verbose`, "playing with: <args>" goes to
// `out` before each try. Throws Error("PlaybackError") for a missing ring file or when no
// player is installed, and the last player's std::system_error when none of them can start.
void play_ring(bool verbose, std::ostream& out);

}  // namespace varnolt
