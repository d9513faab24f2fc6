/*
 * One worker thread owns all traffic: it polls the main socket and an event descriptor, records
 * each datagram, picks the answers under the mutex, sends them without it, and then raises a
 * handled count and wakes the waiters. The setters and readers share that mutex with the worker,
 * so a changed setting counts from the next datagram whose answer is chosen. The constructor
 * starts the worker once the sockets are bound and the port is known; the destructor signals it
 * and joins it before closing the descriptors.
 */
#pragma once

// A scriptable UDP tracker for tests, on plain sockets bound to 127.0.0.1 (header only). It speaks
// the protocol by hand (its own byte layouts, not the engine's messages) so that a fault in the
// engine's encoding shows as a failure rather than cancelling out.
//
// By default it answers connects with a new connection id, announces with its interval and the
// peers it was given (or, with AnswerWithSeenPeers, every other peer that announced to it: source
// address and announced port), scrapes with one triple, and answers a connection id older than its
// lifetime, or one it never issued, with an error. Silent, DropFirst and a Script change that; the
// answer builders help a script forge datagrams. Times come from the clock it is given, so a test on
// a ManualClock can expire ids.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"

namespace Rivulo::Testing {

class FakeUdpTracker {
public:
    using Bytes = std::vector<uint8_t>;
    using TimePoint = Platform::IClock::TimePoint;

    // One request as it arrived, with accessors that read fixed offsets of the raw bytes. Those
    // built on Read32 give 0 for a field beyond the end.
    struct Datagram {
        Bytes bytes;
        std::string fromAddress;
        uint16_t fromPort = 0;
        TimePoint at{};

        int64_t ConnectionId() const { return static_cast<int64_t>(Read64(bytes, 0)); }
        int32_t Action() const { return static_cast<int32_t>(Read32(bytes, 8)); }
        int32_t TransactionId() const { return static_cast<int32_t>(Read32(bytes, 12)); }
        // Announce fields.
        int32_t Event() const { return static_cast<int32_t>(Read32(bytes, 80)); }
        uint32_t Key() const { return Read32(bytes, 88); }
        // Indexes the bytes directly, so the datagram must hold at least 98 of them; check
        // IsAnnounce first.
        uint16_t AnnouncedPort() const { return static_cast<uint16_t>(bytes[96] << 8 | bytes[97]); }
        // The size check matters here: Action of a datagram that is too short reads as 0, which
        // would pass for a connect.
        bool IsConnect() const { return bytes.size() >= 16 && Action() == 0; }
        bool IsAnnounce() const { return bytes.size() >= 98 && Action() == 1; }
        bool IsScrape() const { return bytes.size() >= 16 && Action() == 2; }
    };

    struct Reply {
        Bytes bytes;
        bool fromOtherPort = false;  // sent from a second socket of the fake
    };

    struct PeerAddress {
        std::string address;
        uint16_t port = 0;
        friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
    };

    using Script = std::function<std::vector<Reply>(const Datagram& request, FakeUdpTracker& tracker)>;

    // The clock is kept by reference and must outlive the tracker. The thread starts in the body,
    // after the members declared below thread_ have been initialised too.
    explicit FakeUdpTracker(const Platform::IClock& clock = Platform::SystemClock::Instance()) : clock_(clock) {
        socket_ = OpenBound();
        other_ = OpenBound();
        // The counter starts at 0, so this descriptor stays unreadable until the destructor writes
        // to it.
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size);
        // The kernel chose the port at bind, so it has to be read back from the socket.
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Run(); });
    }

    // The write makes wake_ readable, which ends the worker's endless poll. Joining comes before
    // closing, as the worker could otherwise use a descriptor number that has been closed or
    // reused. A script still running is waited for.
    ~FakeUdpTracker() {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(socket_);
        ::close(other_);
        ::close(wake_);
    }

    FakeUdpTracker(const FakeUdpTracker&) = delete;
    FakeUdpTracker& operator=(const FakeUdpTracker&) = delete;

    uint16_t Port() const noexcept { return port_; }
    std::string AnnounceUrl() const { return "udp://127.0.0.1:" + std::to_string(port_) + "/announce"; }

    // Silenced datagrams are still recorded and counted as handled, so the waits work for them.
    void SetSilent(bool silent) {
        std::lock_guard lock(mutex_);
        silent_ = silent;
    }
    // Replaces what is left of an earlier count. Datagrams of every kind use it up, even while
    // silent, and a script does not see the dropped ones.
    void DropFirst(int count) {
        std::lock_guard lock(mutex_);
        dropLeft_ = count;
    }
    // The script runs on the worker thread without the mutex, so it may call the setters, Received
    // and Answer. It must not wait for its own datagram to be handled, because that is counted
    // only after it returns. An empty function brings back the default answers.
    void SetScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // The age is checked when an id is used, so a new lifetime also applies to ids already issued.
    void SetConnectionIdLifetime(Platform::IClock::Duration lifetime) {
        std::lock_guard lock(mutex_);
        lifetime_ = lifetime;
    }
    void SetInterval(int32_t seconds) {
        std::lock_guard lock(mutex_);
        interval_ = seconds;
    }
    void SetPeers(std::vector<PeerAddress> peers) {
        std::lock_guard lock(mutex_);
        peers_ = std::move(peers);
    }
    void AnswerWithSeenPeers(bool on) {
        std::lock_guard lock(mutex_);
        seenPeersMode_ = on;
    }

    // Every datagram that arrived, dropped ones too, in order.
    std::vector<Datagram> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    size_t ReceivedCount() const {
        std::lock_guard lock(mutex_);
        return received_.size();
    }
    // The list grows only through default announce answers while AnswerWithSeenPeers is on.
    std::vector<PeerAddress> SeenPeers() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until `count` datagrams have arrived and been answered (or dropped); false after the
    // timeout. What a script did for them is visible to the caller afterwards.
    bool WaitForDatagrams(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&] { return handled_ >= count; }, timeout);
    }
    // A peer is listed before its answer is sent, so true does not mean that the answer has gone
    // out.
    bool WaitForSeenPeers(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&] { return seen_.size() >= count; }, timeout);
    }

    // What the fake answers when no script says otherwise.
    std::vector<Reply> Answer(const Datagram& request) {
        // The worker already holds this non-recursive mutex when it needs a default answer, so it
        // calls AnswerLocked directly; this entry is for callers without the lock, such as a
        // script.
        std::lock_guard lock(mutex_);
        return AnswerLocked(request);
    }

    // Answer builders.
    static Bytes ConnectAnswer(int32_t transactionId, int64_t connectionId) {
        Bytes out;
        Put32(out, 0);
        Put32(out, static_cast<uint32_t>(transactionId));
        Put64(out, static_cast<uint64_t>(connectionId));
        return out;
    }
    // The header takes 20 bytes and each peer 6, so two peers make 32. Addresses must be dotted
    // IPv4 text; others throw.
    static Bytes AnnounceAnswer(int32_t transactionId, int32_t interval, int32_t leechers, int32_t seeders,
                                const std::vector<PeerAddress>& peers) {
        Bytes out;
        Put32(out, 1);
        Put32(out, static_cast<uint32_t>(transactionId));
        Put32(out, static_cast<uint32_t>(interval));
        Put32(out, static_cast<uint32_t>(leechers));
        Put32(out, static_cast<uint32_t>(seeders));
        for (const auto& peer : peers) {
            in_addr address{};
            if (::inet_pton(AF_INET, peer.address.c_str(), &address) != 1) {
                throw std::invalid_argument("not an IPv4 address: " + peer.address);
            }
            // inet_pton leaves the address in network order, so its bytes are copied unswapped.
            // The port is a host number and is split high byte first: 6881 becomes 1A E1.
            const auto* raw = reinterpret_cast<const uint8_t*>(&address);
            out.insert(out.end(), raw, raw + 4);
            out.push_back(static_cast<uint8_t>(peer.port >> 8));
            out.push_back(static_cast<uint8_t>(peer.port));
        }
        return out;
    }
    // Seeders come first here, while AnnounceAnswer puts leechers before seeders.
    static Bytes ScrapeAnswer(int32_t transactionId, int32_t seeders, int32_t completed, int32_t leechers) {
        Bytes out;
        Put32(out, 2);
        Put32(out, static_cast<uint32_t>(transactionId));
        Put32(out, static_cast<uint32_t>(seeders));
        Put32(out, static_cast<uint32_t>(completed));
        Put32(out, static_cast<uint32_t>(leechers));
        return out;
    }
    static Bytes ErrorAnswer(int32_t transactionId, const std::string& text) {
        Bytes out;
        Put32(out, 3);
        Put32(out, static_cast<uint32_t>(transactionId));
        // The text has no terminator or length; it ends with the datagram.
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }

    // Reads big-endian: 00 00 07 08 gives 1800. Each byte is widened to unsigned before the shift,
    // so a high top byte cannot overflow a signed int.
    static uint32_t Read32(const Bytes& bytes, size_t at) {
        if (at + 4 > bytes.size()) {
            return 0;
        }
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
               uint32_t{bytes[at + 3]};
    }
    static uint64_t Read64(const Bytes& bytes, size_t at) {
        return uint64_t{Read32(bytes, at)} << 32 | Read32(bytes, at + 4);
    }

private:
    // Appends the high byte first, the reverse of Read32.
    static void Put32(Bytes& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    static void Put64(Bytes& out, uint64_t value) {
        Put32(out, static_cast<uint32_t>(value >> 32));
        Put32(out, static_cast<uint32_t>(value));
    }

    // The port is left at zero, which makes the kernel pick a free one, so trackers in parallel
    // tests do not collide.
    static int OpenBound() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::runtime_error("no socket for the fake tracker");
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            throw std::runtime_error("the fake tracker could not bind");
        }
        return fd;
    }

    // The condition runs with mutex_ held, so it must read the fields directly and not call the
    // locking methods.
    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, condition);
    }

    // The caller holds mutex_. Connects are settled first, then the id is checked, and only a
    // known, fresh id reaches the scrape and announce answers.
    std::vector<Reply> AnswerLocked(const Datagram& request) {
        const int32_t tid = request.TransactionId();
        // A connect with any other value in its first eight bytes falls through to the next check
        // and gets no answer at all.
        if (request.IsConnect() && request.ConnectionId() == 0x41727101980) {
            // Entries are never removed from issued_, so its size gives each connect a new id. On
            // port 40000 the first is 0x1000000000 + 40000 and the second is 7919 higher.
            const int64_t id = 0x1000000000 + static_cast<int64_t>(issued_.size()) * 7919 + port_;
            issued_[id] = clock_.Now();
            return {{ConnectAnswer(tid, id)}};
        }
        if (!request.IsAnnounce() && !request.IsScrape()) {
            return {};
        }
        const auto found = issued_.find(request.ConnectionId());
        if (found == issued_.end()) {
            return {{ErrorAnswer(tid, "Unknown connection ID")}};
        }
        // The comparison is strict: with the default two minutes, an id aged exactly 120 seconds
        // is still accepted.
        if (clock_.Now() - found->second > lifetime_) {
            return {{ErrorAnswer(tid, "Connection ID expired")}};
        }
        if (request.IsScrape()) {
            return {{ScrapeAnswer(tid, 5, 7, 3)}};
        }
        if (!seenPeersMode_) {
            return {{AnnounceAnswer(tid, interval_, 1, 2, peers_)}};
        }
        const PeerAddress self{request.fromAddress, request.AnnouncedPort()};
        // An announce with event 3 does not add its sender, and a repeated announce does not add
        // it twice.
        if (request.Event() != 3 && std::find(seen_.begin(), seen_.end(), self) == seen_.end()) {
            seen_.push_back(self);
        }
        // The asker is left out of its own answer: the third of three peers gets two peers and a
        // seeder count of 2.
        std::vector<PeerAddress> others;
        for (const auto& peer : seen_) {
            if (!(peer == self)) {
                others.push_back(peer);
            }
        }
        return {{AnnounceAnswer(tid, interval_, 0, static_cast<int32_t>(others.size()), others)}};
    }

    void Run() {
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            // Checked before the socket, so queued datagrams cannot delay the shutdown.
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                         &fromSize);
            if (n < 0) {
                continue;
            }
            Datagram datagram;
            datagram.bytes.assign(buffer.begin(), buffer.begin() + n);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            datagram.fromAddress = text;
            datagram.fromPort = ntohs(from.sin_port);
            datagram.at = clock_.Now();
            std::vector<Reply> replies;
            Script script;
            {
                std::lock_guard lock(mutex_);
                received_.push_back(datagram);
                // Drops are taken before silence is looked at, and both skip the script as well as
                // the default answer.
                if (dropLeft_ > 0) {
                    --dropLeft_;
                } else if (!silent_) {
                    // Copied under the lock and called after it, so SetScript can replace the
                    // script while this copy runs.
                    script = script_;
                    if (!script) {
                        replies = AnswerLocked(datagram);
                    }
                }
            }
            if (script) {
                replies = script(datagram, *this);
            }
            for (const auto& reply : replies) {
                ::sendto(reply.fromOtherPort ? other_ : socket_, reply.bytes.data(), reply.bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&from), fromSize);
            }
            // Waiters hear of a datagram once its answers are on their way.
            {
                // Changing the count under the mutex keeps a waiter from missing the notification
                // between its check and its sleep.
                std::lock_guard lock(mutex_);
                ++handled_;
            }
            changed_.notify_all();
        }
    }

    const Platform::IClock& clock_;
    int socket_ = -1;
    int other_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Datagram> received_;
    // Trails the size of received_ by one while the worker is busy with a datagram.
    size_t handled_ = 0;
    bool silent_ = false;
    int dropLeft_ = 0;
    Script script_;
    Platform::IClock::Duration lifetime_ = std::chrono::minutes(2);
    int32_t interval_ = 1800;
    std::vector<PeerAddress> peers_;
    bool seenPeersMode_ = false;
    std::vector<PeerAddress> seen_;
    // Issue time by id. Expired ids stay, so they are answered as expired and not as unknown.
    std::map<int64_t, TimePoint> issued_;
};

}  // namespace Rivulo::Testing
