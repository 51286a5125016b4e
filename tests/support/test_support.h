#pragma once

#include <filesystem>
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
};

// Runs `argv` to its end, capturing standard output and error. A process still running at
// the timeout is killed and the result's exit_status is 128 + SIGKILL.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        const ProcessOptions& options = {});

// Runs the built varnolt binary with `args`.
[[nodiscard]] ProcessResult run_varnolt(const std::vector<std::string>& args,
                                        const ProcessOptions& options = {});

// Waits until `path` exists or `timeout_seconds` pass; returns whether it exists.
bool wait_for_file(const std::filesystem::path& path, double timeout_seconds = 5);

struct ChildProcess {
    int pid = 0;
    std::string name;  // the command name, as /proc shows it
    char state = '?';  // 'Z' for a zombie
};

// This process's child processes, read from /proc.
[[nodiscard]] std::vector<ChildProcess> child_processes();

// Every file and directory below `root`, as paths relative to it, sorted.
[[nodiscard]] std::vector<std::string> list_tree(const std::filesystem::path& root);

}  // namespace varnolt::testing
