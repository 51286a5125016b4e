#include "core/config/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;

constexpr ErrorKind ERROR_KIND = ErrorKind::file;
// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MAX_SYMLINK_HOPS = 40;
constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr std::size_t RANDOM_PART_LENGTH = 6;
// A temporary of the old naming (no process id) may belong to an older copy of the
// program that is saving at this moment; none takes this long.
constexpr std::chrono::seconds OLD_NAMING_AGE{60};
// A save holds its temporary for milliseconds, so one this old is stale even when a
// process of its id exists: the id has been reused.
constexpr std::chrono::seconds PID_REUSE_AGE{3600};

[[noreturn]] void throw_errno(int error_number) {
    throw std::system_error(error_number, std::generic_category());
}

void write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno);
        }
        if (written == 0) {
            throw_errno(ENOSPC);
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            throw_errno(errno);
        }
    }
}

fs::path directory_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Follows a chain of symbolic links at `path` to the entry that is to be replaced, which
// may not exist yet. A relative link target counts from the link's own directory.
fs::path resolve_link_chain(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0;; ++hops) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (!fs::is_symlink(status)) {
            return current;
        }
        if (hops == MAX_SYMLINK_HOPS) {
            throw_errno(ELOOP);
        }
        const fs::path target = fs::read_symlink(current, error);
        if (error) {
            throw std::system_error(error);
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
}

// The status of the file that is to be replaced, or nothing when there is none. Anything
// but a regular file is refused: renaming over a FIFO or a device is never what the user
// meant.
std::optional<struct stat> replaceable_status(const fs::path& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw_errno(errno);
    }
    if (const std::error_code fault = regular_file_fault(status)) {
        throw std::system_error(fault);
    }
    return status;
}

// --- Temporary names: ".<name>.<pid>.XXXXXX", so that the owner of a leftover is known.

std::string temporary_prefix(const fs::path& target) {
    return "." + target.filename().string() + ".";
}

bool is_random_part(std::string_view text) {
    if (text.size() != RANDOM_PART_LENGTH) {
        return false;
    }
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

fs::path temporary_name(const fs::path& target, std::mt19937& generator) {
    static constexpr std::string_view LETTERS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
    std::string name = temporary_prefix(target) + std::to_string(::getpid()) + ".";
    for (std::size_t i = 0; i < RANDOM_PART_LENGTH; ++i) {
        name += LETTERS[pick(generator)];
    }
    return directory_of(target) / name;
}

std::mt19937 seeded_generator() {
    std::random_device entropy;
    return std::mt19937(entropy());
}

bool process_exists(pid_t pid) {
    // EPERM: it exists but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::chrono::seconds age_of(const struct stat& status) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec - status.st_mtim.tv_sec);
}

// Whether `name` is a temporary left behind for `target`: one of a process that no longer
// exists, or of the old naming and old enough that no save can still be using it.
bool is_stale_temporary(const std::string& name, const std::string& prefix, const struct stat& status) {
    if (!name.starts_with(prefix) || !S_ISREG(status.st_mode)) {
        return false;
    }
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (is_random_part(rest)) {
        return age_of(status) > OLD_NAMING_AGE;
    }
    const std::size_t dot = rest.find('.');
    const std::string_view digits = rest.substr(0, dot);
    if (dot == std::string_view::npos || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos ||
        !is_random_part(rest.substr(dot + 1))) {
        return false;
    }
    const auto pid = static_cast<pid_t>(std::stol(std::string(digits)));
    return pid > 0 && (!process_exists(pid) || age_of(status) > PID_REUSE_AGE);
}

// Best effort: a directory that cannot be listed or changed keeps its leftovers, and the
// write that follows reports the real problem.
void remove_stale_temporaries(const fs::path& target) {
    const std::string prefix = temporary_prefix(target);
    std::error_code error;
    for (fs::directory_iterator it(directory_of(target), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        struct stat status {};
        if (name.starts_with(prefix) && ::lstat(it->path().c_str(), &status) == 0 &&
            is_stale_temporary(name, prefix, status)) {
            ::unlink(it->path().c_str());
        }
    }
}

// --- Temporary files.

struct Temporary {
    FileDescriptor fd;
    fs::path name;  // empty while the file is unnamed
};

bool unnamed_files_unsupported(int error_number) {
    // EISDIR and EINVAL come from kernels and file systems that do not know O_TMPFILE.
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL ||
           error_number == ENOSYS;
}

// The unnamed file is later given its name through /proc, so without /proc a named one is
// used from the start.
bool can_link_unnamed_files() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

Temporary create_named_temporary(const fs::path& target, std::mt19937& generator, mode_t mode) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate = temporary_name(target, generator);
        FileDescriptor fd = open_file(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd) {
            return {std::move(fd), std::move(candidate)};
        }
        if (errno != EEXIST) {
            throw_errno(errno);
        }
    }
    throw_errno(EEXIST);
}

// Creates the temporary for `target` in its directory, with the permission bits of `mode`
// that the creation mask allows.
Temporary create_temporary(const fs::path& target, TemporaryFile kind, std::mt19937& generator,
                           mode_t mode = 0666) {
    if (kind == TemporaryFile::unnamed_where_supported && can_link_unnamed_files()) {
        FileDescriptor fd = open_file(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd) {
            return {std::move(fd), {}};
        }
        if (!unnamed_files_unsupported(errno)) {
            throw_errno(errno);
        }
    }
    return create_named_temporary(target, generator, mode);
}

std::string proc_path_of(const FileDescriptor& fd) {
    return "/proc/self/fd/" + std::to_string(fd.get());
}

// Gives an unnamed temporary a name of its own beside `target`.
fs::path name_unnamed_temporary(const FileDescriptor& fd, const fs::path& target, std::mt19937& generator) {
    const std::string source = proc_path_of(fd);
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate = temporary_name(target, generator);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return candidate;
        }
        if (errno != EEXIST) {
            throw_errno(errno);
        }
    }
    throw_errno(EEXIST);
}

// Makes a completed rename or link durable. A failure here leaves the new content in place,
// so it is not reported.
void sync_directory(const fs::path& directory) noexcept {
    if (const FileDescriptor fd = open_file(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        ::fsync(fd.get());
    }
}

// For a directory that refuses new files: the file is rewritten through its own descriptor.
void overwrite_in_place(const fs::path& target, std::string_view contents, std::optional<mode_t> mode) {
    // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, it is refused below
    // instead of blocking the open.
    const FileDescriptor fd = open_file(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (!fd) {
        throw_errno(errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw_errno(errno);
    }
    if (const std::error_code fault = regular_file_fault(status)) {
        throw std::system_error(fault);
    }
    if (mode && ::fchmod(fd.get(), *mode) != 0) {
        throw_errno(errno);
    }
    write_all(fd.get(), contents);
    if (::ftruncate(fd.get(), static_cast<off_t>(contents.size())) != 0) {
        throw_errno(errno);
    }
    sync_file(fd.get());
}

// `mode`, when given, replaces the permission bits of the file, old or new; without it an
// existing file keeps its bits.
void replace_file(const fs::path& target, std::string_view contents, TemporaryFile kind,
                  std::optional<mode_t> mode = std::nullopt) {
    const std::optional<struct stat> existing = replaceable_status(target);
    remove_stale_temporaries(target);
    std::mt19937 generator = seeded_generator();
    Temporary temporary;
    try {
        temporary = create_temporary(target, kind, generator, mode.value_or(0666));
    } catch (const std::system_error& failure) {
        const int reason = failure.code().value();
        if (existing && failure.code().category() == std::generic_category() &&
            (reason == EACCES || reason == EPERM)) {
            overwrite_in_place(target, contents, mode);
            return;
        }
        throw;
    }
    try {
        if (mode) {
            if (::fchmod(temporary.fd.get(), *mode) != 0) {
                throw_errno(errno);
            }
        } else if (existing && ::fchmod(temporary.fd.get(), existing->st_mode & 07777) != 0) {
            throw_errno(errno);
        }
        write_all(temporary.fd.get(), contents);
        sync_file(temporary.fd.get());
        if (temporary.name.empty()) {
            temporary.name = name_unnamed_temporary(temporary.fd, target, generator);
        }
        temporary.fd.close();
        if (::rename(temporary.name.c_str(), target.c_str()) != 0) {
            throw_errno(errno);
        }
    } catch (...) {
        if (!temporary.name.empty()) {
            ::unlink(temporary.name.c_str());
        }
        throw;
    }
    sync_directory(directory_of(target));
}

// Links the complete file `source` (a path) to `path` unless something is there. Returns
// false when something is.
bool link_without_replacing(const fs::path& source, const fs::path& path) {
    if (::link(source.c_str(), path.c_str()) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // File systems without hard links may still rename without replacing.
    if (errno == EPERM || errno == EOPNOTSUPP) {
        const int link_error = errno;
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        throw_errno(errno == EINVAL ? link_error : errno);
    }
    throw_errno(errno);
}

bool create_file(const fs::path& path, std::string_view contents, TemporaryFile kind) {
    remove_stale_temporaries(path);
    // Any entry counts, a dangling symbolic link too; its target is not created.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        return false;
    }
    if (errno != ENOENT) {
        throw_errno(errno);
    }
    std::mt19937 generator = seeded_generator();
    Temporary temporary = create_temporary(path, kind, generator);
    bool created = false;
    try {
        write_all(temporary.fd.get(), contents);
        sync_file(temporary.fd.get());
        if (temporary.name.empty()) {
            const std::string source = proc_path_of(temporary.fd);
            created = ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!created && errno != EEXIST) {
                throw_errno(errno);
            }
            temporary.fd.close();
        } else {
            temporary.fd.close();
            created = link_without_replacing(temporary.name, path);
            ::unlink(temporary.name.c_str());
        }
    } catch (...) {
        if (!temporary.name.empty()) {
            ::unlink(temporary.name.c_str());
        }
        throw;
    }
    if (created) {
        sync_directory(directory_of(path));
    }
    return created;
}

std::string failure_message(const fs::path& path, const fs::path& target, const std::system_error& failure) {
    std::string message = "cannot write " + path.string();
    if (target != path) {
        message += " (a link to " + target.string() + ")";
    }
    return message + ": " + failure.code().message();
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view contents, TemporaryFile temporary) {
    fs::path target = path;
    try {
        target = resolve_link_chain(path);
        replace_file(target, contents, temporary);
    } catch (const std::system_error& failure) {
        throw Error(ERROR_KIND, failure_message(path, target, failure));
    }
}

void write_private_file_atomically(const fs::path& path, std::string_view contents) {
    fs::path target = path;
    try {
        target = resolve_link_chain(path);
        replace_file(target, contents, TemporaryFile::unnamed_where_supported, S_IRUSR | S_IWUSR);
    } catch (const std::system_error& failure) {
        throw Error(ERROR_KIND, failure_message(path, target, failure));
    }
}

bool write_new_file(const fs::path& path, std::string_view contents, TemporaryFile temporary) {
    try {
        return create_file(path, contents, temporary);
    } catch (const std::system_error& failure) {
        throw Error(ERROR_KIND, failure_message(path, path, failure));
    }
}

}  // namespace varnolt
