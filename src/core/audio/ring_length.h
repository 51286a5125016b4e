#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace varnolt {

// How long the ring at `path` plays, read from its header: an MP3 (after any ID3v2 tag)
// by its Xing/Info or VBRI frame count, else by its first frame's bit rate and the file's
// size; a WAVE file by its data size and byte rate. Nothing for any other content, a file
// that is not a regular file, or one that cannot be read. Reads at most the first 64 KiB,
// and never from a FIFO or a device.
[[nodiscard]] std::optional<std::chrono::milliseconds> ring_length(const std::filesystem::path& path);

// The same, from the file's leading bytes and its whole size.
[[nodiscard]] std::optional<std::chrono::milliseconds> ring_length_of(std::string_view leading,
                                                                      std::uintmax_t file_size);

}  // namespace varnolt
