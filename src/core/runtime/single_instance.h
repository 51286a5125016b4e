// One tray instance per configuration directory. On Linux the guard is an abstract-namespace
// socket whose name comes from the user id and the configuration directory's device and inode:
// the name is the lock and the socket is the channel on which later starts ask the running
// instance to show itself. It needs no writable directory, has no path-length limit and goes
// with its process, however that ends. Where there are no abstract sockets (macOS) a lock file
// and a socket file play the two parts; on Linux they stand by for a name that another user's
// process took first, as anybody may.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/file_descriptor.h"
#include "core/runtime/instance_request.h"

namespace varnolt {

// Where the guard of one configuration directory lives.
struct InstanceAddress {
    // The abstract socket's name, without the leading NUL byte. When empty, the guard is the
    // lock file and the socket file below; else they are the guard a start takes when the
    // name is another user's (none when both are empty).
    std::string abstract_name;
    std::filesystem::path lock;
    std::filesystem::path socket;

    // As messages show it: "@name" (the way ss(8) writes abstract names) or the socket path.
    [[nodiscard]] std::string shown() const;
};

// The directory's real path, also before it exists: the deepest existing ancestor made
// canonical, with the rest appended. A start that creates the directory and a start after it
// agree.
[[nodiscard]] std::filesystem::path real_config_path(const std::filesystem::path& dir);

// The guard for a configuration directory on this platform. The directory is named by its
// device and inode, so a bind mount or a link to it leads to the same guard; by its real path
// while it does not exist or cannot be read.
[[nodiscard]] InstanceAddress instance_address(const std::filesystem::path& config_dir);

// The file form of the guard: in $XDG_RUNTIME_DIR when it is a private directory of this user
// (names carry a hash of the directory's identity, as above), else in the configuration
// directory.
[[nodiscard]] InstanceAddress instance_paths(const std::filesystem::path& config_dir);

// Held by the running instance, which listens on it from the moment it is taken: requests of
// later starts wait in the socket's queue until the instance gets to them. The kernel frees
// the guard when the process ends, so a killed instance never blocks the next start.
class InstanceGuard {
public:
    // Takes the guard and listens, or returns nothing when some process holds it already.
    // Throws Error when it can be neither taken nor found taken (no socket can be made, a
    // FIFO at the lock path). A socket file that cannot be made leaves the lock held and says
    // why in channel_problem().
    [[nodiscard]] static std::optional<InstanceGuard> try_acquire(const InstanceAddress& address);

    ~InstanceGuard();
    InstanceGuard(InstanceGuard&&) noexcept = default;
    InstanceGuard& operator=(InstanceGuard&&) noexcept = default;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // The listening socket (non-blocking), or -1 when later starts cannot reach this one.
    [[nodiscard]] int listener() const noexcept { return listener_.get(); }
    // Why later starts cannot reach this one, or empty.
    [[nodiscard]] const std::string& channel_problem() const noexcept { return channel_problem_; }

    enum class Request {
        none,           // nothing waits
        activation,     // a start of this user's asked for the settings, and was answered
        foreign,        // another user's process connected; refused
        no_descriptor,  // a request waits, but the process is out of file descriptors
    };
    struct Incoming {
        Request kind = Request::none;
        // What an activation request carried.
        InstanceRequest request;
    };
    // Takes one waiting request. Never blocks for long: a request of this user's is read up
    // to its end, MAX_INSTANCE_REQUEST_BYTES or 50 ms, whichever comes first (a start of an
    // older kind sends nothing); another user's is refused unread.
    // What the running instance answers a request that asks for something (the next
    // meeting, a join) after the reply byte; at most MAX_INSTANCE_ANSWER_BYTES are sent.
    using AnswerFor = std::function<std::string(const InstanceRequest& request)>;
    // An activation is answered with the reply byte alone; other kinds with `answer_for` too.
    Incoming accept_request(const AnswerFor& answer_for = {});

private:
    InstanceGuard(FileDescriptor lock, FileDescriptor listener, std::filesystem::path socket_path,
                  std::string channel_problem) noexcept;

    FileDescriptor lock_;
    FileDescriptor listener_;
    // The socket file this guard made and removes again; empty for an abstract socket.
    std::filesystem::path socket_path_;
    std::string channel_problem_;
};

// What a start found at its configuration directory's guard.
struct InstanceClaim {
    enum class Outcome {
        holder,       // this start holds the guard: it runs the tray; `problem`, when set,
                      // says why it holds the file form instead of the name
        handed_over,  // the running instance answered that it shows its settings
        no_answer,    // an instance runs but did not answer in time; `problem` says why
        unguarded,    // the guard cannot be used; this start runs a tray anyway, `problem` says why
    };
    Outcome outcome = Outcome::unguarded;
    std::optional<InstanceGuard> guard;
    std::string problem;
};

// Takes the guard, or asks its holder to show its settings, sending `request` along. Never
// takes much longer than `timeout`: connecting does not block, and a holder that goes away
// meanwhile leaves the guard to this start. A name held by another user's process (listening,
// only bound, or with a full queue) never stops this start: it takes the file form instead,
// which this user's later starts find too.
[[nodiscard]] InstanceClaim claim_instance(const InstanceAddress& address, std::chrono::milliseconds timeout,
                                           const InstanceRequest& request = {});

// The most a running instance answers after its reply byte.
inline constexpr std::size_t MAX_INSTANCE_ANSWER_BYTES = 16384;

// Asks the running instance of `address` (the name, else the file form) with `request` and
// returns what it answered after its reply byte, or nothing when no instance of this user's
// answers within `timeout`. Never takes the guard: a query made while no tray runs leaves
// everything as it was.
[[nodiscard]] std::optional<std::string> ask_instance(const InstanceAddress& address,
                                                      std::chrono::milliseconds timeout,
                                                      const InstanceRequest& request);

}  // namespace varnolt
