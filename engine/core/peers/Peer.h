#pragma once

// What the engine knows about one remote peer of a torrent, connected or not, and the peer address
// forms of trackers, the DHT and peer exchange: compact IPv4 (4 address bytes and a big-endian
// port), compact IPv6 (16 + 2 bytes) and the tracker dictionary ("ip", "port", "peer id").
//
// A peer id is its raw bytes (20 from a handshake), empty while unknown. Two records are the same
// peer when their hosts are the same address and, when both ids are known, the ids are equal;
// without both ids the ports must match too (every peer behind one address is its own).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/peers/Uri.h"
#include "engine/metainfo/EncryptionTypes.h"

namespace Zelvano::BEncoding {
class BEncodedDictionary;
class BEncodedList;
class BEncodedString;
}  // namespace Zelvano::BEncoding

namespace Zelvano::Client {

class Peer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using PeerList = std::vector<std::shared_ptr<Peer>>;

    Peer(std::vector<uint8_t> peerId, Client::Uri connectionUri, EncryptionTypes encryption = EncryptionTypes::All);

    int32_t CleanedUpCount() const noexcept { return cleanedUpCount_; }
    void SetCleanedUpCount(int32_t value) noexcept { cleanedUpCount_ = value; }
    const Client::Uri& ConnectionUri() const noexcept { return connectionUri_; }
    EncryptionTypes Encryption() const noexcept { return encryption_; }
    void SetEncryption(EncryptionTypes value) noexcept { encryption_ = value; }
    int32_t FailedConnectionAttempts() const noexcept { return failedConnectionAttempts_; }
    void SetFailedConnectionAttempts(int32_t value) noexcept { failedConnectionAttempts_ = value; }
    int32_t LocalPort() const noexcept { return localPort_; }
    void SetLocalPort(int32_t value) noexcept { localPort_ = value; }
    int32_t TotalHashFails() const noexcept { return totalHashFails_; }
    bool IsSeeder() const noexcept { return isSeeder_; }
    void SetIsSeeder(bool value) noexcept { isSeeder_ = value; }
    const std::vector<uint8_t>& PeerId() const noexcept { return peerId_; }
    void SetPeerId(std::span<const uint8_t> value) { peerId_.assign(value.begin(), value.end()); }
    int32_t RepeatedHashFails() const noexcept { return repeatedHashFails_; }
    TimePoint LastConnectionAttempt() const noexcept { return lastConnectionAttempt_; }
    void SetLastConnectionAttempt(TimePoint value) noexcept { lastConnectionAttempt_ = value; }
    bool IsIPv6() const noexcept { return connectionUri_.IsIPv6(); }

    // The URI's text.
    const std::string& ToString() const noexcept { return connectionUri_.ToString(); }
    bool Equals(const Peer& other) const noexcept;
    // Of the host alone, so that it agrees with Equals.
    size_t GetHashCode() const noexcept;
    friend bool operator==(const Peer& a, const Peer& b) noexcept { return a.Equals(b); }

    // A failure raises both counts; a pass lowers the repeated one while it is above 0.
    void HashedPiece(bool succeeded) noexcept;

    // 18 bytes for an IPv6 host, else 6. TorrentException "Invalid hostname: {0}" for a host that
    // is no address.
    std::vector<uint8_t> CompactPeer() const;
    // The address bytes, then the port in 2 big-endian bytes; IndexOutOfRangeException when they do
    // not fit.
    void CompactPeer(std::span<uint8_t> buffer, size_t offset) const;
    // The low 16 bits of the port, big-endian.
    static std::vector<uint8_t> HostToNetworkOrder(int32_t port);

    // A tracker's peer list: dictionaries and compact IPv4 strings; entries of another kind, and
    // dictionaries that are no valid peer, are skipped.
    static PeerList Decode(const BEncoding::BEncodedList& peers);
    // Compact IPv4: whole 6-byte entries, a trailing partial one ignored.
    static PeerList Decode(const BEncoding::BEncodedString& peers);
    static PeerList Decode(std::span<const uint8_t> peers);
    static PeerList Decode(const std::vector<uint8_t>& peers) { return Decode(std::span<const uint8_t>(peers)); }
    // Compact IPv6: whole 18-byte entries, a trailing partial one ignored.
    static PeerList DecodeIPv6(const BEncoding::BEncodedString& peers);
    static PeerList DecodeIPv6(std::span<const uint8_t> peers);
    static PeerList DecodeIPv6(const std::vector<uint8_t>& peers) { return DecodeIPv6(std::span<const uint8_t>(peers)); }
    // "ip" must be a literal IPv4 or IPv6 address (never a name: the engine does not resolve what
    // a tracker chose), "port" an integer from 1 to 65535, "peer id" (or else "peer_id") a string
    // when present. Anything else fails: KeyNotFoundException for a missing key, InvalidCastException
    // for a value of the wrong kind, UriFormatException for a bad address or port.
    static std::shared_ptr<Peer> DecodeFromDict(const BEncoding::BEncodedDictionary& dict);
    // Each peer's compact form as a string.
    static std::shared_ptr<BEncoding::BEncodedList> Encode(const PeerList& peers);

private:
    int32_t cleanedUpCount_ = 0;
    Client::Uri connectionUri_;
    EncryptionTypes encryption_;
    int32_t failedConnectionAttempts_ = 0;
    int32_t localPort_ = 0;
    int32_t totalHashFails_ = 0;
    bool isSeeder_ = false;
    std::vector<uint8_t> peerId_;
    int32_t repeatedHashFails_ = 0;
    TimePoint lastConnectionAttempt_{};
};

}  // namespace Zelvano::Client
