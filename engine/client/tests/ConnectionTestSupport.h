/*
 * Gives connection tests control of both ends of a conversation. RawPeer and RawListener sit on
 * the remote side as plain sockets, and the free functions build and read the big-endian bytes
 * they exchange, so a test can check exact wire traffic or send odd input. Inside the engine,
 * TestMode logs the messages handed to it, while HeldReadsDiskManager parks block reads until the
 * test finishes them and forwards other disk work to a real manager. The recorded messages and the
 * parked reads each sit behind a mutex, so the test thread can inspect them while the engine runs.
 */
#pragma once

// Pieces of the connection tests: a peer on the far side of a loopback socket that speaks raw
// bytes, a disk manager whose block reads the test completes by hand, a mode that records what
// it is handed, and wire helpers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/EngineDiskManager.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/modes/Mode.h"
#include "engine/peer/PeerId.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace ConnectionTest {

using Bytes = std::vector<uint8_t>;

// One end of a TCP connection in plain blocking sockets, with deadlines.
class RawPeer {
public:
    RawPeer() = default;
    // Takes ownership of an already open descriptor, which the destructor closes.
    explicit RawPeer(int fd) : fd_(fd) {}
    // Leaves -1 behind, so just one of the two objects closes the descriptor. Declaring the moves
    // also removes the implicit copies, which would close it twice.
    RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RawPeer& operator=(RawPeer&& other) noexcept {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~RawPeer() { Close(); }

    // A colon in the host selects IPv6, since dotted IPv4 text has none. The optional from address
    // fixes the local end so that the far side sees a chosen source address; it is applied for
    // IPv4 hosts and ignored for IPv6 ones.
    static std::optional<RawPeer> Connect(const std::string& host, uint16_t port, const std::string& from = {}) {
        const bool v6 = host.find(':') != std::string::npos;
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return std::nullopt;
        }
        // Wrapped before anything can fail, so each early return below closes the socket through
        // the destructor.
        RawPeer peer(fd);
        if (v6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            ::inet_pton(AF_INET6, host.c_str(), &address.sin6_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return std::nullopt;
            }
        } else {
            if (!from.empty()) {
                // The port stays zero, which lets the system pick a free one while only the local
                // address is fixed.
                sockaddr_in local{};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                    return std::nullopt;
                }
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return std::nullopt;
            }
        }
        return peer;
    }

    // One send call may take just part of the buffer, so the loop continues from the first unsent
    // byte. MSG_NOSIGNAL turns writing to a closed connection into a false result instead of a
    // SIGPIPE that would end the test process.
    bool Send(const Bytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Exactly count bytes, or nothing when the deadline passes or the connection ends first.
    std::optional<Bytes> Receive(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        Bytes bytes(count);
        size_t received = 0;
        // A single deadline covers the whole read. A peer that trickles bytes cannot extend it,
        // because each wait gets only the time still left.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received < count) {
            // The cast drops fractions, so less than one millisecond left already counts as
            // expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Readable(left)) {
                return std::nullopt;
            }
            const auto n = ::recv(fd_, bytes.data() + received, count - received, 0);
            // Zero means the far side closed in an orderly way and a negative value is an error.
            // Either way the bytes gathered so far are dropped.
            if (n <= 0) {
                return std::nullopt;
            }
            received += static_cast<size_t>(n);
        }
        return bytes;
    }

    // One framed message (length and body), keep-alives skipped.
    std::optional<Bytes> ReceiveMessage(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        for (;;) {
            // The limit applies to each read separately: the prefix and the body may each take
            // that long, and a keep-alive starts the wait afresh.
            auto length = Receive(4, limit);
            if (!length) {
                return std::nullopt;
            }
            // The prefix is big-endian, so 00 00 01 02 gives 258. Widening each byte to uint32_t
            // first keeps a top byte of 0x80 or more from being shifted into the sign bit of an
            // int.
            const uint32_t n = (uint32_t{(*length)[0]} << 24) | (uint32_t{(*length)[1]} << 16) |
                               (uint32_t{(*length)[2]} << 8) | uint32_t{(*length)[3]};
            if (n == 0) {
                continue;
            }
            // The result leaves out the length prefix, so element 0 is the message id and the
            // payload starts at element 1.
            return Receive(n, limit);
        }
    }

    // Reads and discards `count` bytes; false when the connection ends or stalls first.
    bool Discard(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Lets a test drain large transfers through one 1 MiB buffer instead of holding them in
        // memory. The limit here bounds each wait for more data, not the total time.
        std::vector<uint8_t> scratch(1 << 20);
        while (count > 0) {
            if (!Readable(limit)) {
                return false;
            }
            // Capping the read at count leaves any later bytes in the socket for the next Receive.
            const auto n = ::recv(fd_, scratch.data(), std::min(count, scratch.size()), 0);
            if (n <= 0) {
                return false;
            }
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    // True once the far side closed (or reset) the connection before the deadline.
    bool ClosedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        uint8_t scratch[4096];
        // Data still in flight is read and thrown away, because the end of the stream only shows
        // up after it. Waiting in 50 ms slices means the deadline is overrun by roughly one slice
        // at most.
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Readable(std::chrono::milliseconds(50))) {
                continue;
            }
            const auto n = ::recv(fd_, scratch, sizeof scratch, 0);
            if (n <= 0) {
                return true;
            }
        }
        return false;
    }

    // Nothing arrives within the time (the connection stays open and silent).
    bool Silent(std::chrono::milliseconds limit) { return !Readable(limit); }

    uint16_t LocalPort() const {
        // sockaddr_storage has room for either address family; the family filled in by getsockname
        // then decides which port field to read.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        }
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }

    void Close() {
        // The check and the reset to -1 make repeated calls harmless, including the destructor's
        // call after an explicit Close or a move.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    // A closed or reset connection also counts as readable, which is how the callers get to see
    // recv return zero or an error. It follows that Silent is false for a closed connection as
    // well as for one that sent data.
    bool Readable(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
    }

    int fd_ = -1;
};

// A listening socket for the engine to dial.
class RawListener {
public:
    explicit RawListener(const std::string& host) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port is left at zero so the system assigns a free one at bind. getsockname then
        // writes the real port back into the same structure, and tests obtain it through Port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RawListener() { ::close(fd_); }

    uint16_t Port() const { return port_; }

    std::optional<RawPeer> Accept(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Polling first puts a bound on the wait, since accept on this blocking socket would
        // otherwise hang when the engine never dials.
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
            return std::nullopt;
        }
        const int fd = ::accept(fd_, nullptr, nullptr);
        if (fd < 0) {
            return std::nullopt;
        }
        return RawPeer(fd);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Lays out one length byte, the protocol name, eight reserved bytes, the info hash and the peer
// id. With the default 19-character name the hash starts at offset 1 + 19 + 8 = 28. The peer id is
// appended as given, without padding or a length check, and the name must fit its one-byte length.
inline Bytes Handshake(const Zelvano::InfoHash& hash, const std::string& peerId, bool fast = true,
                       const std::string& protocol = "VazErozave protocol") {
    Bytes bytes;
    bytes.push_back(static_cast<uint8_t>(protocol.size()));
    bytes.insert(bytes.end(), protocol.begin(), protocol.end());
    Bytes reserved(8, 0);
    if (fast) {
        // This bit in the last reserved byte announces support for the fast extension. Passing
        // false leaves all eight bytes zero.
        reserved[7] |= 0x04;
    }
    bytes.insert(bytes.end(), reserved.begin(), reserved.end());
    const auto& hashBytes = hash.ToArray();
    bytes.insert(bytes.end(), hashBytes.begin(), hashBytes.end());
    bytes.insert(bytes.end(), peerId.begin(), peerId.end());
    return bytes;
}

inline Bytes Frame(uint8_t id, const Bytes& payload = {}) {
    // The length counts the id byte but not its own four bytes: a 4-byte payload gives length 5
    // and a frame of 9 bytes. ReceiveMessage undoes this framing.
    const uint32_t length = static_cast<uint32_t>(payload.size() + 1);
    Bytes bytes{static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                static_cast<uint8_t>(length), id};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline Bytes Int32(int32_t value) {
    // Shifting the unsigned form gives the two's complement bytes for negative values too, so -1
    // becomes FF FF FF FF.
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Inverse of Int32. The caller must make sure that four bytes exist from offset on; in a body from
// ReceiveMessage the first integer sits at offset 1, after the id.
inline int32_t ReadInt32(const Bytes& bytes, size_t offset) {
    return static_cast<int32_t>((uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
                                (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]});
}

// A mode that accepts connections, records the handshakes, haves and blocks it is handed, sends
// no opening messages of its own, and rejects the candidates the test names.
class TestMode final : public Zelvano::Client::Mode {
public:
    TestMode(Zelvano::Client::TorrentManager& manager, Zelvano::Common::TorrentState state)
        : Mode(manager), state_(state) {}

    Zelvano::Common::TorrentState State() const override { return state_; }
    bool ShouldConnect(const Zelvano::Client::Peer& peer) override {
        // A rejectPort of zero rejects nobody; otherwise only candidates whose address carries
        // that port are refused.
        return !rejectPort || peer.ConnectionUri().Port() != rejectPort;
    }
    void HandleHandshakeMessage(Zelvano::Client::PeerId&, Zelvano::Client::Messages::Standard::HandshakeMessage& message) override {
        Record(message.ToString());
    }
    void HandleHaveMessage(Zelvano::Client::PeerId& id, Zelvano::Client::Messages::Standard::HaveMessage& message) override {
        // Record has released the mutex by the time onHave runs, so the callback may call Received
        // without deadlocking.
        Record(message.ToString());
        if (onHave) {
            onHave(id, message.PieceIndex());
        }
    }
    void HandlePieceMessage(Zelvano::Client::PeerId&, Zelvano::Client::Messages::Standard::PieceMessage& message) override {
        Record(message.ToString());
    }
    void HandlePeerConnected(const std::shared_ptr<Zelvano::Client::PeerId>&, Zelvano::Common::Direction) override {}
    // Does no more than keep the monitor updated.
    void Tick(int32_t counter) override { UpdateMonitor(counter); }

    // Hands back a copy taken under the lock, so the test can walk it while the loop keeps
    // recording.
    std::vector<std::string> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    int32_t rejectPort = 0;
    // Runs on the loop for every have (set before the first peer connects).
    std::function<void(Zelvano::Client::PeerId&, int32_t)> onHave;

private:
    void Record(std::string text) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(text));
    }

    Zelvano::Common::TorrentState state_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
};

// The engine's disk manager, except that block reads wait for the test to complete them.
class HeldReadsDiskManager final : public Zelvano::Client::IDiskManager {
public:
    // Everything needed to finish a read later. The span does not own its memory, so whoever
    // queued the read must keep the buffer alive until the callback has run.
    struct Read {
        int64_t offset;
        std::span<uint8_t> buffer;
        int32_t count;
        DiskIOCallback callback;
    };

    explicit HeldReadsDiskManager(std::shared_ptr<Zelvano::Client::PieceWriters::PieceWriter> writer)
        : inner_(std::move(writer)) {}

    size_t Pending() const {
        std::lock_guard lock(mutex_);
        return reads_.size();
    }
    // Completes the held read at `offset`: its bytes become `fill`, or it fails.
    bool Complete(int64_t offset, bool successful, uint8_t fill = 0) {
        // The read is taken out of the queue under the lock but finished outside it, since the
        // callback may queue the next read and QueueRead takes the same mutex.
        Read read{};
        {
            std::lock_guard lock(mutex_);
            // Matching is by offset alone. When two held reads share an offset, the one queued
            // first is completed and the other stays.
            auto found = std::find_if(reads_.begin(), reads_.end(), [&](const Read& r) { return r.offset == offset; });
            if (found == reads_.end()) {
                return false;
            }
            read = *found;
            reads_.erase(found);
        }
        if (successful) {
            // The buffer must be filled before the callback, which may use the data straight away.
            // A failed read leaves the buffer untouched.
            std::memset(read.buffer.data(), fill, static_cast<size_t>(read.count));
        }
        read.callback(successful);
        return true;
    }
    // Offsets are listed in the order in which the reads were queued.
    std::vector<int64_t> Offsets() const {
        std::lock_guard lock(mutex_);
        std::vector<int64_t> offsets;
        for (const auto& read : reads_) {
            offsets.push_back(read.offset);
        }
        return offsets;
    }

    int64_t QueuedWrites() const override { return inner_.QueuedWrites(); }
    void QueueWrite(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager, int64_t offset,
                    std::span<const uint8_t> buffer, int32_t count, DiskIOCallback callback) override {
        inner_.QueueWrite(manager, offset, buffer, count, std::move(callback));
    }
    void QueueRead(const std::shared_ptr<Zelvano::Client::TorrentManager>&, int64_t offset, std::span<uint8_t> buffer,
                   int32_t count, DiskIOCallback callback) override {
        // The one operation that is not forwarded: the read waits here until Complete or Dispose
        // calls its callback.
        std::lock_guard lock(mutex_);
        reads_.push_back({offset, buffer, count, std::move(callback)});
    }
    void BeginGetHash(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager, int32_t pieceIndex,
                      HashCallback callback) override {
        inner_.BeginGetHash(manager, pieceIndex, std::move(callback));
    }
    void QueueFlush(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager, int32_t pieceIndex,
                    DiskIOCallback callback) override {
        inner_.QueueFlush(manager, pieceIndex, std::move(callback));
    }
    std::shared_ptr<Zelvano::Common::WaitHandle> CloseFileStreams(
        const std::shared_ptr<Zelvano::Client::TorrentManager>& manager) override {
        return inner_.CloseFileStreams(manager);
    }
    void CancelPendingOperations(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager) override {
        inner_.CancelPendingOperations(manager);
    }
    void MoveFiles(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager, const std::filesystem::path& newRoot,
                   bool overWriteExisting, DiskIOCallback callback) override {
        inner_.MoveFiles(manager, newRoot, overWriteExisting, std::move(callback));
    }
    void MoveFile(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager, const FilePtr& file,
                  const std::filesystem::path& newRoot) override {
        inner_.MoveFile(manager, file, newRoot);
    }
    bool CheckAllFilesExist(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager,
                            std::span<const FilePtr> files) override {
        return inner_.CheckAllFilesExist(manager, files);
    }
    bool CheckAnyFilesExist(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager) override {
        return inner_.CheckAnyFilesExist(manager);
    }
    int32_t Overload() const override { return inner_.Overload(); }
    // Held reads never reach inner_, so the read rate and total do not include the blocks that
    // Complete fills in.
    int64_t ReadRate() const override { return inner_.ReadRate(); }
    int64_t WriteRate() const override { return inner_.WriteRate(); }
    int64_t TotalRead() const override { return inner_.TotalRead(); }
    int64_t TotalWritten() const override { return inner_.TotalWritten(); }
    Zelvano::Client::RateLimiter& ReadLimiter() override { return inner_.ReadLimiter(); }
    Zelvano::Client::RateLimiter& WriteLimiter() override { return inner_.WriteLimiter(); }
    bool Disposed() const override { return inner_.Disposed(); }
    void Dispose() override {
        // Reads still held fail, as a disposed manager's do.
        std::deque<Read> reads;
        {
            std::lock_guard lock(mutex_);
            // Swapping the queue out empties it under the lock and lets the callbacks run without
            // it, so one that calls back into this object cannot deadlock.
            reads.swap(reads_);
        }
        for (auto& read : reads) {
            read.callback(false);
        }
        // Comes last, so the held callbacks run while the inner manager is still usable.
        inner_.Dispose();
    }

private:
    Zelvano::Client::EngineDiskManager inner_;
    mutable std::mutex mutex_;
    std::deque<Read> reads_;
};

}  // namespace ConnectionTest
