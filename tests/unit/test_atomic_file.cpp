#include "core/config/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;
using testing::list_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string OLD_CONTENT = "{\n  \"offset_seconds\": 58\n}\n";

// "Kind: message" of the Error that `action` throws, or a note that it threw none.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& failure) {
        return failure.kind() + ": " + failure.what();
    }
    return "<no failure>";
}

// Runs `action` in a child process whose files cannot grow beyond `limit` bytes (writes past
// it fail with EFBIG), and returns what failure_of reports there.
std::string failure_with_file_size_limit(rlim_t limit, const std::function<void()>& action) {
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size_limit{limit, limit};
        std::string report = "<setrlimit failed>";
        if (::setrlimit(RLIMIT_FSIZE, &size_limit) == 0) {
            report = failure_of(action);
        }
        const auto written = ::write(channel[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return report;
}

fs::perms permission_bits(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t previous_;
};

TEST(WriteFileAtomically, CreatesThenReplacesTheWholeContent) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    write_file_atomically(target, OLD_CONTENT);
    EXPECT_EQ(read_file(target), OLD_CONTENT);

    write_file_atomically(target, "{}\n");
    EXPECT_EQ(read_file(target), "{}\n");
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomically, KeepsPermissionBitsAndHonoursTheUmaskForNewFiles) {
    TempDir dir;
    const UmaskGuard umask_guard(027);
    const fs::path created = dir / "new.json";
    write_file_atomically(created, OLD_CONTENT);
    EXPECT_EQ(permission_bits(created), static_cast<fs::perms>(0640));

    for (const auto mode : {0600, 0644, 0664, 0400}) {
        SCOPED_TRACE(mode);
        const fs::path target = dir / "config.json";
        write_file(target, OLD_CONTENT);
        fs::permissions(target, static_cast<fs::perms>(mode));
        write_file_atomically(target, "{}\n");
        EXPECT_EQ(permission_bits(target), static_cast<fs::perms>(mode));
        EXPECT_EQ(read_file(target), "{}\n");
    }
}

TEST(WriteFileAtomically, ReplacesTheTargetOfASymbolicLinkChain) {
    struct Link {
        std::string at;      // relative to the case's directory
        std::string target;  // the link's text; made absolute within the directory if asked
        bool absolute = false;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        std::string real_file;  // relative to the case's directory
        bool real_file_exists;
    };
    const Case cases[] = {
        {"absolute link", {{"config.json", "data/real.json", true}}, "data/real.json", true},
        {"relative link into a subdirectory", {{"config.json", "data/real.json"}}, "data/real.json", true},
        {"relative chain, each hop from its own directory",
         {{"config.json", "data/hop"}, {"data/hop", "../other/real.json"}},
         "other/real.json",
         true},
        {"dangling link", {{"config.json", "data/missing.json"}}, "data/missing.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "other");
        if (c.real_file_exists) {
            write_file(dir / c.real_file, OLD_CONTENT);
        }
        std::vector<std::pair<fs::path, std::string>> links;
        for (const auto& link : c.links) {
            const std::string target = link.absolute ? (dir / link.target).string() : link.target;
            fs::create_symlink(target, dir / link.at);
            links.emplace_back(dir / link.at, target);
        }

        write_file_atomically(dir / "config.json", "{}\n");

        EXPECT_EQ(read_file(dir / c.real_file), "{}\n");
        for (const auto& [link, target] : links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
            EXPECT_EQ(fs::read_symlink(link).string(), target);
        }
        for (const auto& entry : list_tree(dir.path())) {
            EXPECT_EQ(entry.find("/."), std::string::npos) << "left behind: " << entry;
            EXPECT_NE(entry.front(), '.') << "left behind: " << entry;
        }
    }
}

TEST(WriteFileAtomically, SymbolicLinkLoopFails) {
    TempDir dir;
    fs::create_symlink("config.json", dir / "config.json");
    EXPECT_EQ(
        failure_of([&] { write_file_atomically(dir / "config.json", "{}\n"); }),
        "FileError: cannot write " + (dir / "config.json").string() + ": Too many levels of symbolic links");
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> prepare;
        std::string target;  // relative to the directory
        std::string reason;
        bool in_child_with_small_file_limit;
    };
    const Case cases[] = {
        {"disk full while writing", [](const fs::path& dir) { write_file(dir / "config.json", OLD_CONTENT); },
         "config.json", "File too large", true},
        {"a directory in the target's place",
         [](const fs::path& dir) {
             fs::create_directory(dir / "config.json");
             write_file(dir / "config.json" / "inner", OLD_CONTENT);
         },
         "config.json", "Is a directory", false},
        {"missing directory", [](const fs::path&) {}, "absent/config.json", "No such file or directory",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        const auto before = list_tree(dir.path());
        const fs::path target = dir / c.target;
        const std::string contents(4096, 'x');
        const auto write = [&] { write_file_atomically(target, contents); };

        const std::string failure =
            c.in_child_with_small_file_limit ? failure_with_file_size_limit(100, write) : failure_of(write);

        EXPECT_EQ(failure, "FileError: cannot write " + target.string() + ": " + c.reason);
        EXPECT_EQ(list_tree(dir.path()), before);
        if (fs::is_regular_file(dir / "config.json")) {
            EXPECT_EQ(read_file(dir / "config.json"), OLD_CONTENT);
        }
    }
}

TEST(WriteFileAtomically, FailsInAReadOnlyDirectoryAndKeepsTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not restrict root";
    }
    TempDir dir;
    const fs::path target = dir / "config.json";
    write_file(target, OLD_CONTENT);
    fs::permissions(dir.path(), static_cast<fs::perms>(0555));
    EXPECT_EQ(failure_of([&] { write_file_atomically(target, "{}\n"); }),
              "FileError: cannot write " + target.string() + ": Permission denied");
    EXPECT_EQ(read_file(target), OLD_CONTENT);
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteNewFile, WritesOnlyWhenNothingIsThere) {
    TempDir dir;
    const fs::path path = dir / "README.txt";
    EXPECT_TRUE(write_new_file(path, "first\n"));
    EXPECT_EQ(read_file(path), "first\n");
    EXPECT_FALSE(write_new_file(path, "second\n"));
    EXPECT_EQ(read_file(path), "first\n");

    fs::create_directory(dir / "as-directory");
    EXPECT_FALSE(write_new_file(dir / "as-directory", "text\n"));
    EXPECT_TRUE(fs::is_directory(dir / "as-directory"));

    // A dangling link is an entry too; its target is not created.
    fs::create_symlink("nowhere.txt", dir / "dangling");
    EXPECT_FALSE(write_new_file(dir / "dangling", "text\n"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
}

TEST(WriteNewFile, FailedWriteLeavesNoPartialFile) {
    TempDir dir;
    const fs::path path = dir / "README.txt";
    EXPECT_EQ(failure_with_file_size_limit(10, [&] { (void)write_new_file(path, std::string(1000, 'x')); }),
              "FileError: cannot write " + path.string() + ": File too large");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

    EXPECT_EQ(failure_of([&] { (void)write_new_file(dir / "absent" / "README.txt", "text\n"); }),
              "FileError: cannot write " + (dir / "absent" / "README.txt").string() +
                  ": No such file or directory");
}

}  // namespace
}  // namespace varnolt
