/*
 * Runs write_file_atomically and write_new_file against real files in temporary directories and
 * checks content, permission bits, links, failure texts and leftover entries. A failure is
 * compared as text: failure_of turns a thrown Error into one line, and run_in_child carries such a
 * line back when the write needs a file size limit or another user. Tree listings taken before and
 * after a write show whether a temporary file stayed behind. The parameterised tests repeat the
 * main promises for both kinds of temporary file. Where a directory must be read-only, its entries
 * are created first, then handed over, and the write bits go last.
 */
#include "core/config/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// At 27 bytes this is longer than the "{}\n" that often replaces it, so an old tail left in place
// would show, and it is well under the 100-byte limit of the failing writes.
const std::string OLD_CONTENT = "{\n  \"offset_seconds\": 58\n}\n";

// "Kind: message" of the Error that `action` throws, or a note that it threw none.
std::string failure_of(const std::function<void()>& action) {
    // Only Error becomes text. Another exception type passes through, which fails the test
    // directly or, inside run_in_child, comes back as a text in angle brackets that matches no
    // expected message.
    try {
        action();
    } catch (const Error& failure) {
        return std::string(error_kind_name(failure.kind())) + ": " + failure.what();
    }
    return "<no failure>";
}

// Runs `action` in a child process whose files cannot grow beyond `limit` bytes (writes past
// it fail with EFBIG), and returns what failure_of reports there.
std::string failure_with_file_size_limit(rlim_t limit, const std::function<void()>& action) {
    // The limit belongs to the whole process, so it is set in a child and ends with it. SIGXFSZ is
    // ignored first because its default action would kill the child before the write could return
    // EFBIG.
    return testing::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered. The limit counts the size of a file, not the bytes
        // of one call, so with a limit of 100 a 4096-byte write cannot complete however it is
        // split up.
        const rlimit size_limit{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) {
            return std::string("<setrlimit failed>");
        }
        return failure_of(action);
    });
}

// The entries of `dir` joined into one line, for comparing what a child process saw.
std::string tree_line(const fs::path& dir) {
    // list_tree sorts its result, so equal trees give equal lines. A single string is needed
    // because that is what run_in_child can return.
    std::string line;
    for (const auto& entry : list_tree(dir)) {
        line += (line.empty() ? "" : " ") + entry;
    }
    return line;
}

// The names in `dir` itself, sorted; a symbolic link counts as its own name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Does not descend into subdirectories, and the iteration order is unspecified, hence the
    // sort. Names that begin with a dot are included, so a leftover temporary file shows up.
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ino_t inode_of(const fs::path& path) {
    // stat follows symbolic links, so a link yields the inode of its target. When stat fails the
    // check is recorded and the zeroed struct makes the result 0; an ASSERT could not be used in a
    // function that returns a value.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffers inherited from the test program. Waiting matters: an unreaped zombie still answers
    // kill(pid, 0) as an existing process. The id stays unused until the kernel hands it to a new
    // process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Must run after the last write to the path, since a write sets the modification time again. An
// age of 0 means now.
void make_older(const fs::path& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The mask keeps the nine access bits plus set-user-ID, set-group-ID and sticky, so a comparison
// with 0640 also requires those three to be clear. Links are followed.
fs::perms permission_bits(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// The umask is shared by the whole process, so the destructor puts the earlier value back even
// when an ASSERT leaves the test early. umask returns the old mask while setting the new one,
// which is how previous_ is filled.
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
    // The whole tree is compared, so a temporary file left by either of the two writes would fail
    // here.
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomically, KeepsPermissionBitsAndHonoursTheUmaskForNewFiles) {
    TempDir dir;
    const UmaskGuard umask_guard(027);
    const fs::path created = dir / "new.json";
    write_file_atomically(created, OLD_CONTENT);
    // With 027 the umask takes away group write and every bit for others: 0666 & ~027 is 0640.
    EXPECT_EQ(permission_bits(created), static_cast<fs::perms>(0640));

    // 0644 and 0664 contain bits that the umask 027 would strip, so they survive only if the old
    // file's mode is carried over. 0400 has to come last: write_file opens the same path again on
    // each round, which an ordinary user could not do without the write bit. The trace shows the
    // mode in decimal, 0600 as 384.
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
    // In the chain, config.json leads to data/hop, whose text ../other/real.json counts from data
    // and so ends at other/real.json. Resolved from the top directory instead, it would point
    // outside the temporary directory. The dangling case expects the file to be created where the
    // link points, with the link kept.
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
            // An absolute target can be built only here, once the case's directory exists. The
            // final text is stored beside each link so that the later check can compare it
            // exactly.
            const std::string target = link.absolute ? (dir / link.target).string() : link.target;
            fs::create_symlink(target, dir / link.at);
            links.emplace_back(dir / link.at, target);
        }

        write_file_atomically(dir / "config.json", "{}\n");

        EXPECT_EQ(read_file(dir / c.real_file), "{}\n");
        for (const auto& [link, target] : links) {
            // symlink_status looks at the link itself. A write that renamed its temporary file
            // over config.json would leave a regular file here and fail.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
            EXPECT_EQ(fs::read_symlink(link).string(), target);
        }
        // Temporary names begin with a dot: "/." finds one in a subdirectory, the first character
        // finds one at the top.
        for (const auto& entry : list_tree(dir.path())) {
            EXPECT_EQ(entry.find("/."), std::string::npos) << "left behind: " << entry;
            EXPECT_NE(entry.front(), '.') << "left behind: " << entry;
        }
    }
}

TEST(WriteFileAtomically, SymbolicLinkLoopFails) {
    TempDir dir;
    // The link names itself, so resolving it never ends and the system reports ELOOP, whose text
    // closes the expected message.
    fs::create_symlink("config.json", dir / "config.json");
    EXPECT_EQ(
        failure_of([&] { write_file_atomically(dir / "config.json", "{}\n"); }),
        "file error: cannot write " + (dir / "config.json").string() + ": Too many levels of symbolic links");
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> prepare;
        std::string target;  // relative to the directory
        std::string reason;
        bool in_child_with_small_file_limit;
    };
    // The first case writes 4096 bytes under a limit of 100, so the failure comes partway through
    // the content, after a temporary file may already exist. The second puts a filled directory at
    // the target, and its inner file must survive. The third has no parent directory to create
    // anything in.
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
        // Taken after prepare, so it holds what the case set up and the later comparison reports
        // additions as well as losses.
        const auto before = list_tree(dir.path());
        const fs::path target = dir / c.target;
        const std::string contents(4096, 'x');
        const auto write = [&] { write_file_atomically(target, contents); };

        const std::string failure =
            c.in_child_with_small_file_limit ? failure_with_file_size_limit(100, write) : failure_of(write);

        EXPECT_EQ(failure, "file error: cannot write " + target.string() + ": " + c.reason);
        EXPECT_EQ(list_tree(dir.path()), before);
        // True for the first case only; in the others config.json is a directory or does not
        // exist.
        if (fs::is_regular_file(dir / "config.json")) {
            EXPECT_EQ(read_file(dir / "config.json"), OLD_CONTENT);
        }
    }
}

// Permissions do not restrict root, so these checks run as an unprivileged user.
TEST(WriteFileAtomically, FailsInAReadOnlyDirectoryAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        bool file_exists;
        std::string reason;
    };
    // A file that exists and is writable is rewritten in place instead (next test).
    const Case cases[] = {
        {"read-only settings file", true, "Permission denied"},
        {"no settings file", false, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir / "config.json";
        if (c.file_exists) {
            write_file(target, OLD_CONTENT);
            // 0444 closes the second way as well: with the directory read-only no new entry can be
            // made, and without its write bit the file cannot be rewritten in place.
            fs::permissions(target, static_cast<fs::perms>(0444));
        }
        const std::string tree_before = tree_line(dir.path());
        testing::give_to_unprivileged_user(dir.path());
        // Comes after the file is created and handed over, because an ordinary user can add
        // nothing once the directory is 0555. Read and search bits remain, so the child can still
        // list the tree.
        fs::permissions(dir.path(), static_cast<fs::perms>(0555));

        const std::string seen = testing::run_in_child(
            [&] {
                // The message and the tree as the child sees it travel back in one string,
                // separated by a line feed, and are compared together below.
                return failure_of([&] { write_file_atomically(target, "{}\n"); }) + "\n" +
                       tree_line(dir.path());
            },
            {.unprivileged = true});

        EXPECT_EQ(seen, "file error: cannot write " + target.string() + ": " + c.reason + "\n" + tree_before);
        if (c.file_exists) {
            EXPECT_EQ(read_file(target), OLD_CONTENT);
        }
    }
}

TEST(WriteFileAtomically, RewritesAWritableFileInPlaceInAReadOnlyDirectory) {
    struct Case {
        const char* name;
        std::string old_content;
        std::string new_content;
        bool through_link;  // config.json is a link to data/real.json in a read-only directory
    };
    // Going from 5000 bytes to 3 without truncation would leave 4997 old characters after the new
    // text. The linked case shrinks 303 bytes to 27, through a link whose own directory is
    // read-only too.
    const Case cases[] = {
        {"shorter content truncates the rest", std::string(5000, 'x'), "{}\n", false},
        {"longer content", "{}\n", OLD_CONTENT, false},
        {"the target of a symbolic link", std::string(300, ' ') + "{}\n", OLD_CONTENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path link = dir / "config.json";
        // Without a link both names are the same path and real's parent is the temporary directory
        // itself, so the two 0555 calls below then act on one directory.
        const fs::path real = c.through_link ? dir / "data" / "real.json" : link;
        fs::create_directories(real.parent_path());
        write_file(real, c.old_content);
        fs::permissions(real, static_cast<fs::perms>(0640));
        if (c.through_link) {
            fs::create_symlink("data/real.json", link);
        }
        // A rename would put a new inode at the path, while writing into the existing file keeps
        // the number. This is what tells a rewrite in place from a replacement.
        const ino_t inode = inode_of(real);
        const std::string tree_before = tree_line(dir.path());
        testing::give_to_unprivileged_user(dir.path());
        fs::permissions(real.parent_path(), static_cast<fs::perms>(0555));
        fs::permissions(dir.path(), static_cast<fs::perms>(0555));

        const std::string seen = testing::run_in_child(
            [&] { return failure_of([&] { write_file_atomically(link, c.new_content); }); },
            {.unprivileged = true});

        EXPECT_EQ(seen, "<no failure>");
        EXPECT_EQ(read_file(real), c.new_content);
        EXPECT_EQ(inode_of(real), inode) << "not rewritten in place";
        EXPECT_EQ(permission_bits(real), static_cast<fs::perms>(0640));
        EXPECT_EQ(tree_line(dir.path()), tree_before);
    }
}

// A FIFO would block every reader and writer, a device never ends: neither is replaced.
TEST(WriteFileAtomically, RefusesTargetsThatAreNotRegularFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> prepare;
        std::string link_target;  // what the failure says config.json links to, if anything
    };
    // ASSERT_EQ leaves only this lambda, not the test, so a failed mkfifo is recorded and the case
    // goes on.
    const auto make_fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); };
    const Case cases[] = {
        {"a FIFO", [&](const fs::path& dir) { make_fifo(dir / "config.json"); }, ""},
        {"a link to a FIFO",
         [&](const fs::path& dir) {
             make_fifo(dir / "pipe");
             fs::create_symlink("pipe", dir / "config.json");
         },
         "pipe"},
        {"a socket",
         [](const fs::path& dir) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (dir / "config.json").string();
             // sun_path is a fixed array. Strictly less leaves room for the terminating zero,
             // which the copy of size() + 1 bytes includes.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             // bind creates the directory entry. Closing the descriptor does not remove it, so the
             // socket file is still there for the write to meet.
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        const auto before = list_tree(dir.path());
        // Does not follow links, so for the linked FIFO the type is symlink. The check after the
        // write then proves that the link itself was not replaced.
        const fs::file_type type = fs::symlink_status(dir / "config.json").type();
        const fs::path target = dir / "config.json";
        // The message names the path that was asked for and, for a link, also the absolute path it
        // leads to.
        const std::string link_note =
            c.link_target.empty() ? "" : " (a link to " + (dir / c.link_target).string() + ")";

        EXPECT_EQ(failure_of([&] { write_file_atomically(target, "{}\n"); }),
                  "file error: cannot write " + target.string() + link_note + ": not a regular file");
        EXPECT_EQ(fs::symlink_status(target).type(), type);
        EXPECT_EQ(list_tree(dir.path()), before);
        // Here an occupied name is an ordinary false rather than an Error, whatever kind of entry
        // holds it.
        EXPECT_FALSE(write_new_file(target, "{}\n")) << "an existing entry counts";
    }
}

// Every writer runs with both kinds of temporary file, since a file system without
// O_TMPFILE takes the named path.
class BothTemporaryKinds : public ::testing::TestWithParam<TemporaryFile> {};

// The generator supplies the suffix of each test's name. GoogleTest accepts only letters, digits
// and underscores there and requires the names to differ.
INSTANTIATE_TEST_SUITE_P(Temporaries, BothTemporaryKinds,
                         ::testing::Values(TemporaryFile::unnamed_where_supported, TemporaryFile::named),
                         [](const ::testing::TestParamInfo<TemporaryFile>& kind) {
                             return kind.param == TemporaryFile::named ? std::string("Named")
                                                                       : std::string("UnnamedWhereSupported");
                         });

TEST_P(BothTemporaryKinds, ReplaceKeepsBitsAndLinksAndLeavesNothingBehind) {
    TempDir dir;
    const UmaskGuard umask_guard(027);
    fs::create_directories(dir / "data");
    fs::create_symlink("data/real.json", dir / "config.json");
    // The link dangles at first, so this write creates data/real.json and the umask decides its
    // mode.
    write_file_atomically(dir / "config.json", OLD_CONTENT, GetParam());
    EXPECT_EQ(read_file(dir / "data" / "real.json"), OLD_CONTENT);
    EXPECT_EQ(permission_bits(dir / "data" / "real.json"), static_cast<fs::perms>(0640));

    // 0604 lets others read, which the umask 027 forbids for new files, and gives the group
    // nothing. Finding it again after the second write shows that the mode came from the old file.
    fs::permissions(dir / "data" / "real.json", static_cast<fs::perms>(0604));
    write_file_atomically(dir / "config.json", "{}\n", GetParam());
    EXPECT_EQ(read_file(dir / "data" / "real.json"), "{}\n");
    EXPECT_EQ(permission_bits(dir / "data" / "real.json"), static_cast<fs::perms>(0604));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "config.json")));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "data"}));
    EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"real.json"});
}

TEST_P(BothTemporaryKinds, FailedWritesLeaveNoTemporary) {
    TempDir dir;
    write_file(dir / "config.json", OLD_CONTENT);
    const std::string contents(4096, 'x');
    EXPECT_EQ(failure_with_file_size_limit(
                  100, [&] { write_file_atomically(dir / "config.json", contents, GetParam()); }),
              "file error: cannot write " + (dir / "config.json").string() + ": File too large");
    // The result is dropped because the call is expected to throw. README.txt did not exist
    // before, so the listing below must still hold config.json alone.
    EXPECT_EQ(failure_with_file_size_limit(
                  100, [&] { (void)write_new_file(dir / "README.txt", contents, GetParam()); }),
              "file error: cannot write " + (dir / "README.txt").string() + ": File too large");
    EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_file(dir / "config.json"), OLD_CONTENT);
}

TEST_P(BothTemporaryKinds, WriteNewFileNeverReplacesAnEntry) {
    TempDir dir;
    EXPECT_TRUE(write_new_file(dir / "README.txt", "first\n", GetParam()));
    EXPECT_FALSE(write_new_file(dir / "README.txt", "second\n", GetParam()));
    EXPECT_EQ(read_file(dir / "README.txt"), "first\n");
    fs::create_symlink("nowhere.txt", dir / "dangling");
    EXPECT_FALSE(write_new_file(dir / "dangling", "text\n", GetParam()));
    // Capitals sort before small letters, so README.txt comes first. The absence of nowhere.txt
    // shows that the dangling link was not written through.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"README.txt", "dangling"}));
}

// Leftovers of interrupted writes: those of ended processes go at the next write, those of the
// old naming (no process id) once no save can still be using them.
TEST_P(BothTemporaryKinds, RemovesStaleTemporariesOfTheTargetOnly) {
    const std::string dead = std::to_string(ended_process_id());
    const std::string own = std::to_string(::getpid());
    // removed is the state expected after both writers have run; the README.txt entries go with
    // the first, the config.json ones with the second. age is counted back from the moment the
    // entry is made.
    struct Entry {
        std::string name;
        std::chrono::seconds age;
        bool removed;
        bool directory = false;
    };
    // A matching name is a dot, the target's name, optionally a process id, and six characters. An
    // ended process's file goes at age 0, while that of this process or of process 1 stays when
    // fresh. After two hours process 1's file goes although it still runs, so a live id does not
    // protect a file forever. Without an id, 5 seconds is kept and 120 removed. The near misses,
    // such as five characters, an added .bak, an x after the id or no leading dot, stay, as does a
    // directory.
    const std::vector<Entry> entries = {
        {".config.json." + dead + ".Ab12Cd", std::chrono::seconds(0), true},
        {".config.json." + own + ".Ab12Cd", std::chrono::seconds(0), false},
        {".config.json.1.Ab12Cd", std::chrono::seconds(0), false},
        {".config.json.1.Ef34Gh", std::chrono::hours(2), true},
        {".config.json.Ab12Cd", std::chrono::seconds(5), false},
        {".config.json.Ef34Gh", std::chrono::seconds(120), true},
        {".config.json.Ab12C", std::chrono::seconds(120), false},
        {".config.json." + dead + ".Ab12Cd.bak", std::chrono::seconds(0), false},
        {".config.json." + dead + "x.Ab12Cd", std::chrono::seconds(0), false},
        {".config.json.Ij56Kl", std::chrono::seconds(120), false, true},
        {"config.json." + dead + ".Ab12Cd", std::chrono::seconds(0), false},
        {".other.json." + dead + ".Ab12Cd", std::chrono::seconds(0), false},
        {".README.txt." + dead + ".Mn78Op", std::chrono::seconds(0), true},
        {".README.txt.Qr90St", std::chrono::seconds(120), true},
    };
    // With README.txt present write_new_file declines to write, yet the same leftovers must go:
    // the clean-up does not depend on the outcome.
    for (const bool readme_exists : {false, true}) {
        SCOPED_TRACE(readme_exists ? "README.txt exists" : "no README.txt");
        TempDir dir;
        for (const auto& entry : entries) {
            if (entry.directory) {
                fs::create_directory(dir / entry.name);
            } else {
                write_file(dir / entry.name, "partial");
            }
            make_older(dir / entry.name, entry.age);
        }
        if (readme_exists) {
            write_file(dir / "README.txt", "mine\n");
        }
        // Each writer cleans up after its own target's temporaries only.
        EXPECT_EQ(write_new_file(dir / "README.txt", "text\n", GetParam()), !readme_exists);
        for (const auto& entry : entries) {
            // After the first write the config.json leftovers must still exist, even those marked
            // removed, since their own writer has not run yet.
            const bool gone = entry.removed && entry.name.starts_with(".README.txt.");
            EXPECT_EQ(fs::exists(fs::symlink_status(dir / entry.name)), !gone) << entry.name;
        }
        write_file_atomically(dir / "config.json", "{}\n", GetParam());
        for (const auto& entry : entries) {
            // Now both targets have been written, so the removed column applies to the full table.
            EXPECT_EQ(fs::exists(fs::symlink_status(dir / entry.name)), !entry.removed) << entry.name;
        }
    }
}

// A live process of another user answers kill(pid, 0) with EPERM: its temporary is in use
// and stays. Only an unprivileged writer sees that answer, so the write runs in a child
// dropped to another user, against this (root) process's temporary.
TEST(WriteFileAtomically, KeepsTheTemporaryOfAnotherUsersLiveProcess) {
    if (::geteuid() != 0 || !testing::unprivileged_user()) {
        GTEST_SKIP() << "needs root, to write as another user beside a live process of root's";
    }
    TempDir dir;
    // This process waits in run_in_child while the write runs, so its id is sure to be live and to
    // belong to root at that moment.
    const std::string live_root_process = std::to_string(::getpid());
    const std::string leftover = ".config.json." + live_root_process + ".Ab12Cd";
    const std::string ended = ".config.json." + std::to_string(ended_process_id()) + ".Ef34Gh";
    write_file(dir / leftover, "partial");
    write_file(dir / ended, "partial");
    // The child then owns the directory and both files and could delete either one. The surviving
    // file is therefore left by the writer's decision, not by a lack of permission.
    testing::give_to_unprivileged_user(dir.path());

    const fs::path target = dir / "config.json";
    EXPECT_EQ(testing::run_in_child(
                  [&target] {
                      // The check below would not hold as root: kill(pid, 0) would succeed.
                      if (::kill(1, 0) == 0 || errno != EPERM) {
                          // This text differs from the expected "<no failure>", so the test fails
                          // instead of passing without having met EPERM.
                          return std::string("the child still signals root's processes");
                      }
                      return failure_of([&target] { write_file_atomically(target, "{}\n"); });
                  },
                  {.unprivileged = true}),
              "<no failure>");
    // The file of the ended process is gone and the live one's remains, which shows that the
    // clean-up did run.
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{leftover, "config.json"}));
}

TEST(WriteNewFile, WritesOnlyWhenNothingIsThere) {
    TempDir dir;
    const fs::path path = dir / "README.txt";
    EXPECT_TRUE(write_new_file(path, "first\n"));
    EXPECT_EQ(read_file(path), "first\n");
    EXPECT_FALSE(write_new_file(path, "second\n"));
    EXPECT_EQ(read_file(path), "first\n");

    fs::create_directory(dir / "as-directory");
    // A directory in the way also gives false, whereas write_file_atomically reports one as an
    // Error.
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
    // 1000 bytes against a limit of 10 makes the write fail partway, and the name must not appear
    // with partial content.
    EXPECT_EQ(failure_with_file_size_limit(10, [&] { (void)write_new_file(path, std::string(1000, 'x')); }),
              "file error: cannot write " + path.string() + ": File too large");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

    // A parent directory that does not exist is an Error, not false: false is the answer when the
    // name is already taken.
    EXPECT_EQ(failure_of([&] { (void)write_new_file(dir / "absent" / "README.txt", "text\n"); }),
              "file error: cannot write " + (dir / "absent" / "README.txt").string() +
                  ": No such file or directory");
}

}  // namespace
}  // namespace varnolt
