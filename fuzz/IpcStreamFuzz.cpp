// The app-service link's read loop, fed by a stranger over a real socket: bytes are written to an
// accepted link in pieces of a fuzzer-chosen size (the first input byte, 1 to 256), then the
// writing side shuts. The service answers every request with its own message. Whatever arrives:
//  - the link ends, as Completed when the bytes were whole valid frames and Failed otherwise, and
//    it ends on its own once the stream has (never a hang);
//  - every frame sent back is a well-formed response to a request of the valid prefix, and a
//    Success answer carries that request's message;
//  - no more answers come than requests were sent.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/ipc/AppServiceListener.h"
#include "platform/ipc/MessageFrame.h"
#include "platform/ipc/TendrelConnection.h"

namespace {

using namespace Rivulo::Platform::Ipc;
using namespace std::chrono_literals;

void Fail(int line) {
    std::fprintf(stderr, "IpcStreamFuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

class Service;
Service& TheService();

class Service {
public:
    Service() {
        char pattern[] = "/tmp/rivulo-fuzz-ipc-XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        folder_ = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(TheService().folder_, ignored);
        });
        listener_ = std::make_unique<AppServiceListener>(folder_ / "s", [this](const auto& link) { Accept(link); });
        listener_->Start();
    }

    const std::filesystem::path& Path() const { return listener_->SocketPath(); }

    // How the link accepted since the last call ended (waits for it).
    std::optional<TendrelClosedStatus> WaitClosed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return closed_.has_value(); })) {
            return std::nullopt;
        }
        auto status = closed_;
        closed_.reset();
        return status;
    }
    void Drop() {
        std::shared_ptr<TendrelConnection> gone;
        std::lock_guard lock(mutex_);
        gone = std::move(link_);
    }

    std::filesystem::path folder_;

private:
    void Accept(const std::shared_ptr<TendrelConnection>& link) {
        link->SetRequestReceivedHandler([](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
            args.Request().SendResponse(args.Request().Message());
        });
        link->SetServiceClosedHandler([this](TendrelConnection&, const TendrelClosedEventArgs& args) {
            std::lock_guard lock(mutex_);
            closed_ = args.Status;
            changed_.notify_all();
        });
        std::lock_guard lock(mutex_);
        link_ = link;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<TendrelConnection> link_;
    std::optional<TendrelClosedStatus> closed_;
    std::unique_ptr<AppServiceListener> listener_;
};

Service& TheService() {
    static Service* service = new Service();  // its threads live for the process
    return *service;
}

struct Expected {
    std::multimap<uint32_t, ValueSet> requests;  // of the valid prefix, by id
    bool whole = true;                           // the stream was valid frames to its end
};

Expected Parse(std::span<const uint8_t> stream) {
    Expected out;
    size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < kFrameHeaderSize) {
            out.whole = false;
            break;
        }
        try {
            const size_t length = DecodeFrameLength(std::span<const uint8_t, kFrameHeaderSize>(stream.data() + at, 4));
            if (stream.size() - at - kFrameHeaderSize < length) {
                out.whole = false;
                break;
            }
            Frame frame = DecodeFramePayload(stream.subspan(at + kFrameHeaderSize, length));
            if (frame.Kind == FrameKind::Request) {
                out.requests.emplace(frame.RequestId, std::move(frame.Message));
            }
            at += kFrameHeaderSize + length;
        } catch (const FrameError&) {
            out.whole = false;
            break;
        }
    }
    return out;
}

int Connect(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    Require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
    return fd;
}

// Everything the service sends until it closes; none when it does not close in time.
std::optional<std::vector<uint8_t>> ReadAll(int fd) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return out;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Service& service = TheService();
    const size_t step = size_t{data[0]} + 1;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    const Expected expected = Parse(stream);

    const int fd = Connect(service.Path());
    for (size_t at = 0; at < stream.size();) {
        // The link may close at a bad frame before everything is written. A signal (the fuzzer's
        // timer) may cut a write short: the rest is written again.
        const ssize_t n = ::send(fd, stream.data() + at, std::min(step, stream.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        at += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const auto received = ReadAll(fd);
    ::close(fd);
    Require(received.has_value());
    const auto status = service.WaitClosed(10s);
    Require(status.has_value());
    service.Drop();
    if (!expected.requests.empty()) {
        // The last hold on the link may be a worker's finished handler, let go a moment after the
        // link has closed; give it that moment, so that the fuzzer's leak check after this input
        // does not catch the link on its way out.
        std::this_thread::sleep_for(2ms);
    }
    if (*status != (expected.whole ? TendrelClosedStatus::Completed : TendrelClosedStatus::Failed)) {
        std::fprintf(stderr, "link ended with status %d; whole frames: %d; %zu bytes answered\n",
                     static_cast<int>(*status), expected.whole ? 1 : 0, received->size());
    }
    Require(*status == (expected.whole ? TendrelClosedStatus::Completed : TendrelClosedStatus::Failed));

    // Every answer: a response to a request that was sent.
    std::span<const uint8_t> rest(*received);
    size_t answers = 0;
    while (!rest.empty()) {
        Require(rest.size() >= kFrameHeaderSize);
        const size_t length = DecodeFrameLength(std::span<const uint8_t, kFrameHeaderSize>(rest.data(), 4));
        Require(rest.size() - kFrameHeaderSize >= length);
        const Frame frame = DecodeFramePayload(rest.subspan(kFrameHeaderSize, length));
        Require(frame.Kind == FrameKind::Response);
        const auto [first, last] = expected.requests.equal_range(frame.RequestId);
        Require(first != last);
        if (frame.Status == TendrelResponseStatus::Success) {
            bool echoed = false;
            for (auto it = first; it != last; ++it) {
                echoed = echoed || it->second == frame.Message;
            }
            Require(echoed);
        } else {
            Require(frame.Message.empty());
        }
        ++answers;
        rest = rest.subspan(kFrameHeaderSize + length);
    }
    Require(answers <= expected.requests.size());
    return 0;
}
