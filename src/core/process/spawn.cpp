#include "core/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace varnolt {
namespace fs = std::filesystem;

namespace {

// What execve would run for this effective user: a regular file (after following
// symbolic links) with execute permission.
bool is_executable_file(const fs::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string search_path() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    // Without PATH, exec*p falls back to the system's default search path; so do we.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::string fallback(size, '\0');
    ::confstr(_CS_PATH, fallback.data(), size);
    fallback.resize(size - 1);
    return fallback;
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);

        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

        // The child starts with no signal blocked, whatever the calling thread blocks.
        sigset_t empty_mask;
        sigemptyset(&empty_mask);
        posix_spawnattr_setsigmask(&attributes_, &empty_mask);

        // Every signal that can be reset gets its default action, so a signal this
        // process ignores (SIGPIPE, say) is not ignored by the player as well.
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);

        // The child keeps only standard input, output and error, even when another
        // thread has just opened a descriptor without close-on-exec.
#if defined(__APPLE__)
        flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
        for (int fd = 0; fd <= 2; ++fd) {
            posix_spawn_file_actions_addinherit_np(&actions_, fd);
        }
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#else
        // No portable way to close the rest in the child here; descriptors this program
        // opens itself carry close-on-exec.
#endif
        posix_spawnattr_setflags(&attributes_, flags);
    }

    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    [[nodiscard]] const posix_spawnattr_t* attributes() const noexcept {
        return &attributes_;
    }
    [[nodiscard]] const posix_spawn_file_actions_t* actions() const noexcept {
        return &actions_;
    }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
};

using ExitHandler = std::function<void(int wait_status)>;

// Collects every child that spawn_detached starts, on one thread for all of them, so no
// caller waits and a player that never ends holds no thread of its own. A child's exit
// handler runs on that thread once the child is collected, outside the lock, so it may
// start another child. Each child is
// waited for by its own pid (never waitpid(-1), which would take other children of the
// process from whoever waits for them). The thread sleeps in poll() on a pidfd per child,
// which becomes readable when that child ends; where pidfds are missing (older kernels,
// seccomp filters) the children without one are checked every POLL_FALLBACK_MS instead.
// The thread starts with the first child and ends once no child is left to collect. A
// forked copy of the process starts afresh: it has neither the thread nor the children.
class Reaper {
public:
    static Reaper& instance() {
        // Never destroyed: the thread may still run while static objects are torn down.
        static Reaper* const reaper = new Reaper;
        return *reaper;
    }

    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    void watch(pid_t pid, ExitHandler on_exit) {
        // Held by a plain pointer, so that a forked copy can drop the lists without freeing.
        std::unique_ptr<ExitHandler> handler;
        if (on_exit) {
            handler = std::make_unique<ExitHandler>(std::move(on_exit));
        }
        const std::lock_guard lock(mutex_);
        try {
            pending_.push_back({pid, -1, handler.release()});
            if (!started_) {
                open_wake_pipe();
                start_thread();
                started_ = true;
            }
        } catch (const std::exception&) {
            // The child has started; without the thread it stays a zombie until the next
            // start brings the thread up (or this process ends), which is better than
            // reporting a start that did happen as a failure.
            return;
        }
        if (wake_write_ != -1) {
            const char byte = 0;
            // A full pipe already holds a wake-up; the thread drains it on every round.
            [[maybe_unused]] const ssize_t written = ::write(wake_write_, &byte, 1);
        }
    }

private:
    static constexpr int POLL_FALLBACK_MS = 100;

    struct Child {
        pid_t pid;
        int pidfd;             // -1 when the child is checked by polling
        ExitHandler* on_exit;  // owned; null for none
    };

    struct Ended {
        ExitHandler* on_exit;  // owned
        int wait_status;
    };

    Reaper() {
        // The fork handlers hold the lock across fork(), so the copy never sees the lists
        // half changed; the copy then forgets the parent's children and thread.
        ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                         [] { instance().forget_after_fork(); });
    }

    // In the forked copy, before any other thread exists there: only async-signal-safe calls
    // (close) and container changes that free nothing.
    void forget_after_fork() noexcept {
        for (const Child& child : watched_) {
            if (child.pidfd != -1) {
                ::close(child.pidfd);
            }
        }
        // The parent's exit handlers are not the copy's to run; they are left, not freed.
        watched_.clear();
        pending_.clear();
        close_wake_pipe();
        started_ = false;
        mutex_.unlock();
    }

    void open_wake_pipe() {
        if (wake_read_ != -1) {
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        wake_read_ = fds[0];
        wake_write_ = fds[1];
    }

    void close_wake_pipe() noexcept {
        for (int* fd : {&wake_read_, &wake_write_}) {
            if (*fd != -1) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    // The thread blocks every signal it can, so that signals meant for the process reach
    // the threads that handle them, never this one.
    void start_thread() {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([this] { run(); }).detach();
        } catch (...) {
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    static int open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            return static_cast<int>(fd);
        }
#else
        (void)pid;
#endif
        return -1;
    }

    enum class Outcome { running, ended, gone };

    // Collects `pid` when it has ended; `gone` when it is no child of this process any more
    // (someone else collected it), so its status is unknown.
    static Outcome collect(pid_t pid, int& status) noexcept {
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &status, WNOHANG);
        } while (result == -1 && errno == EINTR);
        if (result == pid) {
            return Outcome::ended;
        }
        return result == -1 && errno == ECHILD ? Outcome::gone : Outcome::running;
    }

    // Under the lock: takes in the new children and collects those that have ended; their
    // handlers go to `ended`, to be run once the lock is released.
    void update_watched(std::vector<Ended>& ended) {
        for (const Child& child : pending_) {
            watched_.push_back({child.pid, open_pidfd(child.pid), child.on_exit});
        }
        pending_.clear();
        std::erase_if(watched_, [&ended](const Child& child) {
            int status = 0;
            const Outcome outcome = collect(child.pid, status);
            if (outcome == Outcome::running) {
                return false;
            }
            if (child.pidfd != -1) {
                ::close(child.pidfd);
            }
            if (child.on_exit != nullptr) {
                if (outcome == Outcome::ended) {
                    ended.push_back({child.on_exit, status});
                } else {
                    delete child.on_exit;
                }
            }
            return true;
        });
    }

    static void run_handlers(std::vector<Ended>& ended) noexcept {
        for (const Ended& end : ended) {
            const std::unique_ptr<ExitHandler> handler(end.on_exit);
            try {
                (*handler)(end.wait_status);
            } catch (...) {
                // A handler's failure is its own; the other children are still collected.
            }
        }
        ended.clear();
    }

    // Runs while there are children to collect; the next start brings up a new thread.
    void run() {
        std::vector<pollfd> polled;
        std::vector<Ended> ended;
        for (;;) {
            int timeout = -1;
            {
                const std::lock_guard lock(mutex_);
                char drain[64];
                while (::read(wake_read_, drain, sizeof drain) > 0) {
                }
                update_watched(ended);
                if (ended.empty() && watched_.empty()) {
                    // Decided under the lock: a start from now on sees the thread gone.
                    close_wake_pipe();
                    started_ = false;
                    return;
                }
                polled.assign(1, pollfd{wake_read_, POLLIN, 0});
                for (const Child& child : watched_) {
                    if (child.pidfd != -1) {
                        polled.push_back({child.pidfd, POLLIN, 0});
                    } else {
                        timeout = POLL_FALLBACK_MS;
                    }
                }
            }
            if (!ended.empty()) {
                // Outside the lock: a handler may start another child, which the next round
                // takes in before the thread could decide to end.
                run_handlers(ended);
                continue;
            }
            ::poll(polled.data(), polled.size(), timeout);
        }
    }

    std::mutex mutex_;
    std::vector<Child> pending_;
    std::vector<Child> watched_;
    int wake_read_ = -1;
    int wake_write_ = -1;
    bool started_ = false;
};

void require_arguments(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw std::invalid_argument("cannot start a program without arguments");
    }
}

// The name of a "NAME=value" entry, with its "=".
std::string_view name_of(std::string_view entry) {
    const auto equals = entry.find('=');
    return equals == std::string_view::npos ? entry : entry.substr(0, equals + 1);
}

// The child's environment: this process's, with `extra` set over it. Built for the child
// alone, so that no other thread's getenv ever meets a changing environment.
std::vector<char*> child_environment(const std::vector<std::string>& extra) {
    std::vector<char*> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = name_of(*entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [name](const std::string& set) { return name_of(set) == name; });
        if (!replaced) {
            result.push_back(*entry);
        }
    }
    for (const auto& entry : extra) {
        result.push_back(const_cast<char*>(entry.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// `argv` is not empty: each entry point checks it first.
int start(const std::string& file, const std::vector<std::string>& argv, const std::string& name,
          SpawnOptions options) {
    std::vector<char*> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (const auto& argument : argv) {
        c_argv.push_back(const_cast<char*>(argument.c_str()));
    }
    c_argv.push_back(nullptr);

    std::vector<char*> c_env;
    if (!options.environment.empty()) {
        c_env = child_environment(options.environment);
    }
    const SpawnSetup setup;
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, file.c_str(), setup.actions(), setup.attributes(), c_argv.data(),
                                  c_env.empty() ? environ : c_env.data());
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot start " + name);
    }
    Reaper::instance().watch(pid, std::move(options.on_exit));
    return static_cast<int>(pid);
}

}  // namespace

std::optional<fs::path> find_program_on_path(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) {
            return fs::path(name);
        }
        return std::nullopt;
    }
    const std::string path = search_path();
    std::string_view rest = path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // An empty entry stands for the current directory.
        const fs::path candidate = entry.empty() ? fs::path(name) : fs::path(entry) / name;
        if (is_executable_file(candidate)) {
            std::error_code ignored;
            const fs::path absolute = fs::absolute(candidate, ignored);
            return absolute.empty() ? candidate : absolute;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

int spawn_detached(const std::vector<std::string>& argv, SpawnOptions options) {
    require_arguments(argv);
    // Start exactly the file that the search found. When nothing was found, let the
    // system search again so that its own reason (not found, permission denied) is reported.
    if (const auto program = find_program_on_path(argv.front())) {
        return start(program->string(), argv, argv.front(), std::move(options));
    }
    return start(argv.front(), argv, argv.front(), std::move(options));
}

int spawn_detached(const fs::path& program, const std::vector<std::string>& argv, SpawnOptions options) {
    require_arguments(argv);
    // A bare name would be searched on PATH; the caller has already resolved it.
    const std::string file = program.string().find('/') == std::string::npos
                                 ? (fs::path(".") / program).string()
                                 : program.string();
    return start(file, argv, argv.front(), std::move(options));
}

}  // namespace varnolt
