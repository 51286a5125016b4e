#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

// Under ThreadSanitizer: glibc's time functions (mktime, localtime_r) guard the zone they
// read with a lock of glibc's own, which ThreadSanitizer does not see, so two threads that
// read calendars at once look like a race inside tzset.
#if defined(__SANITIZE_THREAD__)
#define VARNOLT_TEST_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNOLT_TEST_RACE_CHECKED 1
#endif
#endif
#ifdef VARNOLT_TEST_RACE_CHECKED
// Weak: the widget tests link the tray's own settings, whose list holds this one too.
extern "C" const char* __tsan_default_suppressions();
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n";
}
#endif

namespace varnolt::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "varnolt-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them writable so removal works.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

EnvGuard::EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

EnvGuard::~EnvGuard() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ZoneGuard::ZoneGuard(const std::string& tz) : tz_(std::in_place, "TZ", tz) {
    ::tzset();
}

ZoneGuard::~ZoneGuard() {
    // The variable goes back first, so that tzset reads the zone from before.
    tz_.reset();
    ::tzset();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void write_file(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

namespace {

std::vector<std::string> merged_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> result;
    result.reserve(env.size());
    for (const auto& [name, value] : env) {
        result.push_back(name);
        result.back().append("=").append(value);
    }
    return result;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// `name` as execvp would find it on this process's PATH (which is also what posix_spawnp
// searches), or `name` itself.
std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return name;
}

// Between fork and exec: only async-signal-safe calls. Reports a failure's errno on
// `report_fd` and ends the child. `program_fd`, opened before the privileges were dropped,
// lets the child start a program in a directory that its new user may not search (a build
// tree in root's home).
[[noreturn]] void exec_child(const char* program, int program_fd, char* const* args, char* const* env,
                             int out_fd, int err_fd, const char* working_dir,
                             const std::optional<UserIds>& user, int report_fd) {
    int failure = 0;
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (::setpgid(0, 0) != 0 || null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 ||
        ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0 ||
        (user && !drop_privileges(*user)) || (working_dir != nullptr && ::chdir(working_dir) != 0)) {
        failure = errno != 0 ? errno : EPERM;
    } else {
        if (program_fd >= 0) {
            ::execveat(program_fd, "", args, env, AT_EMPTY_PATH);
        }
        ::execve(program, args, env);
        failure = errno;
    }
    (void)!::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

// Starts `argv` in a process group of its own with its output on `out_fd` and `err_fd`.
pid_t spawn_process(const std::vector<std::string>& argv, const ProcessOptions& options, int out_fd,
                    int err_fd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    const std::optional<UserIds> user = options.unprivileged ? unprivileged_user() : std::nullopt;
    if (user) {
        // posix_spawn cannot change the user, so fork and exec by hand.
        const std::string program = resolve_program(argv[0]);
        std::array<int, 2> report{};
        if (pipe2(report.data(), O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        const int program_fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
        const pid_t pid = ::fork();
        if (pid == 0) {
            exec_child(program.c_str(), program_fd, c_args.data(), c_env.data(), out_fd, err_fd,
                       options.working_dir ? options.working_dir->c_str() : nullptr, user, report[1]);
        }
        const int fork_error = errno;
        if (program_fd >= 0) {
            close(program_fd);
        }
        close(report[1]);
        if (pid < 0) {
            close(report[0]);
            throw std::system_error(fork_error, std::generic_category(), "fork");
        }
        // The report pipe closes at exec; a number on it is the child's failure before that.
        int failure = 0;
        ssize_t count = 0;
        do {
            count = read(report[0], &failure, sizeof failure);
        } while (count < 0 && errno == EINTR);
        close(report[0]);
        if (count == static_cast<ssize_t>(sizeof failure)) {
            waitpid(pid, nullptr, 0);
            throw std::system_error(failure, std::generic_category(), "spawn " + argv[0]);
        }
        return pid;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    if (options.working_dir) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
    }
    // Each child leads its own process group so a timeout can end it with its children.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, c_args[0], &actions, &attributes, c_args.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
    }
    return pid;
}

int exit_status_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    pid_t pid = 0;
    try {
        pid = spawn_process(argv, options, out_pipe[1], err_pipe[1]);
    } catch (...) {
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        throw;
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    bool killed = false;
    // Read until both pipes close. A detached grandchild (a player) may keep them open, so
    // stop reading once the child itself has ended and the pipes stay quiet.
    int status = 0;
    bool child_done = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int ready = poll(fds.data(), fds.size(), 50);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                std::array<char, 4096> buffer{};
                const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
        if (!child_done && waitpid(pid, &status, WNOHANG) == pid) {
            child_done = true;
        }
        if (child_done && ready == 0) {
            break;
        }
        if (!child_done && std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            killed = true;
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    if (!child_done) {
        waitpid(pid, &status, 0);
    }
    result.exit_status = exit_status_of(status);
    if (killed) {
        result.exit_status = 128 + SIGKILL;
    }
    return result;
}

LineProcess::LineProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::array<int, 2> out_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        pid_ = spawn_process(argv, options, out_pipe[1], null_fd);
    } catch (...) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(null_fd);
        throw;
    }
    close(out_pipe[1]);
    close(null_fd);
    out_fd_ = out_pipe[0];
}

LineProcess::~LineProcess() {
    if (!status_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_output();
}

std::optional<std::string> LineProcess::read_line(double timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (out_fd_ >= 0) {
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd entry{out_fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t n = read(out_fd_, buffer.data(), buffer.size());
        if (n <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

void LineProcess::close_output() {
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

std::optional<int> LineProcess::wait(double timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = exit_status_of(status);
        } else if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

ProcessResult run_varnolt(const std::vector<std::string>& args, const ProcessOptions& options) {
    std::vector<std::string> argv{VARNOLT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

int run_process_killed_after(const std::vector<std::string>& argv, std::chrono::microseconds delay,
                             const ProcessOptions& options) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open /dev/null");
    }
    pid_t pid = 0;
    try {
        pid = spawn_process(argv, options, null_fd, null_fd);
    } catch (...) {
        close(null_fd);
        throw;
    }
    close(null_fd);
    std::this_thread::sleep_for(delay);
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_status_of(status);
}

std::optional<UserIds> unprivileged_user() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    // getpwnam keeps its result in static storage; copy it out at once.
    if (const passwd* entry = ::getpwnam("nobody"); entry != nullptr) {
        return UserIds{entry->pw_uid, entry->pw_gid};
    }
    return UserIds{65534, 65534};
}

void give_to_unprivileged_user(const fs::path& path) {
    const std::optional<UserIds> user = unprivileged_user();
    if (!user) {
        return;
    }
    const auto give = [&user](const fs::path& entry) {
        if (::lchown(entry.c_str(), user->uid, user->gid) != 0) {
            throw std::system_error(errno, std::generic_category(), "lchown " + entry.string());
        }
    };
    give(path);
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            give(entry.path());
        }
    }
}

bool drop_privileges(const UserIds& user) noexcept {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

std::string run_in_child(const std::function<std::string()>& action, const ChildOptions& options) {
    const std::optional<UserIds> user = options.unprivileged ? unprivileged_user() : std::nullopt;
    std::array<int, 2> channel{};
    if (pipe2(channel.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        close(channel[0]);
        std::string report;
        int code = 0;
        if (user && !drop_privileges(*user)) {
            report = "<child could not drop privileges: " + std::string(std::strerror(errno)) + ">";
            code = 2;
        } else {
            try {
                report = action();
            } catch (const std::exception& failure) {
                report = "<child threw: " + std::string(failure.what()) + ">";
                code = 3;
            }
        }
        std::string_view rest = report;
        while (!rest.empty()) {
            const ssize_t written = ::write(channel[1], rest.data(), rest.size());
            if (written <= 0) {
                ::_exit(4);
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        // No destructors, no atexit handlers: this is a copy of the test program.
        ::_exit(code);
    }
    close(channel[1]);
    std::string report;
    bool timed_out = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
    for (;;) {
        pollfd fd{channel[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            timed_out = true;
            break;
        }
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;  // the deadline check above ends the wait
        }
        std::array<char, 4096> buffer{};
        const ssize_t count = read(channel[0], buffer.data(), buffer.size());
        if (count <= 0) {
            break;
        }
        report.append(buffer.data(), static_cast<std::size_t>(count));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        return "<child timed out after " + std::to_string(options.timeout_seconds) + " s> " + report;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<child ended with status " + std::to_string(exit_status_of(status)) + "> " + report;
    }
    return report;
}

bool wait_for_file(const fs::path& path, double timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    std::error_code ignored;
    while (!fs::exists(path, ignored)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<ChildProcess> child_processes() {
    std::vector<ChildProcess> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (const std::runtime_error&) {
            continue;  // ended meanwhile
        }
        // "pid (comm) state ppid ...": the command name may hold blanks and parentheses,
        // so the fields after it start at the last ')'.
        const auto open_paren = stat.find('(');
        const auto close_paren = stat.rfind(')');
        if (open_paren == std::string::npos || close_paren == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close_paren + 1));
        char state = '?';
        int parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) {
            found.push_back(
                {std::stoi(pid), stat.substr(open_paren + 1, close_paren - open_paren - 1), state});
        }
    }
    return found;
}

std::optional<char> process_state(int pid) {
    std::error_code ignored;
    const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
    if (!fs::exists(stat, ignored)) {
        return std::nullopt;
    }
    std::string text;
    try {
        text = read_file(stat);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= text.size()) {
        return std::nullopt;
    }
    return text[close_paren + 2];
}

bool process_alive(int pid) {
    const auto state = process_state(pid);
    return state && *state != 'Z';
}

std::size_t thread_count() {
    std::size_t count = 0;
    std::error_code ignored;
    for (fs::directory_iterator it("/proc/self/task", ignored), end; it != end; it.increment(ignored)) {
        ++count;
    }
    return count;
}

std::string quoted_for_sh(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::vector<std::string> list_tree(const fs::path& root) {
    std::vector<std::string> entries;
    std::error_code ignored;
    if (!fs::exists(root, ignored)) {
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace varnolt::testing
