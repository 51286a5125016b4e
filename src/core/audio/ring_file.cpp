#include "core/audio/ring_file.h"

#include <system_error>

#include "core/config/config_store.h"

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

// The running executable, absolute and with every symbolic link resolved, so a program
// started through a link finds its assets beside the link's target.
fs::path own_executable() {
    try {
#ifdef __APPLE__
        std::uint32_t size = 0;
        _NSGetExecutablePath(nullptr, &size);
        std::string buffer(size, '\0');
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
            throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                                    "_NSGetExecutablePath");
        }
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

bool ring_file_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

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

}  // namespace varnolt
