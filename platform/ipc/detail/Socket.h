#pragma once

// Small blocking helpers for Unix stream sockets.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include <sys/un.h>

namespace Rivulo::Platform::Ipc::Detail {

enum class ReadResult { Complete, EndOfStream, Truncated, Error };

// Reads exactly buffer.size() bytes. EndOfStream: closed before the first byte; Truncated: closed
// after some of them.
ReadResult ReadExact(int fd, std::span<uint8_t> buffer);

// Sends everything with MSG_NOSIGNAL (a closed peer is an error, never SIGPIPE). False on error.
bool SendAll(int fd, std::span<const uint8_t> data);

// The uid of the process on the other end (SO_PEERCRED), or nothing when it cannot be read.
std::optional<uid_t> PeerUid(int fd);

// The address for a socket path; false when it does not fit.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address);

}  // namespace Rivulo::Platform::Ipc::Detail
