#pragma once

// A test peer that speaks the peer wire protocol as raw bytes over loopback TCP, with blocking
// sockets and its own threads, independent of the engine's connection code: the handshake
// ("\x13VazErozave protocol", 8 reserved bytes, info hash, peer id) and length-prefixed messages.
// RawSocket is one connection (built to send anything, well-formed or not); RawSeeder serves a
// torrent's files to whoever connects and records what it was asked for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/swarm/support/TorrentFixture.h"

namespace Rivulo::Swarm {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

inline constexpr char kProtocol[] = "VazErozave protocol";

namespace Wire {
inline constexpr uint8_t Choke = 0, Unchoke = 1, Interested = 2, NotInterested = 3, Have = 4, Bitfield = 5,
                         Request = 6, Piece = 7, Cancel = 8, Port = 9, SuggestPiece = 13, HaveAll = 14,
                         HaveNone = 15, RejectRequest = 16, AllowedFast = 17, Extended = 20;
}

// Reserved byte 7, bit 0x04.
inline constexpr uint8_t kFastPeerBit = 0x04;

Bytes Handshake(std::span<const uint8_t> infoHash, std::span<const uint8_t> peerId, bool fastPeer = false,
                const std::string& protocol = kProtocol);
// A 20-byte peer id of our own client kind, unique per call.
Bytes MakePeerId();
// Length, id, payload.
Bytes Frame(uint8_t id, std::span<const uint8_t> payload = {});
Bytes RequestFrame(uint32_t piece, uint32_t offset, uint32_t length);
Bytes BitfieldFrame(int32_t pieceCount, bool all);
void PutU32(Bytes& out, uint32_t value);
uint32_t GetU32(std::span<const uint8_t> in, size_t at = 0);

struct WireMessage {
    bool keepAlive = false;
    uint8_t id = 0;
    Bytes payload;
};

enum class ReadResult { Ok, Closed, TimedOut };

class RawSocket {
public:
    // A blocking connect to host:port; fails with std::runtime_error. `from`, when given, is the
    // local address to connect from (another 127.0.0.x).
    static RawSocket Connect(const std::string& host, uint16_t port, const std::string& from = {});
    explicit RawSocket(int fd) noexcept : fd_(fd) {}
    RawSocket() = default;
    RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept;
    ~RawSocket() { Close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool IsOpen() const noexcept { return fd_ >= 0; }
    // False once the other side has gone (or closed us).
    bool Send(std::span<const uint8_t> data);
    ReadResult ReadExactly(std::span<uint8_t> out, Millis timeout);
    // A frame whose declared length is above `limit` counts as Closed (our own sanity bound).
    std::optional<WireMessage> ReadMessage(Millis timeout, ReadResult* why = nullptr, uint32_t limit = 1u << 20);
    // The other side's 68-byte handshake.
    std::optional<Bytes> ReadHandshake(Millis timeout, ReadResult* why = nullptr);
    // Discards whatever arrives until the other side closes (true) or the time runs out (false).
    bool WaitClosed(Millis timeout);
    // Half-second polls: true while nothing says the connection is gone.
    bool StillOpen();
    // Both directions shut, the descriptor kept (safe while another thread still sends).
    void Shutdown() noexcept;
    void Close() noexcept;

private:
    int fd_ = -1;
};

// Serves the torrent's data from files below a folder (as Generate wrote them) on host:port.
// Every connection: handshake checked against the info hash, our handshake, a full bit field,
// unchoke on interest, each request answered with its block. Requests are recorded.
class RawSeeder {
public:
    RawSeeder(const GeneratedTorrent& torrent, std::filesystem::path saveFolder, std::string host = "127.0.0.1");
    ~RawSeeder();
    RawSeeder(const RawSeeder&) = delete;
    RawSeeder& operator=(const RawSeeder&) = delete;

    uint16_t Port() const noexcept { return port_; }
    const std::string& Host() const noexcept { return host_; }
    // A pause before each block is sent; zero sends at once.
    void SetPacing(std::chrono::microseconds perBlock) { pacingMicros_.store(perBlock.count()); }
    // While paused, requested blocks are held back (a peer that stalls); unpausing sends them.
    void SetPaused(bool paused);

    // Pieces for which at least one block was requested, by any connection so far.
    std::set<int32_t> RequestedPieces() const;
    int64_t BlocksServed() const noexcept { return blocksServed_.load(); }
    int32_t Connections() const noexcept { return connections_.load(); }
    // Connections whose handshake was wrong, or which sent something we cannot parse.
    int32_t BadConnections() const noexcept { return bad_.load(); }

    void Stop();

private:
    struct FileSlot {
        int64_t offset;
        int64_t length;
        int fd;
    };
    void AcceptLoop();
    void Serve(int fd);
    bool ReadBlock(int64_t offset, std::span<uint8_t> out) const;

    std::string host_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    Bytes infoHash_;
    Bytes peerId_;
    int32_t pieceCount_ = 0;
    int32_t pieceLength_ = 0;
    int64_t totalLength_ = 0;
    std::vector<FileSlot> files_;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> pacingMicros_{0};
    std::atomic<int64_t> blocksServed_{0};
    std::atomic<int32_t> connections_{0};
    std::atomic<int32_t> bad_{0};
    mutable std::mutex mutex_;
    std::set<int32_t> requested_;     // under mutex_
    bool paused_ = false;             // under mutex_
    std::condition_variable pauseChanged_;
    std::vector<int> openFds_;        // under mutex_
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // under mutex_
};

}  // namespace Rivulo::Swarm
