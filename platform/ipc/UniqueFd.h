/*
 * Gives a descriptor a single owner: moving hands it on and leaves -1 behind, and the destructor
 * closes what is still held.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace Rivulo::Platform::Ipc {

// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // The caller has to close the returned descriptor.
    int Release() noexcept { return std::exchange(fd_, -1); }
    // Closes the old descriptor before storing the new one, so fd must not be the one already
    // held.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace Rivulo::Platform::Ipc
