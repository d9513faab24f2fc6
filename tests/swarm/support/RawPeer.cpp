#include "tests/swarm/support/RawPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/metainfo/Torrent.h"

namespace Rivulo::Swarm {

namespace {

constexpr uint32_t kBlock = 16384;

sockaddr_in Address(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    // Loopback only: these peers never reach anything else.
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("not a loopback address: " + host);
    }
    return address;
}

bool SendAll(int fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly out.size() bytes, waiting at most `timeout` in all.
ReadResult ReadAll(int fd, std::span<uint8_t> out, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t done = 0;
    while (done < out.size()) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ReadResult::TimedOut;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 500)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return ReadResult::Closed;
        }
        if (ready == 0) {
            continue;
        }
        const auto n = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return ReadResult::Closed;
        }
        done += static_cast<size_t>(n);
    }
    return ReadResult::Ok;
}

}  // namespace

void PutU32(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint32_t GetU32(std::span<const uint8_t> in, size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

Bytes Handshake(std::span<const uint8_t> infoHash, std::span<const uint8_t> peerId, bool fastPeer,
                const std::string& protocol) {
    Bytes out(1 + protocol.size() + 8 + infoHash.size() + peerId.size(), 0);
    out[0] = static_cast<uint8_t>(protocol.size());
    size_t at = 1;
    std::memcpy(out.data() + at, protocol.data(), protocol.size());
    at += protocol.size();
    if (fastPeer) {
        out[at + 7] |= kFastPeerBit;
    }
    at += 8;
    std::memcpy(out.data() + at, infoHash.data(), infoHash.size());
    at += infoHash.size();
    std::memcpy(out.data() + at, peerId.data(), peerId.size());
    return out;
}

Bytes MakePeerId() {
    static std::atomic<uint32_t> counter{0};
    static const uint32_t salt = std::random_device{}();
    std::string id = "-TP0001-";
    const auto n = counter.fetch_add(1);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06u%06u", salt % 1000000u, n % 1000000u);
    id += digits;
    return Bytes(id.begin(), id.end());
}

Bytes Frame(uint8_t id, std::span<const uint8_t> payload) {
    Bytes out;
    PutU32(out, static_cast<uint32_t>(payload.size() + 1));
    out.push_back(id);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes RequestFrame(uint32_t piece, uint32_t offset, uint32_t length) {
    Bytes payload;
    PutU32(payload, piece);
    PutU32(payload, offset);
    PutU32(payload, length);
    return Frame(Wire::Request, payload);
}

Bytes BitfieldFrame(int32_t pieceCount, bool all) {
    Bytes bits(static_cast<size_t>((pieceCount + 7) / 8), 0);
    if (all) {
        for (int32_t i = 0; i < pieceCount; ++i) {
            bits[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return Frame(Wire::Bitfield, bits);
}

RawSocket RawSocket::Connect(const std::string& host, uint16_t port, const std::string& from) {
    const auto address = Address(host, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    RawSocket socket(fd);
    if (!from.empty()) {
        const auto local = Address(from, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
        }
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void RawSocket::Shutdown() noexcept {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

void RawSocket::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawSocket::Send(std::span<const uint8_t> data) { return fd_ >= 0 && SendAll(fd_, data); }

ReadResult RawSocket::ReadExactly(std::span<uint8_t> out, Millis timeout) {
    if (fd_ < 0) {
        return ReadResult::Closed;
    }
    return ReadAll(fd_, out, timeout);
}

std::optional<WireMessage> RawSocket::ReadMessage(Millis timeout, ReadResult* why, uint32_t limit) {
    ReadResult dummy;
    ReadResult& result = why ? *why : dummy;
    uint8_t header[4];
    result = ReadExactly(header, timeout);
    if (result != ReadResult::Ok) {
        return std::nullopt;
    }
    const auto length = GetU32(header);
    WireMessage message;
    if (length == 0) {
        message.keepAlive = true;
        return message;
    }
    if (length > limit) {
        result = ReadResult::Closed;
        return std::nullopt;
    }
    Bytes body(length);
    result = ReadExactly(body, timeout);
    if (result != ReadResult::Ok) {
        return std::nullopt;
    }
    message.id = body[0];
    message.payload.assign(body.begin() + 1, body.end());
    return message;
}

std::optional<Bytes> RawSocket::ReadHandshake(Millis timeout, ReadResult* why) {
    Bytes bytes(68);
    const auto result = ReadExactly(bytes, timeout);
    if (why) {
        *why = result;
    }
    if (result != ReadResult::Ok) {
        return std::nullopt;
    }
    return bytes;
}

bool RawSocket::WaitClosed(Millis timeout) {
    if (fd_ < 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t sink[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        if (ready <= 0) {
            continue;
        }
        const auto n = ::recv(fd_, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
    return false;
}

bool RawSocket::StillOpen() {
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return true;
    }
    uint8_t byte;
    const auto n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// ---- RawSeeder ------------------------------------------------------------------------------

RawSeeder::RawSeeder(const GeneratedTorrent& torrent, std::filesystem::path saveFolder, std::string host)
    : host_(std::move(host)),
      infoHash_(torrent.torrent->InfoHash().ToArray()),
      peerId_(MakePeerId()),
      pieceCount_(torrent.torrent->Pieces().Count()),
      pieceLength_(torrent.torrent->PieceLength()),
      totalLength_(torrent.totalLength) {
    int64_t offset = 0;
    for (size_t i = 0; i < torrent.files.size(); ++i) {
        const auto path = saveFolder / torrent.relativePaths[i];
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path.string());
        }
        files_.push_back({offset, torrent.files[i].length, fd});
        offset += torrent.files[i].length;
    }
    const auto address = Address(host_, 0);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error(std::string("raw seeder cannot listen: ") + std::strerror(errno));
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawSeeder::~RawSeeder() {
    Stop();
    for (const auto& file : files_) {
        ::close(file.fd);
    }
}

void RawSeeder::SetPaused(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    pauseChanged_.notify_all();
}

void RawSeeder::Stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
    }
    pauseChanged_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (const int fd : openFds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

std::set<int32_t> RawSeeder::RequestedPieces() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void RawSeeder::AcceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections_;
        std::lock_guard lock(mutex_);
        if (stopping_.load()) {
            ::close(fd);
            break;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool RawSeeder::ReadBlock(int64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    for (const auto& file : files_) {
        if (done == out.size()) {
            break;
        }
        const int64_t at = offset + static_cast<int64_t>(done);
        if (at >= file.offset + file.length || file.length == 0) {
            continue;
        }
        if (at < file.offset) {
            return false;
        }
        const auto take = static_cast<size_t>(std::min<int64_t>(file.offset + file.length - at,
                                                                 static_cast<int64_t>(out.size() - done)));
        const auto n = ::pread(file.fd, out.data() + done, take, at - file.offset);
        if (n != static_cast<ssize_t>(take)) {
            return false;
        }
        done += take;
    }
    return done == out.size();
}

void RawSeeder::Serve(int fd) {
    RawSocket socket(fd);
    const auto finish = [&] {
        std::lock_guard lock(mutex_);
        std::erase(openFds_, fd);
    };
    ReadResult why;
    auto handshake = socket.ReadHandshake(Millis(30000), &why);
    if (!handshake || (*handshake)[0] != 19 ||
        std::memcmp(handshake->data() + 1, kProtocol, 19) != 0 ||
        !std::equal(infoHash_.begin(), infoHash_.end(), handshake->begin() + 28)) {
        ++bad_;
        finish();
        return;
    }
    if (!socket.Send(Handshake(infoHash_, peerId_)) || !socket.Send(BitfieldFrame(pieceCount_, true))) {
        finish();
        return;
    }
    Bytes piece;
    while (!stopping_.load()) {
        auto message = socket.ReadMessage(Millis(1000), &why, 1u << 17);
        if (!message) {
            if (why == ReadResult::TimedOut) {
                continue;
            }
            break;
        }
        if (message->keepAlive) {
            continue;
        }
        if (message->id == Wire::Interested) {
            if (!socket.Send(Frame(Wire::Unchoke))) {
                break;
            }
        } else if (message->id == Wire::Request && message->payload.size() == 12) {
            const auto index = GetU32(message->payload, 0);
            const auto begin = GetU32(message->payload, 4);
            const auto length = GetU32(message->payload, 8);
            const int64_t offset = int64_t{index} * pieceLength_ + begin;
            if (index >= static_cast<uint32_t>(pieceCount_) || length == 0 || length > 2 * kBlock ||
                offset + length > totalLength_) {
                ++bad_;
                break;
            }
            {
                std::lock_guard lock(mutex_);
                requested_.insert(static_cast<int32_t>(index));
            }
            if (const auto pause = pacingMicros_.load(); pause > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause));
            }
            {
                std::unique_lock lock(mutex_);
                pauseChanged_.wait(lock, [&] { return !paused_ || stopping_.load(); });
            }
            piece.clear();
            PutU32(piece, 9 + length);
            piece.push_back(Wire::Piece);
            PutU32(piece, index);
            PutU32(piece, begin);
            piece.resize(13 + length);
            if (!ReadBlock(offset, std::span<uint8_t>(piece.data() + 13, length))) {
                break;
            }
            // Counted before it is sent: the peer may look at the count as soon as the block arrives.
            ++blocksServed_;
            if (!socket.Send(piece)) {
                --blocksServed_;
                break;
            }
        }
    }
    finish();
}

}  // namespace Rivulo::Swarm
