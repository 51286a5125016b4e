#include "core/runtime/single_instance.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/error.h"

namespace varnolt {
namespace {

constexpr char REPLY = '!';
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(20);

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

Error instance_error(const std::string& what, const std::filesystem::path& path, int error) {
    return Error("InstanceError", what + " " + path.string() + ": " + errno_text(error));
}

// 64-bit FNV-1a of the directory's path, in hex: a short, stable file name for the guard.
std::string path_hash(const std::filesystem::path& dir) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : dir.string()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::array<char, 17> text{};
    for (int i = 15; i >= 0; --i) {
        text.at(static_cast<std::size_t>(i)) = "0123456789abcdef"[hash & 0xF];
        hash >>= 4;
    }
    return {text.data(), 16};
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

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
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

// Close-on-exec, so that no player started meanwhile holds the socket open.
FileDescriptor unix_socket(bool nonblocking) {
#ifdef SOCK_CLOEXEC
    return FileDescriptor(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
#else
    FileDescriptor fd = close_on_exec(FileDescriptor(::socket(AF_UNIX, SOCK_STREAM, 0)));
    if (fd && nonblocking) {
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    }
    return fd;
#endif
}

FileDescriptor accept_connection(int listener) {
#ifdef SOCK_CLOEXEC
    return FileDescriptor(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
#else
    return close_on_exec(FileDescriptor(::accept(listener, nullptr, nullptr)));
#endif
}

bool peer_is_this_user(int connection) {
#ifdef __linux__
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(connection, &uid, &gid) == 0 && uid == ::getuid();
#endif
}

// One connection attempt: connects, and waits up to `timeout` for the reply byte.
bool try_request(const sockaddr_un& address, std::chrono::milliseconds timeout, int& error) {
    const FileDescriptor fd = unix_socket(false);
    if (!fd) {
        error = errno;
        return false;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = errno;
        return false;
    }
    pollfd entry{fd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    char reply = 0;
    if (ready == 1 && ::recv(fd.get(), &reply, 1, 0) == 1 && reply == REPLY) {
        return true;
    }
    error = ready == 0 ? ETIMEDOUT : ECONNRESET;
    return false;
}

}  // namespace

InstancePaths instance_paths(const std::filesystem::path& config_dir) {
    std::error_code ignored;
    std::filesystem::path key = std::filesystem::weakly_canonical(config_dir, ignored);
    if (key.empty()) {
        key = config_dir;
    }
    if (const auto runtime = private_runtime_dir()) {
        const std::string base = "varnolt-" + path_hash(key);
        return {*runtime / (base + ".lock"), *runtime / (base + ".socket")};
    }
    return {config_dir / ".instance.lock", config_dir / ".instance.socket"};
}

InstanceGuard::InstanceGuard(FileDescriptor lock, std::filesystem::path socket_path) noexcept
    : lock_(std::move(lock)), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
    // Only the holder removes the socket; one left by a killed holder is replaced at the next
    // start instead.
    if (listener_) {
        ::unlink(socket_path_.c_str());
    }
}

std::optional<InstanceGuard> InstanceGuard::try_acquire(const InstancePaths& paths) {
    // Non-blocking, so a FIFO in its place neither blocks the open nor passes as the lock.
    FileDescriptor lock =
        open_file(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (!lock) {
        throw instance_error("cannot open the instance lock", paths.lock, errno);
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0) {
        throw instance_error("cannot open the instance lock", paths.lock, errno);
    }
    if (const std::error_code fault = regular_file_fault(status)) {
        throw Error("InstanceError",
                    "cannot open the instance lock " + paths.lock.string() + ": " + fault.message());
    }
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            throw instance_error("cannot lock", paths.lock, errno);
        }
    }
    return InstanceGuard(std::move(lock), paths.socket);
}

void InstanceGuard::listen() {
    sockaddr_un address{};
    if (!fill_address(socket_path_, address)) {
        throw Error("InstanceError", "the instance socket path is too long: " + socket_path_.string());
    }
    FileDescriptor fd = unix_socket(true);
    if (!fd) {
        throw instance_error("cannot make the instance socket", socket_path_, errno);
    }
    // Under the lock, whatever lies at the path was left by an earlier holder.
    ::unlink(socket_path_.c_str());
    // Only this user may connect, also where the socket lies in a shared directory.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) {
        throw instance_error("cannot make the instance socket", socket_path_, bind_error);
    }
    if (::listen(fd.get(), 8) != 0) {
        const int error = errno;
        ::unlink(socket_path_.c_str());
        throw instance_error("cannot listen on", socket_path_, error);
    }
    listener_ = std::move(fd);
}

bool InstanceGuard::accept_request() {
    const FileDescriptor connection = accept_connection(listener_.get());
    if (!connection) {
        return false;
    }
    if (!peer_is_this_user(connection.get())) {
        return false;
    }
#ifdef MSG_NOSIGNAL
    constexpr int send_flags = MSG_NOSIGNAL;
#else
    constexpr int send_flags = 0;
#endif
    // A peer that went away already does not matter: the request stands.
    (void)::send(connection.get(), &REPLY, 1, send_flags);
    return true;
}

void request_activation(const InstancePaths& paths, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (!fill_address(paths.socket, address)) {
        throw Error("InstanceError", "the instance socket path is too long: " + paths.socket.string());
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int error = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (try_request(address, left, error)) {
            return;
        }
        // The holder may be between taking the lock and listening.
        std::this_thread::sleep_for(RETRY_INTERVAL);
    }
    throw instance_error("no answer on", paths.socket, error);
}

}  // namespace varnolt
