#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnolt::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(std::string name, const std::optional<std::string>& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Runs this process in the zone `tz` (a TZ value) for the guard's lifetime, and in the
// zone it had afterwards.
class ZoneGuard {
public:
    explicit ZoneGuard(const std::string& tz);
    ~ZoneGuard();
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<EnvGuard> tz_;
};

// The settings file as the defaults are written: six lines, 102 bytes.
inline constexpr const char* DEFAULT_SETTINGS_TEXT =
    "{\n"
    "  \"meeting_time\": \"13:00\",\n"
    "  \"offset_seconds\": 58,\n"
    "  \"launch_on_login\": false,\n"
    "  \"verbose\": false\n"
    "}\n";

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// The lines of `text`, without their line feeds.
[[nodiscard]] std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::filesystem::path& path, const std::string& contents);

// Writes an executable /bin/sh script with the given body (the "#!/bin/sh" line is added).
void write_script(const std::filesystem::path& path, const std::string& body);

struct ProcessResult {
    int exit_status = -1;  // the exit code, or 128 + signal number
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (a nullopt value removes the variable) on top of this process's
    // environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::filesystem::path> working_dir;
    double timeout_seconds = 20;
    // Run as unprivileged_user() when this process is root, so that permissions count;
    // no change for an ordinary user.
    bool unprivileged = false;
};

// Runs `argv` to its end, capturing standard output and error. A process still running at
// the timeout is killed and the result's exit_status is 128 + SIGKILL.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        const ProcessOptions& options = {});

// Runs the built varnolt binary with `args`.
[[nodiscard]] ProcessResult run_varnolt(const std::vector<std::string>& args,
                                        const ProcessOptions& options = {});

// A process whose standard output this process reads line by line as it comes (a watch);
// its standard error is discarded. Ended with SIGKILL, with its process group, when it goes.
class LineProcess {
public:
    LineProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // The next whole line, without its line feed; nothing when none comes within the time or
    // the output ended.
    [[nodiscard]] std::optional<std::string> read_line(double timeout_seconds);
    // Closes the reading end, as a status bar that ends does.
    void close_output();
    // Waits for the end and returns its status as ProcessResult does; nothing at the timeout.
    [[nodiscard]] std::optional<int> wait(double timeout_seconds);
    [[nodiscard]] int pid() const noexcept { return pid_; }

private:
    int pid_ = 0;
    int out_fd_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// Starts `argv` with its output discarded, waits `delay`, kills it with SIGKILL (unless it
// has ended by then) and returns its exit status as ProcessResult does (128 + SIGKILL when
// the kill came first).
int run_process_killed_after(const std::vector<std::string>& argv, std::chrono::microseconds delay,
                             const ProcessOptions& options = {});

// Permissions do not restrict root, and CI runs as root: where a test needs them to count,
// it drops to this user, "nobody" (or uid and gid 65534 when the user database lacks it).
// Nothing when this process is not root, since an ordinary user is restricted already.
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
};
[[nodiscard]] std::optional<UserIds> unprivileged_user();

// Makes `path` and everything below it belong to unprivileged_user(), without following
// symbolic links, so that a process dropped to it works there as the owner. A no-op when
// this process is not root.
void give_to_unprivileged_user(const std::filesystem::path& path);

// Drops the calling process to `user` for good: no supplementary groups, then its group and
// its user. Only async-signal-safe calls, for a forked child. Returns whether it worked.
bool drop_privileges(const UserIds& user) noexcept;

struct ChildOptions {
    bool unprivileged = false;  // drop to unprivileged_user() first, when there is one
    double timeout_seconds = 20;
};

// Runs `action` in a forked child process and returns the text that it returns there; GoogleTest
// checks inside `action` are lost with the child, so it returns what is to be compared. A
// child that cannot drop privileges, throws, dies or outlives the timeout (it is killed) yields
// a text in angle brackets that says so, which no real result looks like.
[[nodiscard]] std::string run_in_child(const std::function<std::string()>& action,
                                       const ChildOptions& options = {});

// Waits until `path` exists or `timeout_seconds` pass; returns whether it exists.
bool wait_for_file(const std::filesystem::path& path, double timeout_seconds = 5);

struct ChildProcess {
    int pid = 0;
    std::string name;  // the command name, as /proc shows it
    char state = '?';  // 'Z' for a zombie
};

// This process's child processes, read from /proc.
[[nodiscard]] std::vector<ChildProcess> child_processes();

// The process's state letter from /proc/<pid>/stat ('Z' for a zombie), or nothing once
// the process has been collected and its entry is gone.
[[nodiscard]] std::optional<char> process_state(int pid);
// Whether the process runs: it has a /proc entry and is no zombie.
[[nodiscard]] bool process_alive(int pid);
// The number of threads of this process, from /proc/self/task.
[[nodiscard]] std::size_t thread_count();

// `text` as one word for /bin/sh: in single quotes, each quote inside written as '\''.
[[nodiscard]] std::string quoted_for_sh(const std::string& text);

// Every file and directory below `root`, as paths relative to it, sorted.
[[nodiscard]] std::vector<std::string> list_tree(const std::filesystem::path& root);

}  // namespace varnolt::testing
