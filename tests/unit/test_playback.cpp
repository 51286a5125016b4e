#include "core/audio/playback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/audio/ring_file.h"
#include "core/audio/ring_length.h"
#include "core/error.h"
#include "core/process/spawn.h"
#include "support/test_support.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::lines_of;
using testing::process_alive;
using testing::ProcessOptions;
using testing::quoted_for_sh;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

constexpr const char* NO_PLAYER_MESSAGE = "no supported audio player found (ffplay, paplay, aplay, afplay)";
const std::vector<std::string> FFPLAY_OPTIONS{"-nodisp", "-autoexit", "-loglevel", "error"};

// Ring file contents. aplay only gets a file whose header names a format it decodes.
const std::string ID3_MP3("ID3\x04\x00\x00\x00\x00\x00\x00\xff\xfb\x90\x64", 14);
const std::string BARE_MP3("\xff\xfb\x90\x64\x00\x00\x00\x00\x00\x00\x00\x00", 12);
const std::string WAV_RING("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00", 20);

// The header of a mono PCM WAVE file holding `data_bytes` of samples.
std::string wave_header(std::uint32_t sample_rate, std::uint16_t bits, std::uint32_t data_bytes) {
    const auto little = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) {
            text += static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return text;
    };
    const std::uint32_t block = bits / 8;
    return "RIFF" + little(36 + data_bytes, 4) + "WAVEfmt " + little(16, 4) + little(1, 2) + little(1, 2) +
           little(sample_rate, 4) + little(sample_rate * block, 4) + little(block, 2) + little(bits, 2) +
           "data" + little(data_bytes, 4);
}

// The verbose line for one table row.
std::string playing_with(const std::string& player, const std::string& ring) {
    std::string line = "playing with: " + player;
    if (player == "ffplay") {
        for (const auto& option : FFPLAY_OPTIONS) {
            line += " " + option;
        }
    }
    return line + " " + ring + "\n";
}

// Changes the working directory for the guard's lifetime.
class WorkingDirGuard {
public:
    explicit WorkingDirGuard(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirGuard() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    WorkingDirGuard(const WorkingDirGuard&) = delete;
    WorkingDirGuard& operator=(const WorkingDirGuard&) = delete;

private:
    fs::path previous_;
};

// Live (not zombie) child processes of this process whose command name is `name`.
std::vector<int> running_children_named(const std::string& name) {
    std::vector<int> pids;
    for (const auto& child : testing::child_processes()) {
        if (child.name == name && child.state != 'Z') {
            pids.push_back(child.pid);
        }
    }
    return pids;
}

// Waits until `path` holds at least `count` complete lines (a writer may be half-way).
std::vector<std::string> wait_for_lines(const fs::path& path, std::size_t count,
                                        double timeout_seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (true) {
        std::string text;
        std::error_code ignored;
        if (fs::exists(path, ignored)) {
            text = read_file(path);
        }
        auto lines = lines_of(text);
        if (!text.empty() && text.back() != '\n') {
            lines.pop_back();
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) {
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A controlled world: PATH holds only fake players, the configuration lives in a fresh
// directory. Each fake records its arguments and then its pid into files of its own.
class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        // Looked up before PATH is narrowed; the fakes call it by absolute path.
        const auto sleep_found = find_program_on_path("sleep");
        ASSERT_TRUE(sleep_found);
        sleep_program_ = *sleep_found;
        fs::create_directory(bin_dir());
        path_guard_.emplace("PATH", bin_dir().string());
        set_config_home(root_ / "config");
    }

    void TearDown() override {
        for (const int pid : started_) {
            if (process_alive(pid)) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    [[nodiscard]] fs::path bin_dir() const { return root_ / "bin"; }
    [[nodiscard]] fs::path args_file(const std::string& player) const { return root_ / ("args-" + player); }
    [[nodiscard]] fs::path pid_file(const std::string& player) const { return root_ / ("pid-" + player); }

    void set_config_home(const fs::path& home) {
        config_guard_.reset();
        config_guard_.emplace("XDG_CONFIG_HOME", home.string());
        fs::create_directories(home / "varnolt");
        override_ring_ = home / "varnolt" / "ring.mp3";
    }

    // `then` runs after the recording, e.g. "exec sleep 5" to keep the player running.
    void install_fake(const std::string& player, const std::string& then = "") {
        write_script(bin_dir() / player, "for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > " +
                                             quoted_for_sh(args_file(player)) + "\n" +
                                             "printf '%s\\n' $$ >> " + quoted_for_sh(pid_file(player)) +
                                             "\n" + then);
    }

    void install_sleeping_fake(const std::string& player) {
        install_fake(player, "exec " + quoted_for_sh(sleep_program_) + " 5\n");
    }

    // A player that is found on PATH but cannot start: its interpreter does not exist.
    void install_unstartable(const std::string& player) {
        write_file(bin_dir() / player, "#!/nonexistent/sh\n");
        fs::permissions(bin_dir() / player, fs::perms::owner_all);
    }

    void reset_players() {
        fs::remove_all(bin_dir());
        fs::create_directory(bin_dir());
        for (const char* player : {"ffplay", "paplay", "aplay", "afplay"}) {
            fs::remove(args_file(player));
            fs::remove(pid_file(player));
        }
    }

    // The arguments the player received, once it has recorded them all.
    std::vector<std::string> received_by(const std::string& player) {
        const auto pids = wait_for_lines(pid_file(player), 1);
        if (pids.empty()) {
            ADD_FAILURE() << player << " was not started";
            return {};
        }
        for (const auto& pid : pids) {
            started_.push_back(std::stoi(pid));
        }
        return lines_of(read_file(args_file(player)));
    }

    void install_override_ring(const std::string& contents = "ID3") { write_file(override_ring_, contents); }

    TempDir root_;
    fs::path sleep_program_;
    fs::path override_ring_;
    std::vector<int> started_;
    std::optional<EnvGuard> path_guard_;
    std::optional<EnvGuard> config_guard_;
};

TEST_F(Playback, StartsOnlyTheFirstInstalledPlayerOfTheTable) {
    struct Case {
        std::vector<std::string> installed;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"ffplay", "afplay"}, "ffplay"},
        {{"aplay"}, "aplay"},
        {{"afplay", "aplay", "paplay"}, "paplay"},
        {{"afplay"}, "afplay"},
    };
    install_override_ring(WAV_RING);  // a format every player of the table takes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove_all(bin_dir());
        fs::create_directory(bin_dir());
        for (const auto& player : c.installed) {
            fs::remove(args_file(player));
            fs::remove(pid_file(player));
            install_fake(player);
        }

        play_ring(false, std::cout);

        std::vector<std::string> expected_args;
        if (c.expected == "ffplay") {
            expected_args = FFPLAY_OPTIONS;
        }
        expected_args.push_back(override_ring_.string());
        EXPECT_EQ(received_by(c.expected), expected_args);
        for (const auto& player : c.installed) {
            if (player != c.expected) {
                EXPECT_FALSE(fs::exists(pid_file(player))) << player << " was started too";
            }
        }
    }
}

TEST_F(Playback, VerboseLineShowsTheTableRowAndTheRingPathUnquoted) {
    // The configuration directory, and so the override ring's path, has blanks and quotes.
    set_config_home(root_ / R"(my "config" it's here)");
    install_override_ring(WAV_RING);
    install_fake("ffplay");
    install_fake("aplay");

    std::ostringstream out;
    play_ring(true, out);
    std::vector<std::string> expected_args = FFPLAY_OPTIONS;
    expected_args.push_back(override_ring_.string());
    EXPECT_EQ(received_by("ffplay"), expected_args);
    EXPECT_EQ(out.str(),
              "playing with: ffplay -nodisp -autoexit -loglevel error " + override_ring_.string() + "\n");

    fs::remove(bin_dir() / "ffplay");
    std::ostringstream quiet;
    play_ring(false, quiet);
    EXPECT_EQ(received_by("aplay"), std::vector<std::string>{override_ring_.string()});
    EXPECT_EQ(quiet.str(), "");
}

TEST_F(Playback, PrefersAnyEntryAtTheOverridePathOverTheBundledRing) {
    install_fake("paplay");
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool override_wins;
    };
    const std::vector<Case> cases{
        {"no override", [](const fs::path&) {}, false},
        {"file", [](const fs::path& p) { write_file(p, "ID3"); }, true},
        {"empty file", [](const fs::path& p) { write_file(p, ""); }, true},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, true},
        {"link to a file",
         [this](const fs::path& p) {
             write_file(root_ / "elsewhere.mp3", "ID3");
             fs::create_symlink(root_ / "elsewhere.mp3", p);
         },
         true},
        // A link to nothing holds no ring: the bundled one sounds instead.
        {"dangling link", [this](const fs::path& p) { fs::create_symlink(root_ / "gone.mp3", p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(override_ring_);
        fs::remove(root_ / "elsewhere.mp3");
        fs::remove(pid_file("paplay"));
        c.make(override_ring_);

        const fs::path expected = c.override_wins ? override_ring_ : bundled_ring_path();
        EXPECT_EQ(resolve_ring_path(), expected);
        play_ring(false, std::cout);
        EXPECT_EQ(received_by("paplay"), std::vector<std::string>{expected.string()});
    }
}

TEST_F(Playback, ReportsARingThatIsThereButNoPlayer) {
    install_override_ring();
    fs::create_directory(bin_dir() / "ffplay");      // a directory is no program
    write_file(bin_dir() / "aplay", "#!/bin/sh\n");  // nor is a file without execute permission
    std::ostringstream out;
    try {
        play_ring(true, out);
        FAIL() << "no exception";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.kind(), ErrorKind::playback);
        EXPECT_STREQ(failure.what(), NO_PLAYER_MESSAGE);
    }
    EXPECT_EQ(out.str(), "");
}

// A found player that cannot start hands over to the next one found; the verbose line
// comes before each try, and only when every found player fails does the last failure
// reach the caller.
TEST_F(Playback, APlayerThatCannotStartHandsOverToTheNextOne) {
    struct Case {
        std::string name;
        std::vector<std::string> unstartable;
        std::vector<std::string> working;
        std::vector<std::string> tried;  // in order; the last one starts unless `failure`
        std::string failure;
    };
    const std::vector<Case> cases{
        {"ffplay broken", {"ffplay"}, {"paplay", "afplay"}, {"ffplay", "paplay"}, ""},
        {"ffplay and paplay broken", {"ffplay", "paplay"}, {"afplay"}, {"ffplay", "paplay", "afplay"}, ""},
        {"every found player broken",
         {"ffplay", "afplay"},
         {},
         {"ffplay", "afplay"},
         "cannot start afplay: No such file or directory"},
        {"only one, broken", {"paplay"}, {}, {"paplay"}, "cannot start paplay: No such file or directory"},
    };
    install_override_ring();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_players();
        for (const auto& player : c.unstartable) {
            install_unstartable(player);
        }
        for (const auto& player : c.working) {
            install_fake(player);
        }

        std::ostringstream out;
        if (c.failure.empty()) {
            play_ring(true, out);
            const std::string& started = c.tried.back();
            std::vector<std::string> expected_args;
            if (started == "ffplay") {
                expected_args = FFPLAY_OPTIONS;
            }
            expected_args.push_back(override_ring_.string());
            EXPECT_EQ(received_by(started), expected_args);
            for (const auto& player : c.working) {
                if (player != started) {
                    EXPECT_FALSE(fs::exists(pid_file(player))) << player << " was started too";
                }
            }
        } else {
            try {
                play_ring(true, out);
                ADD_FAILURE() << "no exception";
            } catch (const std::system_error& failure) {
                EXPECT_EQ(std::string(failure.what()), c.failure);
            }
        }
        std::string expected_out;
        for (const auto& player : c.tried) {
            expected_out += playing_with(player, override_ring_.string());
        }
        EXPECT_EQ(out.str(), expected_out);
    }
}

// aplay decodes only WAVE, Sun .snd and VOC and plays anything else as raw samples, so the
// search passes it over for any other ring, and goes on to afplay.
TEST_F(Playback, AplayIsOfferedOnlyFormatsItDecodes) {
    struct Case {
        std::string name;
        std::optional<std::string> override_contents;  // nothing: the bundled MP3 ring
        bool aplay_plays;
    };
    const std::vector<Case> cases{
        {"bundled default ring", std::nullopt, false},
        {"MP3 with an ID3 tag", ID3_MP3, false},
        {"MP3 without a tag", BARE_MP3, false},
        {"empty file", "", false},
        {"RIFF that is not WAVE",
         std::string("RIFF\x24\x00\x00\x00"
                     "AVI LIST",
                     16),
         false},
        {"WAVE header cut short", "RIFF\x24\x00", false},
        {"WAV", WAV_RING, true},
        {"Sun .snd", std::string(".snd\x00\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00\x03", 16), true},
        {"Creative Voice File", std::string("Creative Voice File\x1a\x1a\x00\x0a\x01", 24), true},
        {"Creative Voice magic cut short", "Creative Voice Fi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_players();
        install_fake("aplay");
        install_fake("afplay");
        fs::remove(override_ring_);
        if (c.override_contents) {
            install_override_ring(*c.override_contents);
        }
        const fs::path ring = c.override_contents ? override_ring_ : bundled_ring_path();

        std::ostringstream out;
        play_ring(true, out);
        const std::string expected = c.aplay_plays ? "aplay" : "afplay";
        EXPECT_EQ(received_by(expected), std::vector<std::string>{ring.string()});
        EXPECT_EQ(out.str(), playing_with(expected, ring.string()));
        if (!c.aplay_plays) {
            EXPECT_FALSE(fs::exists(pid_file("aplay"))) << "aplay was given " << c.name;
        }
    }
}

TEST_F(Playback, AnMp3WithOnlyAplayInstalledIsReportedAsNoPlayer) {
    install_fake("aplay");
    for (const bool with_override : {false, true}) {
        SCOPED_TRACE(with_override ? "override MP3" : "bundled MP3");
        if (with_override) {
            install_override_ring(ID3_MP3);
        }
        std::ostringstream out;
        try {
            play_ring(true, out);
            ADD_FAILURE() << "no exception";
        } catch (const Error& failure) {
            EXPECT_EQ(failure.kind(), ErrorKind::playback);
            EXPECT_STREQ(failure.what(), NO_PLAYER_MESSAGE);
        }
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(fs::exists(pid_file("aplay")));
    }
}

// A FIFO at the ring path is neither waited on nor read: with no writer, opening it for
// reading would block; with one, reading would take the writer's bytes (here a WAV header,
// which would send the ring to aplay).
TEST_F(Playback, AFifoAtTheRingPathIsNeitherWaitedOnNorRead) {
    ASSERT_EQ(::mkfifo(override_ring_.c_str(), 0600), 0) << std::strerror(errno);
    install_fake("aplay");
    install_fake("afplay");

    // No writer. Should the call block anyway, a writer is opened to release it, so the
    // test ends with a failure instead of hanging.
    auto call = std::async(std::launch::async, [] { play_ring(false, std::cout); });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "play_ring blocked on the FIFO";
        const int writer = ::open(override_ring_.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    call.get();
    EXPECT_EQ(received_by("afplay"), std::vector<std::string>{override_ring_.string()});
    EXPECT_FALSE(fs::exists(pid_file("aplay")));

    // A writer holds a WAV header in the FIFO; it must still be there afterwards.
    fs::remove(args_file("afplay"));
    fs::remove(pid_file("afplay"));
    const int fifo = ::open(override_ring_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fifo, WAV_RING.data(), WAV_RING.size()), static_cast<ssize_t>(WAV_RING.size()));
    play_ring(false, std::cout);
    EXPECT_EQ(received_by("afplay"), std::vector<std::string>{override_ring_.string()});
    EXPECT_FALSE(fs::exists(pid_file("aplay")));
    std::string left(WAV_RING.size() + 1, '\0');
    const ssize_t got = ::read(fifo, left.data(), left.size());
    ::close(fifo);
    ASSERT_GE(got, 0) << std::strerror(errno);
    left.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(left, WAV_RING) << "the FIFO was read";
}

// A relative XDG_CONFIG_HOME gives a relative ring path. The player gets it with "./" in
// front, so "-x/..." is no option and "pipe:..." no ffmpeg protocol; the ring lookup itself
// still names the path as it is.
TEST_F(Playback, ARelativeRingPathReachesThePlayerAsAPath) {
    const WorkingDirGuard in_root(root_.path());
    struct Case {
        std::string config_home;
        std::string player;
        std::string expected_argument;
    };
    const std::vector<Case> cases{
        {"-x", "ffplay", "./-x/varnolt/ring.mp3"},
        {"-x", "paplay", "./-x/varnolt/ring.mp3"},
        {"pipe:cfg", "ffplay", "./pipe:cfg/varnolt/ring.mp3"},
        {"cfg dir", "afplay", "./cfg dir/varnolt/ring.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config_home + " " + c.player);
        reset_players();
        install_fake(c.player);
        set_config_home(c.config_home);
        install_override_ring();
        EXPECT_EQ(resolve_ring_path(), fs::path(c.config_home) / "varnolt" / "ring.mp3");

        std::ostringstream out;
        play_ring(true, out);
        std::vector<std::string> expected_args;
        if (c.player == "ffplay") {
            expected_args = FFPLAY_OPTIONS;
        }
        expected_args.push_back(c.expected_argument);
        EXPECT_EQ(received_by(c.player), expected_args);
        EXPECT_EQ(out.str(), playing_with(c.player, c.expected_argument));
    }
}

TEST_F(Playback, ReturnsWhileThePlayerPlaysAndEachCallStartsItsOwn) {
    install_override_ring();
    install_sleeping_fake("ffplay");

    play_ring(false, std::cout);
    play_ring(false, std::cout);

    const auto pids = wait_for_lines(pid_file("ffplay"), 2);
    ASSERT_EQ(pids.size(), 2U);
    for (const auto& pid : pids) {
        started_.push_back(std::stoi(pid));
    }
    EXPECT_NE(pids[0], pids[1]);
    // Both players sleep for seconds, so both are still running now that play_ring returned.
    EXPECT_TRUE(process_alive(started_[0]));
    EXPECT_TRUE(process_alive(started_[1]));
}

// What a RingWatch heard, from the thread that collects players.
class HeardWatch {
public:
    RingWatch watch() {
        return {[state = state_](const std::string& line) { state->add_line(line); },
                [state = state_](const std::string& message) { state->fail(message); },
                [state = state_] { state->end(); }};
    }
    // How many failures had been heard when the ring was heard to end, once it has within
    // `timeout`; nothing otherwise.
    std::optional<int> failures_at_end(std::chrono::milliseconds timeout) { return state_->at_end(timeout); }
    int ends() { return state_->ends(); }
    // The failure, once heard within `timeout`; nothing otherwise.
    std::optional<std::string> failure(std::chrono::milliseconds timeout) { return state_->failure(timeout); }
    std::vector<std::string> lines() { return state_->lines(); }
    int failures() { return state_->failures(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> heard_lines;
        std::vector<std::string> heard_failures;
        std::vector<int> failures_at_ends;

        void end() {
            const std::lock_guard lock(mutex);
            failures_at_ends.push_back(static_cast<int>(heard_failures.size()));
            changed.notify_all();
        }
        std::optional<int> at_end(std::chrono::milliseconds timeout) {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, timeout, [this] { return !failures_at_ends.empty(); })) {
                return std::nullopt;
            }
            return failures_at_ends.front();
        }
        int ends() {
            const std::lock_guard lock(mutex);
            return static_cast<int>(failures_at_ends.size());
        }
        void add_line(const std::string& line) {
            const std::lock_guard lock(mutex);
            heard_lines.push_back(line);
        }
        void fail(const std::string& message) {
            const std::lock_guard lock(mutex);
            heard_failures.push_back(message);
            changed.notify_all();
        }
        std::optional<std::string> failure(std::chrono::milliseconds timeout) {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, timeout, [this] { return !heard_failures.empty(); })) {
                return std::nullopt;
            }
            return heard_failures.front();
        }
        std::vector<std::string> lines() {
            const std::lock_guard lock(mutex);
            return heard_lines;
        }
        int failures() {
            const std::lock_guard lock(mutex);
            return static_cast<int>(heard_failures.size());
        }
    };
    // Shared: the collecting thread may call after the test has moved on.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A player that starts but cannot play (ffplay with no sound device prints "audio open
// failed" and exits 1) hands over to the next installed one, from the collecting thread;
// when none plays, the watch hears the last one's failure. Either way it hears the ring end once.
TEST_F(Playback, APlayerThatEndsWithAFailureHandsOverToTheNextOne) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> installed;  // player, what it does after recording
        std::vector<std::string> unstartable;
        std::vector<std::string> started;  // in order
        std::string failure;               // empty: the last one started plays
    };
    const std::vector<Case> cases{
        {"ffplay fails at once, paplay plays",
         {{"ffplay", "exit 1"}, {"paplay", ""}},
         {},
         {"ffplay", "paplay"},
         ""},
        {"every player fails",
         {{"ffplay", "exit 1"}, {"paplay", "exit 2"}, {"afplay", "exit 1"}},
         {},
         {"ffplay", "paplay", "afplay"},
         "afplay ended with status 1"},
        {"the next one cannot start",
         {{"ffplay", "exit 1"}},
         {"paplay"},
         {"ffplay"},
         "cannot start paplay: No such file or directory"},
        {"a player stopped by a signal played",
         {{"ffplay", "kill -TERM $$"}, {"paplay", ""}},
         {},
         {"ffplay"},
         ""},
    };
    install_override_ring();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_players();
        for (const auto& [player, then] : c.installed) {
            install_fake(player, then);
        }
        for (const auto& player : c.unstartable) {
            install_unstartable(player);
        }

        HeardWatch heard;
        std::ostringstream out;
        play_ring(true, out, heard.watch());
        EXPECT_EQ(out.str(), playing_with(c.started.front(), override_ring_.string()));
        for (const auto& player : c.started) {
            EXPECT_FALSE(received_by(player).empty()) << player;
        }
        if (c.failure.empty()) {
            // Long enough for the collecting thread to have heard the last one end.
            EXPECT_EQ(heard.failure(std::chrono::milliseconds(500)), std::nullopt);
        } else {
            EXPECT_EQ(heard.failure(std::chrono::seconds(10)), c.failure);
        }
        // The ring is over once, after the last player, and after its failure when none played.
        EXPECT_EQ(heard.failures_at_end(std::chrono::seconds(10)), c.failure.empty() ? 0 : 1);
        EXPECT_EQ(heard.ends(), 1);
        std::string later_lines;
        for (std::size_t i = 1; i < c.started.size(); ++i) {
            later_lines += playing_with(c.started[i], override_ring_.string());
        }
        for (const auto& player : c.unstartable) {
            later_lines += playing_with(player, override_ring_.string());
        }
        std::string heard_lines;
        for (const auto& line : heard.lines()) {
            heard_lines += line + "\n";
        }
        EXPECT_EQ(heard_lines, later_lines);
        EXPECT_LE(heard.failures(), 1);
        for (const auto& [player, then] : c.installed) {
            if (std::find(c.started.begin(), c.started.end(), player) == c.started.end()) {
                EXPECT_FALSE(fs::exists(pid_file(player))) << player << " was started too";
            }
        }
    }
}

// Without a watch (--test-sound, which ends at once) nothing follows the first player; and a
// player that fails only after the ring's length has played it.
TEST_F(Playback, OnlyAWatchedRingFailingWithinItsLengthHandsOver) {
    install_override_ring();  // of no known length: the shortest window
    install_fake("ffplay", "exit 1");
    install_fake("paplay");
    play_ring(false, std::cout);
    EXPECT_FALSE(received_by("ffplay").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(pid_file("paplay")));

    reset_players();
    const auto late = std::chrono::duration<double>(RING_FAILURE_WINDOW_MIN).count() + 0.5;
    install_fake("ffplay", quoted_for_sh(sleep_program_) + " " + std::to_string(late) + "; exit 1");
    install_fake("paplay");
    HeardWatch heard;
    play_ring(false, std::cout, heard.watch());
    EXPECT_FALSE(received_by("ffplay").empty());
    EXPECT_EQ(heard.failure(std::chrono::milliseconds(static_cast<int>(late * 1000) + 1000)), std::nullopt);
    EXPECT_FALSE(fs::exists(pid_file("paplay")));
}

// The window follows the ring's length, read from its header.
TEST(RingLength, ReadsMp3AndWaveHeaders) {
    const auto bundled = ring_length(fs::path(VARNOLT_BUILD_DIR) / "assets" / "default-ring.mp3");
    ASSERT_TRUE(bundled);
    // 63 frames of 1152 samples at 44.1 kHz, as its Info header counts them.
    EXPECT_EQ(bundled->count(), 1645);

    // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no Xing header: the size gives the length.
    const std::string cbr("\xFF\xFB\x90\x64", 4);
    EXPECT_EQ(ring_length_of(cbr + std::string(200, '\0'), 160'000)->count(), 10'000);
    // The same after a 100-byte ID3v2 tag.
    const std::string tag = std::string("ID3\x04\x00\x00\x00\x00\x00\x64", 10) + std::string(100, '\0');
    EXPECT_EQ(ring_length_of(tag + cbr + std::string(200, '\0'), 110 + 160'000)->count(), 10'000);
    // A WAVE file with 88200 bytes of data at 88200 bytes per second.
    const std::string wave = wave_header(44'100, 16, 88'200);
    EXPECT_EQ(ring_length_of(wave, wave.size() + 88'200)->count(), 1'000);

    EXPECT_FALSE(ring_length_of("not a sound at all", 18));
    EXPECT_FALSE(ring_length_of("", 0));
    EXPECT_EQ(failure_window(fs::path("/nonexistent/ring.mp3")), RING_FAILURE_WINDOW_MIN);
}

TEST(BundledRing, IsInTheAssetsBesideTheProgramsDirectory) {
    const fs::path expected = fs::canonical(VARNOLT_BUILD_DIR) / "assets" / "default-ring.mp3";
    EXPECT_EQ(bundled_ring_path(), expected);
    EXPECT_TRUE(fs::is_regular_file(expected));
}

// With neither ring file nor player, the missing ring is what gets reported. The bundled
// ring sits beside the build's programs, so the check runs in a copy of this test program
// placed where no assets directory is.
constexpr const char* IN_COPY_VARIABLE = "VARNOLT_TEST_PLAYBACK_IN_COPY";

TEST(BundledRing, MissingRingIsReportedBeforeAnyPlayerSearch) {
    if (std::getenv(IN_COPY_VARIABLE) != nullptr) {
        try {
            play_ring(true, std::cout);
            std::cout << "no failure\n";
        } catch (const std::exception& failure) {
            std::cout << "failure: " << describe_failure(failure) << "\n";
        }
        return;
    }
    TempDir root;
    fs::create_directories(root / "install" / "bin");
    fs::create_directory(root / "empty-path");
    const fs::path copy = root / "install" / "bin" / "test_playback";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);

    ProcessOptions options;
    options.env = {{IN_COPY_VARIABLE, "1"},
                   {"PATH", (root / "empty-path").string()},
                   {"XDG_CONFIG_HOME", (root / "config").string()}};
    const auto result = run_process(
        {copy.string(), "--gtest_filter=BundledRing.MissingRingIsReportedBeforeAnyPlayerSearch"}, options);
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    const fs::path expected_ring = fs::canonical(root / "install") / "assets" / "default-ring.mp3";
    EXPECT_NE(
        result.out.find("failure: playback error: ring file not found: " + expected_ring.string() + "\n"),
        std::string::npos)
        << result.out;
}

// Plays the bundled ring with the real ffplay, its audio going to a file through SDL's disk
// driver, and checks that sound came out.
// With a sound driver that cannot open, the real ffplay starts, reports it and exits with
// 1: the next player takes over, and when that one fails too the watch hears it. The ring is
// 30 seconds of silence, so a loaded machine that starts ffplay slowly still fails it well
// inside the ring's length.
TEST(RealPlayer, FfplayThatCannotOpenTheSoundDeviceHandsOver) {
    const auto ffplay = find_program_on_path("ffplay");
    if (!ffplay) {
        GTEST_SKIP() << "ffplay is not installed";
    }
    TempDir root;
    fs::create_directory(root / "bin");
    fs::create_symlink(*ffplay, root / "bin" / "ffplay");
    fs::create_directories(root / "config" / "varnolt");
    const fs::path ring = root / "config" / "varnolt" / "ring.mp3";
    // 8 kHz, 8 bits: 240,000 bytes of silence play 30 seconds.
    write_file(ring, wave_header(8'000, 8, 240'000) + std::string(240'000, '\x80'));
    ASSERT_EQ(failure_window(ring), std::chrono::seconds(30));
    const EnvGuard path("PATH", (root / "bin").string());
    const EnvGuard config("XDG_CONFIG_HOME", (root / "config").string());
    const EnvGuard driver("SDL_AUDIODRIVER", "no-such-driver");

    for (const int paplay_status : {0, 1}) {
        SCOPED_TRACE("paplay ends with " + std::to_string(paplay_status));
        const fs::path record = root / ("paplay-" + std::to_string(paplay_status));
        write_script(root / "bin" / "paplay", "printf '%s\\n' \"$@\" > " + quoted_for_sh(record) + "\nexit " +
                                                  std::to_string(paplay_status));
        HeardWatch heard;
        std::ostringstream out;
        play_ring(true, out, heard.watch());
        EXPECT_EQ(out.str(), playing_with("ffplay", ring.string()));
        ASSERT_TRUE(testing::wait_for_file(record, 25));
        EXPECT_EQ(heard.lines(), std::vector<std::string>{"playing with: paplay " + ring.string()});
        EXPECT_EQ(
            heard.failure(std::chrono::milliseconds(paplay_status == 0 ? 500 : 10'000)),
            paplay_status == 0 ? std::nullopt : std::optional<std::string>("paplay ended with status 1"));
    }
}

TEST(RealPlayer, FfplayPlaysTheDefaultRingAudibly) {
    const auto ffplay = find_program_on_path("ffplay");
    if (!ffplay) {
        GTEST_SKIP() << "ffplay is not installed";
    }
    TempDir root;
    fs::create_directory(root / "bin");
    fs::create_symlink(*ffplay, root / "bin" / "ffplay");
    fs::create_directories(root / "config" / "varnolt");
    fs::copy_file(fs::path(VARNOLT_BUILD_DIR) / "assets" / "default-ring.mp3",
                  root / "config" / "varnolt" / "ring.mp3");
    const fs::path audio = root / "audio.raw";
    const EnvGuard path("PATH", (root / "bin").string());
    const EnvGuard config("XDG_CONFIG_HOME", (root / "config").string());
    const EnvGuard driver("SDL_AUDIODRIVER", "disk");
    const EnvGuard audio_file("SDL_DISKAUDIOFILE", audio.string());

    std::ostringstream out;
    play_ring(true, out);
    EXPECT_EQ(out.str().rfind("playing with: ffplay ", 0), 0U) << out.str();

    // The disk driver writes at the pace of real playback, and -autoexit ends the player
    // when the file is done; the bound only keeps a hung player from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<int> players = running_children_named("ffplay");
    EXPECT_EQ(players.size(), 1U);
    while (!players.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        players = running_children_named("ffplay");
    }
    for (const int pid : players) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(players.empty()) << "ffplay did not end by itself";

    ASSERT_TRUE(fs::exists(audio)) << "no audio was written";
    const std::string raw = read_file(audio);
    ASSERT_GT(raw.size(), 2U * 44100U);  // more than half a second, even as stereo
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    double sum_of_squares = 0;
    int peak = 0;
    for (const auto sample : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
        sum_of_squares += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(sum_of_squares / static_cast<double>(samples.size()));
    EXPECT_GT(peak, 1000);
    EXPECT_GT(rms, 100.0);
}

}  // namespace
}  // namespace varnolt
