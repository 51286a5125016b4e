// Which desktop the build is for: the few places where the tray differs on macOS.
#pragma once

namespace varnolt::tray {

// The two branches where the desktop differs: the settings entry, the opener, Config help.
enum class Platform { macos, other };

[[nodiscard]] constexpr Platform build_platform() noexcept {
#ifdef __APPLE__
    return Platform::macos;
#else
    return Platform::other;
#endif
}

}  // namespace varnolt::tray
