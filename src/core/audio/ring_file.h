#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace varnolt {

// assets/default-ring.mp3 in the parent of the directory holding the running executable
// (symbolic links resolved). Does not test that the file exists.
[[nodiscard]] std::filesystem::path bundled_ring_path();

// The override ring file when anything exists at its path, else the bundled one.
[[nodiscard]] std::filesystem::path resolve_ring_path();

// Whether anything is at `path` that a player could be pointed at: a file, a directory or
// any other entry, reached through symbolic links. A dangling link counts as nothing, so
// a broken override falls back to the bundled ring instead of silencing the reminder.
// Errors while looking (an unreadable parent directory, say) also count as nothing.
[[nodiscard]] bool ring_file_exists(const std::filesystem::path& path);

// Whether the regular file at `path` begins with the header of a format that aplay plays
// itself: RIFF/WAVE, Sun/NeXT ".snd" or Creative Voice File. aplay decodes nothing else and
// would play an MP3 as raw samples, so anything else (an MP3 with or without an ID3 tag, a
// file too short to tell, something that is not a regular file, a file that cannot be
// opened) answers false. Reads at most a few bytes, and never from a FIFO or a device.
[[nodiscard]] bool has_aplay_header(const std::filesystem::path& path);

// The regular file at `path`: its size and up to `limit` of its leading bytes; nothing for
// anything else. A FIFO or a device at the ring path must neither block nor be read: the
// open does not wait (O_NONBLOCK; O_NOCTTY so a terminal there never becomes ours), and the
// type is checked on the opened descriptor, so a file swapped in between is caught.
struct FileHead {
    std::string bytes;
    std::uintmax_t size = 0;
};
[[nodiscard]] std::optional<FileHead> read_file_head(const std::filesystem::path& path, std::size_t limit);

}  // namespace varnolt
