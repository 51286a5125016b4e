// Who holds an abstract Unix socket name, whatever state the socket is in. A connection tells
// its listener's user (SO_PEERCRED) only while the socket listens and has room in its queue;
// the kernel's socket diagnostics (sock_diag) tell it also for a socket that is only bound or
// whose queue is full.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace varnolt {

// The user id of the socket bound to the abstract `name` (without its leading NUL byte) in
// this network namespace, or nothing when no socket holds it or the kernel does not say (not
// Linux, a kernel before 5.3, no answer before `deadline`).
[[nodiscard]] std::optional<uid_t> abstract_socket_owner(const std::string& name,
                                                         std::chrono::steady_clock::time_point deadline);

}  // namespace varnolt
