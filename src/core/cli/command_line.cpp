#include "core/cli/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/cli/status_bar_modes.h"

namespace varnolt {
namespace {

constexpr const char* PROGRAM_NAME = "varnolt";
constexpr const char* USAGE =
    "usage: varnolt [-h] [--self-test] [--test-sound] [--init-config] [--next] [--watch] [--json]\n"
    "               [--join-next] [--verbose]\n";
constexpr const char* HELP =
    "\n"
    "Rings a fixed number of seconds before a daily meeting.\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help message and exit\n"
    "  --self-test    run headless config/scheduler checks\n"
    "  --test-sound   play the configured ring once\n"
    "  --init-config  create default config if missing\n"
    "  --next         print the meeting under way or the next one and exit\n"
    "  --watch        print that line again whenever it changes and each minute\n"
    "  --json         with --next or --watch: a JSON object for waybar and polybar\n"
    "  --join-next    open the link of the meeting under way or the next one\n"
    "  --verbose\n";

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILURE_IN_MODE = 1;

struct Options {
    bool self_test = false;
    bool test_sound = false;
    bool init_config = false;
    bool next = false;
    bool watch = false;
    bool json = false;
    bool join_next = false;
    bool verbose = false;
};

enum OptionId : int {
    HELP_ID = 'h',
    SELF_TEST_ID = 256,
    TEST_SOUND_ID,
    INIT_CONFIG_ID,
    NEXT_ID,
    WATCH_ID,
    JSON_ID,
    JOIN_NEXT_ID,
    VERBOSE_ID
};

// Declared in the order help lists them.
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, HELP_ID},
    {"self-test", no_argument, nullptr, SELF_TEST_ID},
    {"test-sound", no_argument, nullptr, TEST_SOUND_ID},
    {"init-config", no_argument, nullptr, INIT_CONFIG_ID},
    {"next", no_argument, nullptr, NEXT_ID},
    {"watch", no_argument, nullptr, WATCH_ID},
    {"json", no_argument, nullptr, JSON_ID},
    {"join-next", no_argument, nullptr, JOIN_NEXT_ID},
    {"verbose", no_argument, nullptr, VERBOSE_ID},
    {nullptr, 0, nullptr, 0},
};

struct UsageError {
    std::string message;
};

struct HelpRequested {};

// Flushes what a one-shot mode printed and fails when it did not all reach standard output
// (a full disk, a closed pipe): a report that was not delivered is not a success.
void finish_output(std::ostream& out) {
    errno = 0;
    out.flush();
    if (out) {
        return;
    }
    const int reason = errno;
    out.clear();
    throw std::runtime_error(std::string("cannot write to standard output") +
                             (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
}

// The name of the long option that `text` ("--name" or "--name=value") abbreviates.
std::string long_option_named_by(const std::string& text) {
    const std::string name = text.substr(2, text.find('=') - 2);
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (std::string(o->name).starts_with(name)) {
            return std::string("--") + o->name;
        }
    }
    return text;
}

Options parse_options(std::span<const char* const> args) {
    // getopt keeps global state and permutes its vector: give it a private copy and
    // start it afresh, so the parse can run more than once in one process.
    static std::mutex getopt_mutex;
    const std::lock_guard lock(getopt_mutex);
    std::vector<std::string> storage{PROGRAM_NAME};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    optind = 0;
    opterr = 0;
    Options options;
    while (true) {
        const int id = getopt_long(argc, argv.data(), "h", LONG_OPTIONS, nullptr);
        if (id == -1) {
            break;
        }
        switch (id) {
            case HELP_ID:
                throw HelpRequested{};
            case SELF_TEST_ID:
                options.self_test = true;
                break;
            case TEST_SOUND_ID:
                options.test_sound = true;
                break;
            case INIT_CONFIG_ID:
                options.init_config = true;
                break;
            case NEXT_ID:
                options.next = true;
                break;
            case WATCH_ID:
                options.watch = true;
                break;
            case JSON_ID:
                options.json = true;
                break;
            case JOIN_NEXT_ID:
                options.join_next = true;
                break;
            case VERBOSE_ID:
                options.verbose = true;
                break;
            default: {
                const std::string bad = argv[static_cast<std::size_t>(optind - 1)];
                if (optopt != 0 && bad.starts_with("--")) {
                    throw UsageError{"argument " + long_option_named_by(bad) +
                                     ": ignored explicit argument '" + bad.substr(bad.find('=') + 1) + "'"};
                }
                if (optopt != 0 && !bad.starts_with("--")) {
                    throw UsageError{std::string("unrecognized arguments: -") + static_cast<char>(optopt)};
                }
                throw UsageError{"unrecognized arguments: " + bad};
            }
        }
    }
    if (optind < argc) {
        std::string rest;
        for (int i = optind; i < argc; ++i) {
            rest += (rest.empty() ? "" : " ") + storage[static_cast<std::size_t>(i)];
        }
        throw UsageError{"unrecognized arguments: " + rest};
    }
    if (options.json && !options.next && !options.watch) {
        throw UsageError{"argument --json: only with --next or --watch"};
    }
    return options;
}

int run_mode(const Options& options, std::ostream& out, std::ostream& err, const TrayMode& tray_mode,
             const LocalClock& now) {
    if (options.watch) {
        return run_watch(options.json, out);
    }
    if (options.next || options.join_next) {
        const int status = options.next ? run_next(options.json, out, now) : run_join_next(err, now);
        finish_output(out);
        return status;
    }
    if (options.init_config || options.self_test || options.test_sound) {
        int status = 0;
        if (options.init_config) {
            status = run_init_config(out);
        } else if (options.self_test) {
            status = run_self_test(options.verbose, out, now);
        } else {
            status = run_test_sound(options.verbose, out);
        }
        finish_output(out);
        return status;
    }
    if (!tray_mode) {
        throw std::runtime_error(
            "this build has no tray mode; use --self-test, --test-sound or --init-config");
    }
    return tray_mode(options.verbose);
}

}  // namespace

std::string error_line(std::string_view message) {
    return std::string(PROGRAM_NAME) + ": error: " + std::string(message);
}

int main(std::span<const char* const> args, std::ostream& out, std::ostream& err, const TrayMode& tray_mode,
         const LocalClock& now) {
    Options options;
    try {
        options = parse_options(args);
    } catch (const HelpRequested&) {
        out << USAGE << HELP;
        try {
            finish_output(out);
        } catch (const std::exception& e) {
            err << error_line(e.what()) << '\n' << std::flush;
            return EXIT_FAILURE_IN_MODE;
        }
        return 0;
    } catch (const UsageError& e) {
        err << USAGE << error_line(e.message) << '\n' << std::flush;
        return EXIT_USAGE;
    }
    try {
        return run_mode(options, out, err, tray_mode, now);
    } catch (const std::exception& e) {
        out.flush();
        err << error_line(e.what()) << '\n' << std::flush;
        return EXIT_FAILURE_IN_MODE;
    }
}

}  // namespace varnolt
