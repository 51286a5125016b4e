#pragma once

#include <filesystem>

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

}  // namespace varnolt
