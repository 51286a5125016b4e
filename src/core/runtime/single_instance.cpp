#include "core/runtime/single_instance.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
#include "core/runtime/socket_owner.h"

namespace varnolt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char REPLY = '!';
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(20);
// Requests wait here while the instance is busy; one that finds it full tries again.
constexpr int BACKLOG = 16;
// How long the holder waits for the rest of a request of this user's; a start of an older
// kind sends none and waits for its answer.
constexpr auto REQUEST_WAIT = std::chrono::milliseconds(50);
// How long a name whose holder neither answers nor can be told apart keeps being tried before
// this start takes a guard of its own.
constexpr auto UNVERIFIED_LIMIT = std::chrono::milliseconds(300);
// The least time left for the guard of its own, whatever the first one took.
constexpr auto OWN_GUARD_TIME = std::chrono::milliseconds(200);
// How long the kernel is given to say whose a name is.
constexpr auto OWNER_ANSWER_TIME = std::chrono::milliseconds(100);
// Rounds of a start that took the file form and then found the name this user's.
constexpr int MAX_ROUNDS = 3;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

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

// What names the configuration directory for the guard: its device and inode, so that every
// path to it (a link, a bind mount) gives the same guard; its real path where it cannot be
// read.
std::string directory_identity(const std::filesystem::path& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    return real_config_path(dir).string();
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

// Connects up to the deadline. A full queue makes the connection wait in line with
// `wait_in_line` (the kernel lets it in as soon as the holder takes a request, ahead of a
// start that tries again later: requests of another user's flooding the queue cannot crowd it
// out), and fail at once without.
int connect_by(int fd, const SocketAddress& address, Clock::time_point deadline, bool wait_in_line) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool blocking = wait_in_line && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    int connected = 0;
    int error = 0;
    do {
        if (blocking) {
            // What is left of the time, again after each interruption.
            const auto left =
                std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                         std::chrono::microseconds(1000));
            timeval limit{};
            limit.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
            limit.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
            (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        }
        connected = ::connect(fd, as_sockaddr(address), address.length);
        error = errno;
    } while (connected != 0 && error == EINTR && Clock::now() < deadline);
    if (blocking) {
        (void)::fcntl(fd, F_SETFL, flags);
    }
    // Interrupted at the time limit, the connection waited in vain, as with a timeout.
    errno = error == EINTR ? EAGAIN : error;
    return connected;
}

// Reads what follows the reply byte up to the holder's end of it, MAX_INSTANCE_ANSWER_BYTES or
// the deadline, whichever comes first.
void read_answer_body(int fd, Clock::time_point deadline, std::string& body) {
    std::array<char, 1024> chunk{};
    while (body.size() < MAX_INSTANCE_ANSWER_BYTES) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        const std::size_t room = std::min(chunk.size(), MAX_INSTANCE_ANSWER_BYTES - body.size());
        const ssize_t got = ::recv(fd, chunk.data(), room, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        body.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// Connects, sends the request once the holder proved to be this user's and waits up to the
// deadline for the reply byte.
Answer ask_holder(const SocketAddress& address, Clock::time_point deadline, const std::string& request,
                  bool wait_in_line, std::string* body = nullptr) {
    const FileDescriptor fd = unix_socket();
    if (!fd) {
        const int error = errno;
        return {Answer::Kind::failed, "cannot make a socket: " + errno_text(error)};
    }
    const int connected = connect_by(fd.get(), address, deadline, wait_in_line);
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
    // The request fits into the socket's buffer at once; the end of it tells the holder that
    // nothing more comes. A holder of an older kind answers without reading it.
    if (!request.empty()) {
        (void)::send(fd.get(), request.data(), request.size(), SEND_FLAGS);
    }
    (void)::shutdown(fd.get(), SHUT_WR);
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
        if (body != nullptr) {
            read_answer_body(fd.get(), deadline, *body);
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
    // The file form stands by for a name that another user's process holds.
    InstanceAddress address = instance_paths(config_dir);
    address.abstract_name =
        "varnolt-" + std::to_string(::getuid()) + "-" + text_hash(directory_identity(config_dir));
    return address;
#else
    return instance_paths(config_dir);
#endif
}

InstanceAddress instance_paths(const std::filesystem::path& config_dir) {
    if (const auto runtime = private_runtime_dir()) {
        const std::string base = "varnolt-" + text_hash(directory_identity(config_dir));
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

namespace {

// Reads the request of a connection of this user's, up to its end, the length bound or the
// wait, whichever comes first.
std::string read_request(int connection) {
    std::string text;
    const auto deadline = Clock::now() + REQUEST_WAIT;
    std::array<char, 1024> chunk{};
    while (text.size() < MAX_INSTANCE_REQUEST_BYTES) {
        const std::size_t room = std::min(chunk.size(), MAX_INSTANCE_REQUEST_BYTES - text.size());
        // Accepted sockets do not take the listener's O_NONBLOCK on Linux.
        const ssize_t got = ::recv(connection, chunk.data(), room, MSG_DONTWAIT);
        if (got > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        pollfd entry{connection, POLLIN, 0};
        const int wait = milliseconds_until(deadline);
        if (wait == 0) {
            break;
        }
        (void)::poll(&entry, 1, wait);
    }
    return text;
}

}  // namespace

InstanceGuard::Incoming InstanceGuard::accept_request(const AnswerFor& answer_for) {
    if (!listener_) {
        return {Request::none, {}};
    }
    const FileDescriptor connection = accept_connection(listener_.get());
    if (!connection) {
        const int error = errno;
        // Out of descriptors, the request stays queued and the listener stays readable.
        return {error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
                    ? Request::no_descriptor
                    : Request::none,
                {}};
    }
    const std::optional<uid_t> owner = peer_uid(connection.get());
    if (!owner || *owner != ::getuid()) {
        return {Request::foreign, {}};
    }
    InstanceRequest request = parse_request(read_request(connection.get()));
    std::string answer(1, REPLY);
    if (request.kind != InstanceRequest::Kind::activate && answer_for) {
        answer += answer_for(request).substr(0, MAX_INSTANCE_ANSWER_BYTES);
    }
    // A peer that went away already does not matter: the request stands. The answer fits
    // into the socket's buffer; a peer that does not read gets what fitted.
    (void)::send(connection.get(), answer.data(), answer.size(), SEND_FLAGS | MSG_DONTWAIT);
    return {Request::activation, std::move(request)};
}

namespace {

// A start's way through one form of the guard: it holds it, handed over, or, for the
// abstract name, was sent on to the file form (`elsewhere` says why).
struct Attempt {
    InstanceClaim claim;
    std::optional<std::string> elsewhere;
};

Attempt claimed(InstanceClaim::Outcome outcome, std::string problem = {}) {
    Attempt attempt;
    attempt.claim.outcome = outcome;
    attempt.claim.problem = std::move(problem);
    return attempt;
}

Attempt sent_elsewhere(std::string reason) {
    Attempt attempt;
    attempt.elsewhere = std::move(reason);
    return attempt;
}

InstanceAddress file_form(const InstanceAddress& address) {
    return {{}, address.lock, address.socket};
}

// Whether a process holds the file form's lock: a start that runs there because the name
// was taken. Checked without making the file.
bool lock_file_held(const std::filesystem::path& path) {
    if (path.empty()) {
        return false;
    }
    const FileDescriptor lock = open_file(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status {};
    if (!lock || ::fstat(lock.get(), &status) != 0 || regular_file_fault(status)) {
        return false;
    }
    int locked = 0;
    do {
        locked = ::flock(lock.get(), LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked != 0 && errno == EWOULDBLOCK;
}

// The user of the abstract name's socket, as the kernel tells it, given a moment to answer
// also at the time limit.
std::optional<uid_t> name_owner(const InstanceAddress& address, Clock::time_point deadline) {
    return abstract_socket_owner(address.abstract_name, std::max(deadline, Clock::now() + OWNER_ANSWER_TIME));
}

// Takes the guard or asks its holder, until the deadline; for the abstract name, a holder
// that is not this user's sends the start on to the file form.
Attempt claim_form(const InstanceAddress& address, Clock::time_point deadline, const std::string& request) {
    const bool abstract = !address.abstract_name.empty();
    std::string reason;
    // Since when the name's holder could be told apart by nothing, while it cannot.
    bool unverified = false;
    Clock::time_point unverified_since;
    // Once the holder is known to be this user's (always so for the file form, which lies in
    // a private directory), a full queue is waited on.
    bool wait_in_line = !abstract;
    for (;;) {
        Attempt attempt;
        try {
            attempt.claim.guard = InstanceGuard::try_acquire(address);
        } catch (const Error& failure) {
            return claimed(InstanceClaim::Outcome::unguarded, failure.what());
        }
        if (attempt.claim.guard) {
            if (abstract && lock_file_held(address.lock)) {
                // This user's instance runs on the file form, the name having been taken
                // when it started: the name is no guard while that one runs.
                return sent_elsewhere("an instance runs on " + address.socket.string());
            }
            attempt.claim.outcome = InstanceClaim::Outcome::holder;
            return attempt;
        }
        const auto socket = socket_address(address);
        if (!socket) {
            return claimed(InstanceClaim::Outcome::no_answer, too_long(address).what());
        }
        const Answer answer = ask_holder(*socket, deadline, request, wait_in_line);
        switch (answer.kind) {
            case Answer::Kind::answered:
                return claimed(InstanceClaim::Outcome::handed_over);
            case Answer::Kind::foreign:
                if (abstract) {
                    return sent_elsewhere(answer.reason + " (" + address.shown() + ")");
                }
                return claimed(InstanceClaim::Outcome::unguarded,
                               answer.reason + " (" + address.shown() + ")");
            case Answer::Kind::failed:
                return claimed(InstanceClaim::Outcome::no_answer, answer.reason);
            case Answer::Kind::vacant:
            case Answer::Kind::busy:
                // The holder may be about to listen, may have just gone (the guard is free to take
                // then), or may be too busy for now.
                reason = answer.reason;
                break;
        }
        if (abstract) {
            // A name that is only bound, or whose queue is full, tells nothing by a connection:
            // the kernel tells whose it is. Another user's, or one nobody can tell apart for a
            // while, is no guard of this user's.
            const std::optional<uid_t> owner = name_owner(address, deadline);
            if (owner && *owner != ::getuid()) {
                return sent_elsewhere("the instance name is held by a process of user " +
                                      std::to_string(*owner) + " that does not answer (" + address.shown() +
                                      ")");
            }
            wait_in_line = owner.has_value();
            if (owner) {
                unverified = false;
            } else if (!unverified) {
                unverified = true;
                unverified_since = Clock::now();
            } else if (Clock::now() - unverified_since >= UNVERIFIED_LIMIT) {
                return sent_elsewhere(
                    "the instance name is held by a process that does not answer and whose "
                    "user cannot be read (" +
                    address.shown() + ")");
            }
        }
        if (Clock::now() + RETRY_INTERVAL >= deadline) {
            if (abstract && unverified) {
                return sent_elsewhere(
                    "the instance name is held by a process that does not answer and whose "
                    "user cannot be read (" +
                    address.shown() + ")");
            }
            return claimed(InstanceClaim::Outcome::no_answer, reason);
        }
        std::this_thread::sleep_for(RETRY_INTERVAL);
    }
}

}  // namespace

InstanceClaim claim_instance(const InstanceAddress& address, std::chrono::milliseconds timeout,
                             const InstanceRequest& request) {
    auto deadline = Clock::now() + timeout;
    const std::string text = request_text(request);
    // Each round but the last may end in a start of this user's that took the name meanwhile.
    for (int round = 0;; ++round) {
        Attempt first = claim_form(address, deadline, text);
        if (!first.elsewhere) {
            return std::move(first.claim);
        }
        if (address.lock.empty()) {
            InstanceClaim claim;
            claim.outcome = InstanceClaim::Outcome::unguarded;
            claim.problem = *first.elsewhere;
            return claim;
        }
        // The file form lies in a directory closed to other users.
        Attempt own = claim_form(file_form(address), std::max(deadline, Clock::now() + OWN_GUARD_TIME), text);
        if (own.claim.outcome != InstanceClaim::Outcome::holder) {
            if (own.claim.outcome == InstanceClaim::Outcome::unguarded) {
                own.claim.problem = *first.elsewhere + "; " + own.claim.problem;
            }
            return std::move(own.claim);
        }
        // A start of this user's may have taken the name meanwhile, the other user's process
        // having gone, before this one held the file form: then that one runs, and this start
        // asks it, also past its time limit.
        const std::optional<uid_t> owner = name_owner(address, deadline);
        if (owner && *owner == ::getuid() && round < MAX_ROUNDS) {
            own.claim.guard.reset();
            deadline = std::max(deadline, Clock::now() + OWN_GUARD_TIME);
            continue;
        }
        own.claim.problem = *first.elsewhere + "; this instance listens on " + address.socket.string();
        return std::move(own.claim);
    }
}

std::optional<std::string> ask_instance(const InstanceAddress& address, std::chrono::milliseconds timeout,
                                        const InstanceRequest& request) {
    const auto deadline = Clock::now() + timeout;
    const std::string text = request_text(request);
    // The name first, then the file form a start takes when another user holds the name.
    for (const InstanceAddress& form : {address, file_form(address)}) {
        if (form.abstract_name.empty() && form.socket.empty()) {
            continue;
        }
        const auto socket = socket_address(form);
        if (!socket) {
            continue;
        }
        std::string body;
        // The peer's user is checked before anything is sent: another user's never hears it.
        if (ask_holder(*socket, deadline, text, false, &body).kind == Answer::Kind::answered) {
            return body;
        }
    }
    return std::nullopt;
}

}  // namespace varnolt
