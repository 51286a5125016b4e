#include "core/runtime/socket_owner.h"

#ifdef __linux__
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/file_descriptor.h"
#endif

namespace varnolt {

#ifdef __linux__
namespace {

using Clock = std::chrono::steady_clock;

struct DumpRequest {
    nlmsghdr header;
    unix_diag_req request;
};

// Netlink's alignment of messages and attributes (NLMSG_ALIGN, NLA_ALIGN), in size_t.
constexpr std::size_t aligned(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

constexpr std::size_t MESSAGE_HEADER = aligned(sizeof(nlmsghdr));
constexpr std::size_t ATTRIBUTE_HEADER = aligned(sizeof(nlattr));

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// What one socket's record says: its name (abstract names begin with a NUL byte) and user.
struct SocketRecord {
    std::string_view name;
    std::optional<uid_t> uid;
};

SocketRecord read_record(const unsigned char* bytes, std::size_t end) {
    SocketRecord record;
    std::size_t offset = MESSAGE_HEADER + aligned(sizeof(unix_diag_msg));
    while (offset + sizeof(nlattr) <= end) {
        nlattr attribute{};
        std::memcpy(&attribute, bytes + offset, sizeof(attribute));
        if (attribute.nla_len < sizeof(nlattr) || offset + attribute.nla_len > end) {
            break;
        }
        const unsigned char* data = bytes + offset + ATTRIBUTE_HEADER;
        const std::size_t size = attribute.nla_len - ATTRIBUTE_HEADER;
        if (attribute.nla_type == UNIX_DIAG_NAME) {
            record.name = std::string_view(reinterpret_cast<const char*>(data), size);
        } else if (attribute.nla_type == UNIX_DIAG_UID && size >= sizeof(std::uint32_t)) {
            std::uint32_t uid = 0;
            std::memcpy(&uid, data, sizeof(uid));
            record.uid = static_cast<uid_t>(uid);
        }
        offset += aligned(attribute.nla_len);
    }
    return record;
}

}  // namespace

std::optional<uid_t> abstract_socket_owner(const std::string& name, Clock::time_point deadline) {
    const FileDescriptor fd(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    if (!fd) {
        return std::nullopt;
    }
    DumpRequest dump{};
    dump.header.nlmsg_len = sizeof(dump);
    dump.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    dump.request.sdiag_family = AF_UNIX;
    dump.request.udiag_states = ~0U;
    dump.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &dump, sizeof(dump), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) != static_cast<ssize_t>(sizeof(dump))) {
        return std::nullopt;
    }
    const std::string wanted = std::string(1, '\0') + name;
    alignas(nlmsghdr) std::array<unsigned char, 32768> buffer{};
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return std::nullopt;
            }
            pollfd entry{fd.get(), POLLIN, 0};
            const int wait = milliseconds_until(deadline);
            if (wait == 0 || (::poll(&entry, 1, wait) <= 0 && errno != EINTR)) {
                return std::nullopt;
            }
            continue;
        }
        const auto size = static_cast<std::size_t>(got);
        for (std::size_t offset = 0; offset + MESSAGE_HEADER <= size;) {
            nlmsghdr header{};
            std::memcpy(&header, buffer.data() + offset, sizeof(header));
            if (header.nlmsg_len < MESSAGE_HEADER || offset + header.nlmsg_len > size) {
                break;
            }
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
                return std::nullopt;
            }
            const unsigned char* message = buffer.data() + offset;
            const std::size_t length = header.nlmsg_len;
            offset += aligned(length);
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || length < MESSAGE_HEADER + sizeof(unix_diag_msg)) {
                continue;
            }
            const SocketRecord record = read_record(message, length);
            if (record.name == wanted) {
                return record.uid;
            }
        }
    }
}

#else

std::optional<uid_t> abstract_socket_owner(const std::string& /*name*/,
                                           std::chrono::steady_clock::time_point /*deadline*/) {
    return std::nullopt;
}

#endif

}  // namespace varnolt
