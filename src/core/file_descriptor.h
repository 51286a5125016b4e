#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace varnolt {

// Owns a file descriptor; close() reports the error that a destructor would have to drop.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }

    void close() {
        const int fd = std::exchange(fd_, -1);
        // Linux releases the descriptor even when close fails, so it is never retried.
        if (fd >= 0 && ::close(fd) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
    }

private:
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int fd_ = -1;
};

// open(2), retried when a signal interrupts it. On failure the result is empty and errno
// says why.
inline FileDescriptor open_file(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) {
            return FileDescriptor(fd);
        }
    }
}

// Failures that have no errno value of their own.
enum class FileErrc { not_a_regular_file = 1 };

inline const std::error_category& file_category() noexcept {
    class Category final : public std::error_category {
    public:
        [[nodiscard]] const char* name() const noexcept override { return "varnolt.file"; }
        [[nodiscard]] std::string message(int) const override { return "not a regular file"; }
    };
    static const Category category;
    return category;
}

// Why an entry with this status cannot serve as a file to read or replace (a FIFO would block, a
// device would never end): EISDIR for a directory, not_a_regular_file for anything else
// that is not a regular file, nothing for a regular file.
[[nodiscard]] inline std::error_code regular_file_fault(const struct stat& status) noexcept {
    if (S_ISREG(status.st_mode)) {
        return {};
    }
    if (S_ISDIR(status.st_mode)) {
        return {EISDIR, std::generic_category()};
    }
    return {static_cast<int>(FileErrc::not_a_regular_file), file_category()};
}

}  // namespace varnolt
