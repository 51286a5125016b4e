#pragma once

#include <filesystem>
#include <string_view>

namespace varnolt {

// How the writers below make their temporary file. `unnamed_where_supported` uses an
// unnamed file (O_TMPFILE) that a killed process cannot leave behind, and a named one
// where the file system lacks it; `named` always uses a named one (tests of that path).
enum class TemporaryFile { unnamed_where_supported, named };

// Replaces the file at `path` with `contents` so that a crash or a full disk leaves either
// the old or the new content, never a mix: a temporary file in the same directory is
// written, flushed to disk and renamed over the target. A symbolic link at `path` is kept
// and the file it points to is replaced; an existing file keeps its permission bits.
// The target must be a regular file or absent. A named temporary is called
// ".<name>.<pid>.XXXXXX"; before writing, those of processes that no longer exist are
// removed, and so are older ones called ".<name>.XXXXXX" once they are a minute old.
// When the directory refuses a new file (EACCES, EPERM) but the existing target is
// writable, the target is rewritten in place instead, which is not atomic.
// On failure the temporary file is removed and the old file is untouched. Throws Error.
void write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                           TemporaryFile temporary = TemporaryFile::unnamed_where_supported);

// As write_file_atomically(), for a file that is the user's alone: the file, old or new, is
// left readable and writable by its owner only (0600), and no other user can open the
// temporary meanwhile.
void write_private_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Writes `contents` to `path` only when nothing exists there, without ever showing a
// partial file at `path`: a complete temporary is linked to `path`, which fails harmlessly
// when something is there by then. Returns false when something already existed. Leftover
// temporaries of dead processes are removed first, as above. Throws Error.
bool write_new_file(const std::filesystem::path& path, std::string_view contents,
                    TemporaryFile temporary = TemporaryFile::unnamed_where_supported);

}  // namespace varnolt
