#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace varnolt {

// The player command lines, in order of preference, for one ring file. The path is the
// last argument, "./"-prefixed when relative so that a name beginning with "-" is no option
// and one holding ":" is no ffmpeg protocol. The aplay row is left out unless the file's
// header shows a format aplay plays (see has_aplay_header): it would play an MP3 as noise.
[[nodiscard]] std::vector<std::vector<std::string>> player_table(const std::filesystem::path& ring_file);

// What becomes of a ring after play_ring has returned. Both run on the thread that
// collects finished players, never on the caller's, and may come after the caller is gone:
// whatever they reach must outlive them or be guarded.
struct RingWatch {
    // With `verbose`, the "playing with: <args>" line of each player tried after one that
    // failed.
    std::function<void(const std::string& line)> print;
    // No installed player played the ring: the last one's failure, such as "ffplay ended
    // with status 1". Called at most once.
    std::function<void(const std::string& message)> failed;
    // The ring is over: the last player that ran has ended, played or not (after `failed`
    // when none played). Called at most once.
    std::function<void()> ended = {};
};

// Starts the first installed player of the table that starts on the ring file and returns
// at once. Each found player is tried in turn; with `verbose`, "playing with: <args>" goes to
// `out` before each try. Throws Error(ErrorKind::playback) for a missing ring file or when no
// player is installed, and the last player's std::system_error when none of them can start.
//
// With `watch.failed` set, a player that starts but ends with a failure status within the
// ring's length (a player with no sound device, say) hands over to the next installed one,
// and `watch.failed` hears when none played.
void play_ring(bool verbose, std::ostream& out, RingWatch watch = {});

// How long a started player has to fail for the next one to be tried: the ring's length,
// and at least RING_FAILURE_WINDOW_MIN so that a short ring still covers a slow start.
inline constexpr std::chrono::milliseconds RING_FAILURE_WINDOW_MIN{3000};
[[nodiscard]] std::chrono::milliseconds failure_window(const std::filesystem::path& ring_file);

// "ffplay ended with status 1" for a wait status, or nothing for a player that played (a
// zero status) or was ended by a signal (stopped by someone, not a failure to play).
[[nodiscard]] std::optional<std::string> player_failure(const std::string& program, int wait_status);

}  // namespace varnolt
