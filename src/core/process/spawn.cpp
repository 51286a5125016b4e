#include "core/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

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

// Waits for this one child only (never waitpid(-1), which would take other children of
// the process from whoever waits for them), on a thread of its own so no caller waits.
void collect_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // The child has started; without a thread it stays a zombie until this process
        // ends, which is better than reporting a start that did happen as a failure.
    }
}

int start(const std::string& file, const std::vector<std::string>& argv, const std::string& name) {
    if (argv.empty()) {
        throw std::invalid_argument("cannot start a program without arguments");
    }
    std::vector<char*> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (const auto& argument : argv) {
        c_argv.push_back(const_cast<char*>(argument.c_str()));
    }
    c_argv.push_back(nullptr);

    const SpawnSetup setup;
    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, file.c_str(), setup.actions(), setup.attributes(), c_argv.data(), environ);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot start " + name);
    }
    collect_in_background(pid);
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

int spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw std::invalid_argument("cannot start a program without arguments");
    }
    // Start exactly the file that the search found. When nothing was found, let the
    // system search again so that its own reason (not found, permission denied) is reported.
    if (const auto program = find_program_on_path(argv.front())) {
        return start(program->string(), argv, argv.front());
    }
    return start(argv.front(), argv, argv.front());
}

int spawn_detached(const fs::path& program, const std::vector<std::string>& argv) {
    const std::string name = argv.empty() ? program.string() : argv.front();
    // A bare name would be searched on PATH; the caller has already resolved it.
    const std::string file = program.string().find('/') == std::string::npos
                                 ? (fs::path(".") / program).string()
                                 : program.string();
    return start(file, argv, name);
}

}  // namespace varnolt
