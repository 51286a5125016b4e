// One tray instance per configuration directory: a lock held for the process's lifetime,
// and a socket on which later starts ask the running instance to show itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/file_descriptor.h"

namespace varnolt {

// Where the guard for one configuration directory lives: in $XDG_RUNTIME_DIR when it is a
// private directory of this user (names carry a hash of the configuration directory's
// canonical path), else in the configuration directory itself.
struct InstancePaths {
    std::filesystem::path lock;
    std::filesystem::path socket;
};

[[nodiscard]] InstancePaths instance_paths(const std::filesystem::path& config_dir);

// Held by the running instance. The kernel drops the lock when the process ends, however it
// ends, so a killed instance never blocks the next start.
class InstanceGuard {
public:
    // Takes the lock, or returns nothing when another process holds it. Throws Error when
    // the lock file cannot be opened (a read-only directory, a FIFO in its place).
    [[nodiscard]] static std::optional<InstanceGuard> try_acquire(const InstancePaths& paths);

    ~InstanceGuard();
    InstanceGuard(InstanceGuard&&) noexcept = default;
    InstanceGuard& operator=(InstanceGuard&&) noexcept = default;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Starts listening for later starts. Throws Error when the socket cannot be made (a
    // path too long for a socket address, a read-only directory); the lock holds regardless.
    void listen();
    // The listening socket (non-blocking), or -1 before listen().
    [[nodiscard]] int listener() const noexcept { return listener_.get(); }
    // Answers one waiting request; returns whether it came from this user and so should be
    // acted on. Never blocks.
    bool accept_request();

private:
    InstanceGuard(FileDescriptor lock, std::filesystem::path socket_path) noexcept;

    FileDescriptor lock_;
    FileDescriptor listener_;
    std::filesystem::path socket_path_;
};

// Asks the instance holding the guard to show its settings. Retries while that instance is
// still starting, up to `timeout`; throws Error when it does not answer in time.
void request_activation(const InstancePaths& paths, std::chrono::milliseconds timeout);

}  // namespace varnolt
