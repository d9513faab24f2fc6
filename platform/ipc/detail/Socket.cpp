/*
 * Wraps the raw socket calls so that callers deal with whole buffers, retrying calls interrupted
 * by a signal.
 */
#include "platform/ipc/detail/Socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace Rivulo::Platform::Ipc::Detail {

// One recv may return only part of the data, so it loops. For 8 bytes, a stream ending after 3 is
// Truncated, after 0 EndOfStream; an empty buffer is Complete at once.
ReadResult ReadExact(int fd, std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return done == 0 ? ReadResult::EndOfStream : ReadResult::Truncated;
        } else if (errno != EINTR) {
            return ReadResult::Error;
        }
    }
    return ReadResult::Complete;
}

bool SendAll(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data = data.subspan(static_cast<size_t>(n));
    }
    return true;
}

std::optional<uid_t> PeerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // A path as long as sun_path is refused too, which leaves room for the terminating NUL from
    // the memset.
    if (text.empty() || text.size() >= sizeof(address.sun_path) || text.find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

}  // namespace Rivulo::Platform::Ipc::Detail
