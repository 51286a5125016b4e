#pragma once

#include <filesystem>
#include <string_view>

namespace varnolt {

// Replaces the file at `path` with `contents` so that a crash or a full disk leaves either
// the old or the new content, never a mix: a temporary file in the same directory is
// written, flushed to disk and renamed over the target. A symbolic link at `path` is kept
// and the file it points to is replaced; an existing file keeps its permission bits.
// On failure the temporary file is removed and the old file is untouched. Throws Error.
void write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Writes `contents` to `path` only when nothing exists there (a partial file left by a
// failed write is removed). Returns false when something already existed. Throws Error.
bool write_new_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace varnolt
