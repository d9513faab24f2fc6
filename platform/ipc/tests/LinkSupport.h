#pragma once

// Shared pieces of the link tests: waiting with a deadline, a raw socket peer, and a listener that
// keeps what it accepts.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/AppServiceListener.h"
#include "platform/ipc/TendrelConnection.h"
#include "platform/ipc/UniqueFd.h"
#include "tests/support/Waits.h"

namespace Rivulo::Testing {

using namespace std::chrono_literals;

// Polls until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return Eventually(condition, timeout);
}

inline Platform::Ipc::UniqueFd RawConnect(const std::filesystem::path& path) {
    Platform::Ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return {};
    }
    return fd;
}

inline bool RawSend(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Whether the other end closed within the timeout (reading and dropping anything sent before).
inline bool ClosedByPeer(int fd, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return true;
        }
    }
}

// A listener that keeps every accepted connection and records how each one ended.
class TestService {
public:
    using Setup = std::function<void(Platform::Ipc::TendrelConnection&)>;

    explicit TestService(std::filesystem::path path, Setup setup = {},
                         Platform::Ipc::AppServiceListener::Options options = {})
        : setup_(std::move(setup)),
          listener_(
              std::move(path), [this](const auto& connection) { Accept(connection); }, options) {
        listener_.Start();
    }

    ~TestService() {
        listener_.Stop();
        Drop();  // waits for each link's handlers before the records go
    }

    Platform::Ipc::AppServiceListener& Listener() { return listener_; }

    size_t Accepted() {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

    std::shared_ptr<Platform::Ipc::TendrelConnection> Connection(size_t index = 0) {
        std::lock_guard lock(mutex_);
        return index < connections_.size() ? connections_[index] : nullptr;
    }

    std::shared_ptr<Platform::Ipc::TendrelConnection> WaitForConnection(size_t index = 0) {
        WaitFor([&] { return Accepted() > index; });
        return Connection(index);
    }

    std::vector<Platform::Ipc::TendrelClosedStatus> Closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    void Drop() {
        std::vector<std::shared_ptr<Platform::Ipc::TendrelConnection>> gone;
        {
            std::lock_guard lock(mutex_);
            gone.swap(connections_);
        }
        // Close waits for the link's handlers, the closed one too. Dropping the reference alone
        // does not: a link that is ending holds its connection while it raises ServiceClosed.
        for (const auto& connection : gone) {
            connection->Close();
        }
    }

private:
    void Accept(const std::shared_ptr<Platform::Ipc::TendrelConnection>& connection) {
        connection->SetServiceClosedHandler([this](auto&, const Platform::Ipc::TendrelClosedEventArgs& args) {
            std::lock_guard lock(mutex_);
            closed_.push_back(args.Status);
        });
        if (setup_) {
            setup_(*connection);
        }
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }

    Setup setup_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Platform::Ipc::TendrelConnection>> connections_;
    std::vector<Platform::Ipc::TendrelClosedStatus> closed_;
    Platform::Ipc::AppServiceListener listener_;  // last: stops before the rest goes
};

}  // namespace Rivulo::Testing
