#include "core/config/config_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/config/atomic_file.h"
#include "core/config/settings_file.h"
#include "core/error.h"
#include "core/file_descriptor.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;

constexpr ErrorKind CONFIG_ERROR = ErrorKind::config;
constexpr ErrorKind SETTINGS_ERROR = ErrorKind::settings;
constexpr const char* SETTINGS_FILENAME = "config.json";

std::string os_reason(int error_number) {
    return std::generic_category().message(error_number);
}

// Runs a getpw*_r lookup, growing the buffer while it is too small. Returns the entry's
// home directory, or nothing when the user database has no entry (or no home) for it.
template <typename Lookup>
std::optional<std::string> home_from_user_database(Lookup lookup) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int status = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (status == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status == EINTR) {
            continue;
        }
        // Some systems report a missing entry as one of these errors instead of a null result.
        const bool missing = status == ENOENT || status == ESRCH || status == EBADF || status == EPERM;
        if (status != 0 && !missing) {
            throw Error(CONFIG_ERROR, "cannot read the user database: " + os_reason(status));
        }
        if (missing || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        return std::string(found->pw_dir);
    }
}

std::string own_home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    const uid_t uid = ::getuid();
    auto home = home_from_user_database([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
    if (!home) {
        throw Error(CONFIG_ERROR,
                    "cannot determine the home directory: HOME is not set and the user "
                    "database has no home directory for user id " +
                        std::to_string(uid));
    }
    return *home;
}

std::string home_directory_of(const std::string& user) {
    auto home =
        home_from_user_database([&user](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return ::getpwnam_r(user.c_str(), entry, buffer, size, found);
        });
    if (!home) {
        throw Error(CONFIG_ERROR, "cannot determine the home directory of \"~" + user +
                                      "\" in XDG_CONFIG_HOME: no such user");
    }
    return *home;
}

// Replaces a first component "~" or "~name" by that home directory; nothing else changes.
std::string expand_leading_tilde(const std::string& value) {
    if (!value.starts_with('~')) {
        return value;
    }
    const std::size_t end = value.find('/');
    const std::string user = value.substr(1, end == std::string::npos ? end : end - 1);
    const std::string rest = end == std::string::npos ? "" : value.substr(end);
    return (user.empty() ? own_home_directory() : home_directory_of(user)) + rest;
}

// Drops repeated separators, "." components and a trailing separator. ".." components stay:
// collapsing "a/../b" would be wrong when "a" is a symbolic link.
fs::path normal_form(std::string_view text) {
    const bool absolute = text.starts_with('/');
    std::string result = absolute ? "/" : "";
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('/');
        const std::string_view component = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (component.empty() || component == ".") {
            continue;
        }
        if (!first) {
            result += '/';
        }
        result += component;
        first = false;
    }
    return result.empty() ? fs::path(".") : fs::path(result);
}

std::string readme_text(const fs::path& ring_path) {
    const std::string ring = DEFAULT_RING_FILENAME;
    const std::string readme = CONFIG_README_FILENAME;
    return "Varnolt config directory\n"
           "\n"
           "Files you may see here:\n"
           "- config.json  -> app settings\n"
           "- " +
           ring +
           " -> optional custom sound override\n"
           "- " +
           readme +
           " -> this file\n"
           "\n"
           "Custom sound override:\n"
           "- To use your own sound, place a file named `" +
           ring +
           "` in this directory.\n"
           "- Recommended format: mp3\n"
           "- If `" +
           ring +
           "` is missing, Varnolt uses its bundled default sound.\n"
           "\n"
           "Current override path:\n"
           "- " +
           ring_path.string() +
           "\n"
           "\n"
           "Notes:\n"
           "- Replace the file if you want a different sound.\n"
           "- Restart the app if your platform does not pick up the new file immediately.\n";
}

// The nearest existing ancestor of `directory` (itself included) that is not a directory,
// which is what keeps it from being created.
std::optional<fs::path> blocking_entry(const fs::path& directory) {
    for (fs::path current = directory; !current.empty(); current = current.parent_path()) {
        std::error_code ignored;
        const fs::file_status status = fs::status(current, ignored);
        if (fs::exists(status)) {
            if (fs::is_directory(status)) {
                return std::nullopt;
            }
            return current;
        }
        if (current == current.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

void create_config_directory(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (!error) {
        return;
    }
    std::string reason = error.message();
    if (const auto blocker = blocking_entry(directory)) {
        reason = *blocker == directory ? "something that is not a directory is in its place"
                                       : blocker->string() + " is not a directory";
    }
    throw Error(CONFIG_ERROR,
                "cannot create the configuration directory " + directory.string() + ": " + reason);
}

std::string read_whole_file(const fs::path& path) {
    const auto failure = [&path](const std::string& reason) {
        return Error(SETTINGS_ERROR, "cannot read " + path.string() + ": " + reason);
    };
    // O_NONBLOCK: a FIFO in the file's place must not block the open; it is refused below.
    const FileDescriptor fd = open_file(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!fd) {
        throw failure(os_reason(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw failure(os_reason(errno));
    }
    // A device such as /dev/zero would never end, a FIFO might never start.
    if (const std::error_code fault = regular_file_fault(status)) {
        throw failure(fault.message());
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        if (count > 0) {
            text.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            throw failure(os_reason(errno));
        }
    }
    return text;
}

// Writes README.txt when nothing is at its path.
void write_readme_if_missing(const fs::path& directory) {
    try {
        // Leaves any existing entry alone: the README is the user's once it exists.
        (void)write_new_file(directory / CONFIG_README_FILENAME,
                             readme_text(directory / DEFAULT_RING_FILENAME));
    } catch (const Error& failure) {
        throw Error(CONFIG_ERROR, failure.what());
    }
}

}  // namespace

fs::path config_dir() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        base = expand_leading_tilde(xdg);
    } else {
        base = own_home_directory() + "/.config";
    }
    return normal_form(base + "/" + APP_NAME);
}

fs::path config_path() {
    return config_dir() / SETTINGS_FILENAME;
}

fs::path override_ring_path() {
    return config_dir() / DEFAULT_RING_FILENAME;
}

fs::path config_readme_path() {
    return config_dir() / CONFIG_README_FILENAME;
}

std::string config_readme_contents() {
    return readme_text(override_ring_path());
}

void ensure_config_support_files() {
    const fs::path directory = config_dir();
    create_config_directory(directory);
    write_readme_if_missing(directory);
}

Settings load_settings(const SupportFileProblemHandler& on_support_file_problem) {
    const fs::path directory = config_dir();
    create_config_directory(directory);
    // Reading needs no write access: a read-only directory without README.txt still loads.
    try {
        write_readme_if_missing(directory);
    } catch (const Error& failure) {
        if (on_support_file_problem) {
            on_support_file_problem(failure.what());
        }
    }
    const fs::path path = config_path();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return Settings{};
    }
    if (error) {
        throw Error(SETTINGS_ERROR, "cannot read " + path.string() + ": " + error.message());
    }
    return parse_settings_text(read_whole_file(path), path.string());
}

void save_settings(const Settings& settings) {
    const fs::path directory = config_dir();
    create_config_directory(directory);
    // As for a load, a README.txt that cannot be written (a read-only directory) does not
    // stop the save: a writable config.json there is still rewritten in place. When the
    // settings file cannot be written either, that is the failure reported.
    try {
        write_readme_if_missing(directory);
    } catch (const Error&) {
    }
    const std::string text = format_settings_text(settings);
    try {
        write_file_atomically(config_path(), text);
    } catch (const Error& failure) {
        throw Error(SETTINGS_ERROR, failure.what());
    }
}

}  // namespace varnolt
