/*
 * Chooses the ring file to play and reads the leading bytes from which its format is judged. An
 * override wins when something exists at its path; otherwise the path is built from the location
 * of the running executable. File contents are reached through read_file_head() alone, and a file
 * it cannot read simply matches no format.
 */
#include "core/audio/ring_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "core/config/config_store.h"
#include "core/file_descriptor.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>
#endif

namespace varnolt {
namespace fs = std::filesystem;

namespace {

constexpr const char* ASSETS_DIRNAME = "assets";
constexpr const char* BUNDLED_RING_FILENAME = "default-ring.mp3";

// The longest header looked at: Creative Voice File's, 20 bytes.
constexpr std::string_view VOC_MAGIC{"Creative Voice File\x1a", 20};
// Enough for all three checks: VOC needs 20 bytes, WAVE 12 and .snd 4.
constexpr std::size_t HEADER_SIZE = VOC_MAGIC.size();

// The running executable, absolute and with every symbolic link resolved, so a program
// started through a link finds its assets beside the link's target.
fs::path own_executable() {
    try {
#ifdef __APPLE__
        std::uint32_t size = 0;
        // With no room given, this call fails but stores the needed buffer size in `size`.
        _NSGetExecutablePath(nullptr, &size);
        std::string buffer(size, '\0');
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
            throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                                    "_NSGetExecutablePath");
        }
        // The size counts the terminating NUL, so the string is cut there before it becomes a
        // path.
        buffer.resize(buffer.find('\0'));
        return fs::canonical(buffer);
#else
        // The kernel's link already names the resolved, absolute file.
        return fs::read_symlink("/proc/self/exe");
#endif
    } catch (const std::system_error& failure) {
        throw std::system_error(failure.code(), "cannot locate the program's own file");
    }
}

}  // namespace

bool has_aplay_header(const fs::path& path) {
    const std::string header = read_file_head(path, HEADER_SIZE).value_or(FileHead{}).bytes;
    // The length test must come before substr(8, 4), which throws when the text is shorter than 8
    // bytes.
    const std::string_view bytes{header};
    // RIFF, a 4-byte chunk size, then the WAVE form type.
    const bool wave = bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
    const bool sun = bytes.starts_with(".snd");
    const bool voc = bytes.starts_with(VOC_MAGIC);
    return wave || sun || voc;
}

bool ring_file_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// /opt/app/bin/tool gives /opt/app/assets/default-ring.mp3.
fs::path bundled_ring_path() {
    return own_executable().parent_path().parent_path() / ASSETS_DIRNAME / BUNDLED_RING_FILENAME;
}

fs::path resolve_ring_path() {
    fs::path override_path = override_ring_path();
    if (ring_file_exists(override_path)) {
        return override_path;
    }
    return bundled_ring_path();
}

std::optional<FileHead> read_file_head(const fs::path& path, std::size_t limit) {
    struct stat info {};
    // Tested before the open as well, because opening a device can itself have effects.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const FileDescriptor file = open_file(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    FileHead head;
    head.size = static_cast<std::uintmax_t>(info.st_size);
    head.bytes.resize(limit);
    std::size_t filled = 0;
    // One read may return less than asked, so reading goes on to the limit or the end of the file.
    // An interrupted read is repeated; another error keeps the bytes read so far.
    while (filled < limit) {
        const ssize_t got = ::read(file.get(), head.bytes.data() + filled, limit - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    head.bytes.resize(filled);
    return head;
}

}  // namespace varnolt
