#include "core/runtime/single_instance.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.h"

namespace varnolt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char REPLY = '!';
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(20);
// Requests wait here while the instance is busy; one that finds it full tries again.
constexpr int BACKLOG = 16;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

Error instance_error(const std::string& what, const std::string& where, int error) {
    return Error(ErrorKind::instance, what + " " + where + ": " + errno_text(error));
}

// 64-bit FNV-1a of the text, in hex: a short, stable name for the guard.
std::string text_hash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::array<char, 17> digits{};
    for (int i = 15; i >= 0; --i) {
        digits.at(static_cast<std::size_t>(i)) = "0123456789abcdef"[hash & 0xF];
        hash >>= 4;
    }
    return {digits.data(), 16};
}

// $XDG_RUNTIME_DIR as the XDG base directory rules want it: an absolute path to a directory
// owned by this user and closed to everybody else. Anything else is passed over.
std::optional<std::filesystem::path> private_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    struct stat status {};
    if (::stat(value, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// A socket address and its length, as bind and connect take them.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// Refuses what does not fit sun_path: a path needs its terminating NUL byte in there, an
// abstract name its leading one.
std::optional<SocketAddress> socket_address(const InstanceAddress& where) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    const std::size_t room = sizeof(result.address.sun_path);
    if (!where.abstract_name.empty()) {
        const std::string& name = where.abstract_name;
        if (name.size() + 1 > room) {
            return std::nullopt;
        }
        std::memcpy(result.address.sun_path + 1, name.data(), name.size());
        result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return result;
    }
    const std::string path = where.socket.string();
    if (path.size() + 1 > room) {
        return std::nullopt;
    }
    std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
    result.length = static_cast<socklen_t>(sizeof(result.address));
    return result;
}

Error too_long(const InstanceAddress& where) {
    return Error(ErrorKind::instance, "the instance socket path is too long: " + where.shown());
}

const sockaddr* as_sockaddr(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(&address.address);
}

#ifndef SOCK_CLOEXEC
// Where sockets cannot be made close-on-exec at once (macOS), right after.
FileDescriptor close_on_exec(FileDescriptor fd) {
    if (fd) {
        ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    }
    return fd;
}
#endif

// Non-blocking and close-on-exec, so that no player started meanwhile holds the socket open
// (and with it, for an abstract socket, the guard).
FileDescriptor unix_socket() {
#ifdef SOCK_CLOEXEC
    return FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
#else
    FileDescriptor fd = close_on_exec(FileDescriptor(::socket(AF_UNIX, SOCK_STREAM, 0)));
    if (fd) {
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    }
    return fd;
#endif
}

FileDescriptor accept_connection(int listener) {
    for (;;) {
#ifdef SOCK_CLOEXEC
        FileDescriptor fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
#else
        FileDescriptor fd = close_on_exec(FileDescriptor(::accept(listener, nullptr, nullptr)));
#endif
        if (fd || errno != EINTR) {
            return fd;
        }
    }
}

// The user id of the process at the other end, or nothing when it cannot be read.
std::optional<uid_t> peer_uid(int connection) {
#ifdef __linux__
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(connection, &uid, &gid) != 0) {
        return std::nullopt;
    }
    return uid;
#endif
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// What one attempt to reach the holder found.
struct Answer {
    enum class Kind {
        answered,  // it answered
        vacant,    // nobody listens (the holder went, or has not started listening)
        busy,      // its request queue is full: it is stopped or very busy
        foreign,   // another user's process listens there
        failed,    // it took the request but did not answer; `reason` says why
    };
    Kind kind;
    std::string reason;
};

// Connects without blocking and waits up to the deadline for the reply byte.
Answer ask_holder(const SocketAddress& address, Clock::time_point deadline) {
    const FileDescriptor fd = unix_socket();
    if (!fd) {
        const int error = errno;
        return {Answer::Kind::failed, "cannot make a socket: " + errno_text(error)};
    }
    int connected = 0;
    do {
        connected = ::connect(fd.get(), as_sockaddr(address), address.length);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return {Answer::Kind::busy, "its request queue is full (is it stopped?)"};
        }
        if (error == ECONNREFUSED || error == ENOENT) {
            return {Answer::Kind::vacant, "nothing listens on its socket: " + errno_text(error)};
        }
        if (error != EINPROGRESS) {
            return {Answer::Kind::failed, "cannot connect: " + errno_text(error)};
        }
        // Stream sockets of other systems may finish connecting later.
        pollfd entry{fd.get(), POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&entry, 1, milliseconds_until(deadline));
        } while (ready < 0 && errno == EINTR);
        int status = 0;
        socklen_t length = sizeof(status);
        if (ready != 1 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &status, &length) != 0 ||
            status != 0) {
            return {Answer::Kind::busy, "it did not take the connection in time"};
        }
    }
    const std::optional<uid_t> owner = peer_uid(fd.get());
    if (!owner || *owner != ::getuid()) {
        return {Answer::Kind::foreign,
                owner ? "the instance name is held by a process of user " + std::to_string(*owner)
                      : "the instance name is held by a process whose user cannot be read"};
    }
    for (;;) {
        pollfd entry{fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            const int error = errno;
            return {Answer::Kind::failed, "cannot wait for its answer: " + errno_text(error)};
        }
        if (ready == 0) {
            return {Answer::Kind::failed, "no answer in time; the request waits in its queue"};
        }
        char reply = 0;
        const ssize_t got = ::recv(fd.get(), &reply, 1, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            return {Answer::Kind::failed, "cannot read its answer: " + errno_text(error)};
        }
        if (got == 0) {
            return {Answer::Kind::failed, "it closed the connection without answering"};
        }
        if (reply != REPLY) {
            return {Answer::Kind::failed, "it answered with an unknown byte"};
        }
        return {Answer::Kind::answered, {}};
    }
}

#ifdef __linux__
// Binds and listens on the abstract name at once; nothing when the name is taken.
std::optional<FileDescriptor> bind_abstract(const InstanceAddress& where) {
    const auto address = socket_address(where);
    if (!address) {
        throw too_long(where);
    }
    FileDescriptor fd = unix_socket();
    if (!fd) {
        const int error = errno;
        throw instance_error("cannot make the instance socket", where.shown(), error);
    }
    if (::bind(fd.get(), as_sockaddr(*address), address->length) != 0) {
        const int error = errno;
        if (error == EADDRINUSE) {
            return std::nullopt;
        }
        throw instance_error("cannot take the instance name", where.shown(), error);
    }
    if (::listen(fd.get(), BACKLOG) != 0) {
        const int error = errno;
        throw instance_error("cannot listen on", where.shown(), error);
    }
    return fd;
}
#endif

// The lock file; nothing when another process holds it.
std::optional<FileDescriptor> take_lock_file(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO in its place neither blocks the open nor passes as the lock.
    FileDescriptor lock =
        open_file(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (!lock) {
        const int error = errno;
        throw instance_error("cannot open the instance lock", path.string(), error);
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0) {
        const int error = errno;
        throw instance_error("cannot open the instance lock", path.string(), error);
    }
    if (const std::error_code fault = regular_file_fault(status)) {
        throw Error(ErrorKind::instance,
                    "cannot open the instance lock " + path.string() + ": " + fault.message());
    }
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (error != EINTR) {
            throw instance_error("cannot lock", path.string(), error);
        }
    }
    return lock;
}

// The socket file, made under the lock. Throws Error when it cannot be made.
FileDescriptor listen_on_file(const InstanceAddress& where) {
    const auto address = socket_address(where);
    if (!address) {
        throw too_long(where);
    }
    FileDescriptor fd = unix_socket();
    if (!fd) {
        const int error = errno;
        throw instance_error("cannot make the instance socket", where.shown(), error);
    }
    // Only this user may connect, also where the socket lies in a shared directory. The socket
    // file takes the descriptor's mode (Linux; elsewhere the peer check below still holds),
    // so the process's umask, which other threads share, stays as it is.
    (void)::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    // Under the lock, whatever lies at the path was left by an earlier holder.
    ::unlink(where.socket.c_str());
    if (::bind(fd.get(), as_sockaddr(*address), address->length) != 0) {
        const int error = errno;
        throw instance_error("cannot make the instance socket", where.shown(), error);
    }
    if (::listen(fd.get(), BACKLOG) != 0) {
        const int error = errno;
        ::unlink(where.socket.c_str());
        throw instance_error("cannot listen on", where.shown(), error);
    }
    return fd;
}

}  // namespace

std::string InstanceAddress::shown() const {
    return abstract_name.empty() ? socket.string() : "@" + abstract_name;
}

std::filesystem::path real_config_path(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(dir, ignored);
    if (absolute.empty()) {
        absolute = dir;
    }
    const std::filesystem::path relative = absolute.relative_path();
    const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    // The longest prefix that resolves; what follows it does not exist (yet).
    for (std::size_t kept = parts.size() + 1; kept-- > 0;) {
        std::filesystem::path prefix = absolute.root_path();
        for (std::size_t i = 0; i < kept; ++i) {
            prefix /= parts[i];
        }
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(prefix.c_str(), nullptr),
                                                                   &std::free);
        if (!resolved) {
            continue;
        }
        std::filesystem::path result(resolved.get());
        for (std::size_t i = kept; i < parts.size(); ++i) {
            if (parts[i] == "..") {
                result = result.parent_path();
            } else if (!parts[i].empty() && parts[i] != ".") {
                result /= parts[i];
            }
        }
        return result;
    }
    return absolute.lexically_normal();
}

InstanceAddress instance_address(const std::filesystem::path& config_dir) {
#ifdef __linux__
    InstanceAddress address;
    address.abstract_name =
        "varnolt-" + std::to_string(::getuid()) + "-" + text_hash(real_config_path(config_dir).string());
    return address;
#else
    return instance_paths(config_dir);
#endif
}

InstanceAddress instance_paths(const std::filesystem::path& config_dir) {
    if (const auto runtime = private_runtime_dir()) {
        const std::string base = "varnolt-" + text_hash(real_config_path(config_dir).string());
        return {{}, *runtime / (base + ".lock"), *runtime / (base + ".socket")};
    }
    return {{}, config_dir / ".instance.lock", config_dir / ".instance.socket"};
}

InstanceGuard::InstanceGuard(FileDescriptor lock, FileDescriptor listener, std::filesystem::path socket_path,
                             std::string channel_problem) noexcept
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      socket_path_(std::move(socket_path)),
      channel_problem_(std::move(channel_problem)) {}

InstanceGuard::~InstanceGuard() {
    // Only the holder removes its socket file; one left by a killed holder is replaced at the
    // next start instead.
    if (listener_ && !socket_path_.empty()) {
        ::unlink(socket_path_.c_str());
    }
}

std::optional<InstanceGuard> InstanceGuard::try_acquire(const InstanceAddress& address) {
    if (!address.abstract_name.empty()) {
#ifdef __linux__
        std::optional<FileDescriptor> listener = bind_abstract(address);
        if (!listener) {
            return std::nullopt;
        }
        return InstanceGuard(FileDescriptor(), std::move(*listener), {}, {});
#else
        throw Error(ErrorKind::instance, "abstract sockets are not available here: " + address.shown());
#endif
    }
    std::optional<FileDescriptor> lock = take_lock_file(address.lock);
    if (!lock) {
        return std::nullopt;
    }
    try {
        return InstanceGuard(std::move(*lock), listen_on_file(address), address.socket, {});
    } catch (const Error& failure) {
        // The lock holds regardless: later starts find it and are told why nothing answers.
        return InstanceGuard(std::move(*lock), FileDescriptor(), {}, failure.what());
    }
}

InstanceGuard::Request InstanceGuard::accept_request() {
    if (!listener_) {
        return Request::none;
    }
    const FileDescriptor connection = accept_connection(listener_.get());
    if (!connection) {
        const int error = errno;
        // Out of descriptors, the request stays queued and the listener stays readable.
        return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
                   ? Request::no_descriptor
                   : Request::none;
    }
    const std::optional<uid_t> owner = peer_uid(connection.get());
    if (!owner || *owner != ::getuid()) {
        return Request::foreign;
    }
#ifdef MSG_NOSIGNAL
    constexpr int send_flags = MSG_NOSIGNAL;
#else
    constexpr int send_flags = 0;
#endif
    // A peer that went away already does not matter: the request stands.
    (void)::send(connection.get(), &REPLY, 1, send_flags);
    return Request::activation;
}

InstanceClaim claim_instance(const InstanceAddress& address, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string reason;
    for (;;) {
        InstanceClaim claim;
        try {
            claim.guard = InstanceGuard::try_acquire(address);
        } catch (const Error& failure) {
            claim.problem = failure.what();
            return claim;
        }
        if (claim.guard) {
            claim.outcome = InstanceClaim::Outcome::holder;
            return claim;
        }
        const auto socket = socket_address(address);
        if (!socket) {
            claim.outcome = InstanceClaim::Outcome::no_answer;
            claim.problem = too_long(address).what();
            return claim;
        }
        const Answer answer = ask_holder(*socket, deadline);
        switch (answer.kind) {
            case Answer::Kind::answered:
                claim.outcome = InstanceClaim::Outcome::handed_over;
                return claim;
            case Answer::Kind::foreign:
                claim.outcome = InstanceClaim::Outcome::unguarded;
                claim.problem = answer.reason + " (" + address.shown() + ")";
                return claim;
            case Answer::Kind::failed:
                claim.outcome = InstanceClaim::Outcome::no_answer;
                claim.problem = answer.reason;
                return claim;
            case Answer::Kind::vacant:
            case Answer::Kind::busy:
                // The holder may be about to listen, may have just gone (the guard is free to take
                // then), or may be too busy for now.
                reason = answer.reason;
                break;
        }
        if (Clock::now() + RETRY_INTERVAL >= deadline) {
            claim.outcome = InstanceClaim::Outcome::no_answer;
            claim.problem = reason;
            return claim;
        }
        std::this_thread::sleep_for(RETRY_INTERVAL);
    }
}

}  // namespace varnolt
