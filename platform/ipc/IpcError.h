#pragma once

#include <stdexcept>
#include <string>

namespace Rivulo::Platform::Ipc {

// What went wrong, so that callers can tell "nobody is serving yet" from "refused".
enum class IpcErrorKind {
    NotFound,     // the folder or socket does not exist
    Insecure,     // a folder that is not private to this user, or a symlink in its place
    InvalidName,  // a package or service name that is not a plain file name
    PathTooLong,  // the socket path does not fit a Unix socket address
    InUse,        // another process already serves at the path
    System,       // any other failed system call
};

class IpcError : public std::runtime_error {
public:
    IpcError(IpcErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    IpcErrorKind Kind() const noexcept { return kind_; }

private:
    IpcErrorKind kind_;
};

}  // namespace Rivulo::Platform::Ipc
