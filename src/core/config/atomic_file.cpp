#include "core/config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "core/error.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;

constexpr const char* ERROR_KIND = "FileError";
// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MAX_SYMLINK_HOPS = 40;
constexpr int MAX_NAME_ATTEMPTS = 100;

[[noreturn]] void throw_errno(int error_number) {
    throw std::system_error(error_number, std::generic_category());
}

// Owns a file descriptor; close() reports the error that a destructor would have to drop.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }

    void close() {
        const int fd = fd_;
        fd_ = -1;
        // Linux releases the descriptor even when close fails, so it is never retried.
        if (::close(fd) != 0) {
            throw_errno(errno);
        }
    }

private:
    int fd_;
};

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

int open_exclusive(const fs::path& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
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

// Creates a file named like ".config.json.Xa9q2Z" beside `target`, with the permission
// bits the creation mask allows.
std::pair<fs::path, int> create_temporary_beside(const fs::path& target) {
    static constexpr std::string_view LETTERS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::mt19937 generator(entropy());
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);

    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        std::string name = "." + target.filename().string() + ".";
        for (int i = 0; i < 6; ++i) {
            name += LETTERS[pick(generator)];
        }
        fs::path candidate = target.parent_path() / name;
        const int fd = open_exclusive(candidate);
        if (fd >= 0) {
            return {std::move(candidate), fd};
        }
        if (errno != EEXIST) {
            throw_errno(errno);
        }
    }
    throw_errno(EEXIST);
}

// Makes a completed rename durable. A failure here leaves the new content in place, so it
// is not reported.
void sync_directory(const fs::path& directory) noexcept {
    const fs::path name = directory.empty() ? fs::path(".") : directory;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void replace_file(const fs::path& target, std::string_view contents) {
    auto [temporary, raw_fd] = create_temporary_beside(target);
    FileDescriptor fd(raw_fd);
    try {
        struct stat existing {};
        if (::stat(target.c_str(), &existing) == 0) {
            if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
                throw_errno(errno);
            }
        } else if (errno != ENOENT) {
            throw_errno(errno);
        }
        write_all(fd.get(), contents);
        sync_file(fd.get());
        fd.close();
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw_errno(errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_directory(target.parent_path());
}

std::string failure_message(const fs::path& path, const fs::path& target, const std::system_error& failure) {
    std::string message = "cannot write " + path.string();
    if (target != path) {
        message += " (a link to " + target.string() + ")";
    }
    return message + ": " + failure.code().message();
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view contents) {
    fs::path target = path;
    try {
        target = resolve_link_chain(path);
        replace_file(target, contents);
    } catch (const std::system_error& failure) {
        throw Error(ERROR_KIND, failure_message(path, target, failure));
    }
}

bool write_new_file(const fs::path& path, std::string_view contents) {
    // O_EXCL fails on any existing entry, a dangling symbolic link included.
    const int raw_fd = open_exclusive(path);
    if (raw_fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw Error(ERROR_KIND,
                    "cannot write " + path.string() + ": " + std::generic_category().message(errno));
    }
    FileDescriptor fd(raw_fd);
    try {
        write_all(fd.get(), contents);
        sync_file(fd.get());
        fd.close();
    } catch (const std::system_error& failure) {
        ::unlink(path.c_str());
        throw Error(ERROR_KIND, failure_message(path, path, failure));
    }
    return true;
}

}  // namespace varnolt
