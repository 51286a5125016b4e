#include "core/process/spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::lines_of;
using testing::process_state;
using testing::read_file;
using testing::TempDir;
using testing::wait_for_file;
using testing::write_file;
using testing::write_script;

// Polls until the process's /proc entry is gone, i.e. it has ended and been collected.
bool wait_until_collected(int pid, double timeout_seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (process_state(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The process's arguments, NUL-separated. The caller may be released from posix_spawn
// while the kernel is still setting up the new program, so an empty answer is retried.
std::string command_line_of(int pid) {
    const fs::path cmdline = fs::path("/proc") / std::to_string(pid) / "cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        text = read_file(cmdline);
        if (text.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return text;
}

std::string status_line(const std::string& status, const std::string& key) {
    for (const auto& line : lines_of(status)) {
        if (line.rfind(key + ":", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "(missing)";
}

std::uint64_t signal_bits(const std::string& field) {
    return std::stoull(field, nullptr, 16);
}

std::uint64_t bit_of(int signal_number) {
    return std::uint64_t{1} << (signal_number - 1);
}

// glibc's posix_spawn leaves its own two internal signals (32 and 33, used for thread
// cancellation and set*id) ignored in every child, whatever the attributes say; the
// child's libc installs its handlers for them when it needs them.
constexpr std::uint64_t LIBC_INTERNAL_SIGNALS = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);

// Runs spawn_detached the way an unlucky caller might: from a thread that blocks SIGUSR1,
// while SIGPIPE is ignored and a descriptor without close-on-exec is open.
class HostileCaller {
public:
    HostileCaller() {
        old_pipe_handler_ = ::signal(SIGPIPE, SIG_IGN);
        stray_fd_ = ::open(".", O_RDONLY | O_DIRECTORY);
        // Well above the descriptors the recording command opens itself.
        const int moved = ::fcntl(stray_fd_, F_DUPFD, 40);
        ::close(stray_fd_);
        stray_fd_ = moved;
    }
    ~HostileCaller() {
        ::close(stray_fd_);
        ::signal(SIGPIPE, old_pipe_handler_);
    }
    HostileCaller(const HostileCaller&) = delete;
    HostileCaller& operator=(const HostileCaller&) = delete;

    int spawn(const std::vector<std::string>& argv) {
        int pid = -1;
        std::exception_ptr failure;
        std::thread([&] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            try {
                pid = spawn_detached(argv);
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return pid;
    }

    [[nodiscard]] int stray_fd() const noexcept { return stray_fd_; }

private:
    void (*old_pipe_handler_)(int) = nullptr;
    int stray_fd_ = -1;
};

TEST(SpawnDetached, ChildGetsExactArgumentsCleanSignalsAndOnlyStandardStreams) {
    TempDir dir;
    const fs::path record = dir / "record";
    const fs::path done = dir / "done";
    // The shell reads its own status with a builtin; ls then lists the descriptors it
    // inherits (plus the one it opens on /proc/self/fd itself, always the lowest free, 3).
    write_script(dir / "recorder",
                 "{\n"
                 "  for arg in \"$@\"; do printf 'arg:%s\\n' \"$arg\"; done\n"
                 "  while IFS= read -r line; do printf '%s\\n' \"$line\"; done < /proc/self/status\n"
                 "} > '" +
                     record.string() +
                     "'\n"
                     "ls /proc/self/fd > '" +
                     (dir / "fds").string() +
                     "'\n"
                     ": > '" +
                     done.string() + "'\n");

    const std::vector<std::string> args{"two words", R"(it's "quoted")", "", "$HOME", "*", "a;b|c"};
    std::vector<std::string> argv{(dir / "recorder").string()};
    argv.insert(argv.end(), args.begin(), args.end());

    HostileCaller caller;
    ASSERT_GE(caller.stray_fd(), 40);
    const int pid = caller.spawn(argv);
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(wait_for_file(done, 10));

    const std::string recorded = read_file(record);
    std::vector<std::string> received;
    for (const auto& line : lines_of(recorded)) {
        if (line.rfind("arg:", 0) == 0) {
            received.push_back(line.substr(4));
        }
    }
    EXPECT_EQ(received, args);

    const std::string blocked = status_line(recorded, "SigBlk");
    const std::string ignored = status_line(recorded, "SigIgn");
    EXPECT_EQ(signal_bits(blocked), 0U) << "SigBlk:" << blocked;
    EXPECT_EQ(signal_bits(ignored) & bit_of(SIGPIPE), 0U) << "SigIgn:" << ignored;
    EXPECT_EQ(signal_bits(ignored) & ~LIBC_INTERNAL_SIGNALS, 0U) << "SigIgn:" << ignored;

    const auto fd_lines = lines_of(read_file(dir / "fds"));
    const std::set<std::string> fds(fd_lines.begin(), fd_lines.end());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));

    EXPECT_TRUE(wait_until_collected(pid)) << "state " << process_state(pid).value_or('?');
}

TEST(SpawnDetached, ReturnsWhileTheChildRunsAndCollectsItWhenItEnds) {
    const auto sleep_program = find_program_on_path("sleep");
    ASSERT_TRUE(sleep_program);

    // argv[0] is the caller's name for the program, not the path it was found at.
    const int sleeper = spawn_detached(*sleep_program, {"nap", "30"});
    const auto running = process_state(sleeper);
    ASSERT_TRUE(running);
    EXPECT_NE(*running, 'Z');
    EXPECT_EQ(command_line_of(sleeper), std::string("nap\0"
                                                    "30\0",
                                                    7));

    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(wait_until_collected(sleeper)) << "state " << process_state(sleeper).value_or('?');

    // A child that ends by itself at once is collected as well.
    const int quick = spawn_detached({"true"});
    EXPECT_TRUE(wait_until_collected(quick)) << "state " << process_state(quick).value_or('?');
}

// Children that never end hold no thread each: one thread collects them all.
TEST(SpawnDetached, ManyRunningChildrenShareOneCollectingThread) {
    const auto sleep_program = find_program_on_path("sleep");
    ASSERT_TRUE(sleep_program);
    // With one child running, the collecting thread is up (and any helper thread that a
    // sanitizer runtime starts with a process's first thread); more children add none.
    std::vector<int> sleepers{spawn_detached(*sleep_program, {"sleep", "30"})};
    const std::size_t threads_with_one_child = testing::thread_count();
    for (int i = 0; i < 5; ++i) {
        sleepers.push_back(spawn_detached(*sleep_program, {"sleep", "30"}));
    }
    EXPECT_LE(testing::thread_count(), threads_with_one_child);
    for (const int pid : sleepers) {
        EXPECT_TRUE(testing::process_alive(pid)) << pid;
    }

    // Each is collected once ended; so is one that ends by itself meanwhile.
    const int quick = spawn_detached({"true"});
    // Last started first, so they end in the other order than they were taken in.
    for (std::size_t i = sleepers.size(); i-- > 0;) {
        ::kill(sleepers[i], SIGKILL);
    }
    for (const int pid : sleepers) {
        EXPECT_TRUE(wait_until_collected(pid)) << "state " << process_state(pid).value_or('?');
    }
    EXPECT_TRUE(wait_until_collected(quick)) << "state " << process_state(quick).value_or('?');
    EXPECT_LE(testing::thread_count(), threads_with_one_child);
}

// Another child of this process, started by other code, is left to whoever waits for it.
TEST(SpawnDetached, LeavesOtherChildrenToTheirOwnWaiter) {
    const pid_t other = ::fork();
    ASSERT_NE(other, -1);
    if (other == 0) {
        ::_exit(7);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_state(other) != 'Z' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(process_state(other), 'Z');
    // The collecting thread runs a round for this start while `other` waits to be collected.
    const int quick = spawn_detached({"true"});
    EXPECT_TRUE(wait_until_collected(quick));
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Each child's exit handler hears its wait status on the collecting thread, never the
// caller's; a handler may start the next child (as a player that failed hands over), which
// is collected in turn.
TEST(SpawnDetached, ExitHandlersHearEachStatusAndMayStartAnotherChild) {
    struct Heard {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> statuses;
        std::set<std::thread::id> threads;
    };
    auto heard = std::make_shared<Heard>();
    const auto record = [heard](int wait_status) {
        const std::lock_guard lock(heard->mutex);
        heard->statuses.push_back(wait_status);
        heard->threads.insert(std::this_thread::get_id());
        heard->changed.notify_all();
    };
    SpawnOptions first;
    first.on_exit = [heard, record](int wait_status) {
        record(wait_status);
        SpawnOptions second;
        second.on_exit = record;
        spawn_detached({"sh", "-c", "exit 4"}, std::move(second));
    };
    // Started first and stopped last, so that the collecting thread, which ends once it has no
    // child left, has one to watch throughout.
    SpawnOptions killed;
    killed.on_exit = record;
    const int sleeper = spawn_detached({"sleep", "30"}, std::move(killed));
    spawn_detached({"sh", "-c", "exit 3"}, std::move(first));

    std::unique_lock lock(heard->mutex);
    ASSERT_TRUE(
        heard->changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard->statuses.size() == 2; }))
        << heard->statuses.size() << " statuses heard";
    ::kill(sleeper, SIGTERM);
    ASSERT_TRUE(
        heard->changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard->statuses.size() == 3; }))
        << heard->statuses.size() << " statuses heard";
    std::vector<std::string> described;
    for (const int status : heard->statuses) {
        described.push_back(WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status)));
    }
    std::sort(described.begin(), described.end());
    EXPECT_EQ(described, (std::vector<std::string>{"exit 3", "exit 4", "signal 15"}));
    EXPECT_EQ(heard->threads.size(), 1U);
    EXPECT_EQ(heard->threads.count(std::this_thread::get_id()), 0U);
}

// The entries given for the child are in its environment alone, over the inherited ones;
// this process's environment stays as it was.
TEST(SpawnDetached, EnvironmentEntriesReachOnlyTheChild) {
    TempDir dir;
    const EnvGuard token("XDG_ACTIVATION_TOKEN", std::nullopt);
    const EnvGuard inherited("VARNOLT_TEST_INHERITED", "kept");
    const EnvGuard replaced("VARNOLT_TEST_REPLACED", "old");
    const fs::path record = dir / "env";
    write_script(dir / "show-env", "env > '" + record.string() + ".tmp' && mv '" + record.string() +
                                       ".tmp' '" + record.string() + "'");
    SpawnOptions options;
    options.environment = {"XDG_ACTIVATION_TOKEN=token-from-the-panel", "VARNOLT_TEST_REPLACED=new"};
    spawn_detached({(dir / "show-env").string()}, std::move(options));
    ASSERT_TRUE(wait_for_file(record));

    std::multiset<std::string> entries;
    for (const auto& line : lines_of(read_file(record))) {
        if (line.rfind("XDG_ACTIVATION_TOKEN=", 0) == 0 || line.rfind("VARNOLT_TEST_", 0) == 0) {
            entries.insert(line);
        }
    }
    EXPECT_EQ(entries, (std::multiset<std::string>{"VARNOLT_TEST_INHERITED=kept", "VARNOLT_TEST_REPLACED=new",
                                                   "XDG_ACTIVATION_TOKEN=token-from-the-panel"}));
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_STREQ(std::getenv("VARNOLT_TEST_REPLACED"), "old");
}

TEST(SpawnDetached, ReportsWhyAProgramCannotStart) {
    TempDir dir;
    write_file(dir / "not-executable", "#!/bin/sh\n");
    write_file(dir / "bad-interpreter", "#!/nonexistent/interpreter\n");
    fs::permissions(dir / "bad-interpreter", fs::perms::owner_all);
    const EnvGuard path("PATH", dir.path().string());

    struct Case {
        std::vector<std::string> argv;
        std::optional<fs::path> program;
        std::errc expected;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"varnolt-no-such-player"},
         std::nullopt,
         std::errc::no_such_file_or_directory,
         "cannot start varnolt-no-such-player: No such file or directory"},
        // Found on PATH by name but not executable: the system's own reason comes back.
        {{"not-executable"},
         std::nullopt,
         std::errc::permission_denied,
         "cannot start not-executable: Permission denied"},
        {{"player", "x"},
         dir / "not-executable",
         std::errc::permission_denied,
         "cannot start player: Permission denied"},
        {{"player"},
         dir / "bad-interpreter",
         std::errc::no_such_file_or_directory,
         "cannot start player: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.front());
        try {
            if (c.program) {
                (void)spawn_detached(*c.program, c.argv);
            } else {
                (void)spawn_detached(c.argv);
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code(), std::make_error_code(c.expected));
            EXPECT_EQ(std::string(failure.what()), c.message);
        }
    }
}

class FindProgramOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "cwd"}) {
            fs::create_directory(dir_ / name);
        }
        write_file(dir_ / "a" / "tool", "#!/bin/sh\n");  // not executable
        fs::create_directory(dir_ / "b" / "tool");       // a directory, even searchable
        write_script(dir_ / "c" / "tool", "exit 0");
        write_script(dir_ / "cwd" / "tool", "exit 0");
        fs::create_symlink(dir_ / "c" / "tool", dir_ / "cwd" / "linked");
    }

    TempDir dir_;
};

TEST_F(FindProgramOnPath, TakesTheFirstExecutableRegularFile) {
    const std::string a = (dir_ / "a").string();
    const std::string b = (dir_ / "b").string();
    const std::string c = (dir_ / "c").string();
    const fs::path previous_cwd = fs::current_path();
    fs::current_path(dir_ / "cwd");
    const fs::path cwd = fs::current_path();

    struct Case {
        std::string path;
        std::string name;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases{
        {a + ":" + b + ":" + c, "tool", dir_ / "c" / "tool"},
        {a + ":" + b, "tool", std::nullopt},
        {a + ":" + b + ":" + c, "missing", std::nullopt},
        // An empty entry, anywhere in the list, is the current directory.
        {a + "::" + c, "tool", cwd / "tool"},
        {":" + c, "tool", cwd / "tool"},
        {c + ":", "linked", cwd / "linked"},
        {a + ":" + c, "", std::nullopt},
        // A name with a slash is not searched for.
        {c, (dir_ / "cwd" / "tool").string(), dir_ / "cwd" / "tool"},
        {c, (dir_ / "a" / "tool").string(), std::nullopt},
        {c, "./tool", fs::path("./tool")},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE("PATH=" + test_case.path + " name=" + test_case.name);
        const EnvGuard path("PATH", test_case.path);
        EXPECT_EQ(find_program_on_path(test_case.name), test_case.expected);
    }
    fs::current_path(previous_cwd);
}

TEST(FindProgramOnPathDefault, UsesTheSystemSearchPathWhenPathIsUnset) {
    const EnvGuard path("PATH", std::nullopt);
    const auto shell = find_program_on_path("sh");
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->is_absolute());
    EXPECT_EQ(shell->filename(), "sh");
}

}  // namespace
}  // namespace varnolt
