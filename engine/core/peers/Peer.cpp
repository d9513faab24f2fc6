#include "engine/core/peers/Peer.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "engine/core/EndPoint.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;

Peer::Peer(std::vector<uint8_t> peerId, Client::Uri connectionUri, EncryptionTypes encryption)
    : connectionUri_(std::move(connectionUri)), encryption_(encryption), peerId_(std::move(peerId)) {}

bool Peer::Equals(const Peer& other) const noexcept {
    if (connectionUri_.CanonicalHost() != other.connectionUri_.CanonicalHost()) {
        return false;
    }
    if (!peerId_.empty() && !other.peerId_.empty()) {
        // With both ids known the port no longer matters: the same id on ports 6881 and 50000 is
        // one peer.
        return peerId_ == other.peerId_;
    }
    return connectionUri_.Port() == other.connectionUri_.Port();
}

// Equal peers may differ in port, or in one of them lacking an id, so neither can go into the
// hash. Peers behind one address therefore all collide.
size_t Peer::GetHashCode() const noexcept { return std::hash<std::string>{}(connectionUri_.CanonicalHost()); }

// Two failures and then a pass leave the repeated count at 1 and the total at 2.
void Peer::HashedPiece(bool succeeded) noexcept {
    if (succeeded) {
        if (repeatedHashFails_ > 0) {
            --repeatedHashFails_;
        }
    } else {
        ++repeatedHashFails_;
        ++totalHashFails_;
    }
}

std::vector<uint8_t> Peer::CompactPeer() const {
    std::vector<uint8_t> bytes(IsIPv6() ? 18 : 6);
    CompactPeer(bytes, 0);
    return bytes;
}

void Peer::CompactPeer(std::span<uint8_t> buffer, size_t offset) const {
    const std::vector<uint8_t> address = EndPoint(connectionUri_.Host()).GetAddressBytes();
    // The offset is tested first because the unsigned subtraction would otherwise wrap to a huge
    // size and let the copy run past the buffer.
    if (offset > buffer.size() || buffer.size() - offset < address.size() + 2) {
        throw IndexOutOfRangeException();
    }
    std::copy(address.begin(), address.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    const std::vector<uint8_t> port = HostToNetworkOrder(connectionUri_.Port());
    buffer[offset + address.size()] = port[0];
    buffer[offset + address.size() + 1] = port[1];
}

std::vector<uint8_t> Peer::HostToNetworkOrder(int32_t port) {
    // Port 6881 is 0x1AE1 and gives the bytes 0x1A, 0xE1; the casts drop higher bits.
    return {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

Peer::PeerList Peer::Decode(const BEncodedList& peers) {
    PeerList list;
    list.reserve(peers.Count());
    for (const auto& entry : peers) {
        if (auto dict = BEncoding::TryCast<BEncodedDictionary>(entry)) {
            try {
                list.push_back(DecodeFromDict(*dict));
            } catch (const KeyNotFoundException&) {
            } catch (const InvalidCastException&) {
            } catch (const FormatException&) {
            }
            // A bad entry costs only itself.
        } else if (auto compact = BEncoding::TryCast<BEncodedString>(entry)) {
            // One string may hold many peers, so a single entry can add several to the list.
            PeerList more = Decode(*compact);
            list.insert(list.end(), more.begin(), more.end());
        }
    }
    return list;
}

Peer::PeerList Peer::Decode(const BEncodedString& peers) { return Decode(peers.Span()); }

Peer::PeerList Peer::Decode(std::span<const uint8_t> peers) {
    PeerList list;
    if (peers.size() < 6) {
        return list;
    }
    list.reserve(peers.size() / 6 + 1);
    // The index advances only when 6 bytes were left, so the subtraction cannot wrap. With 13
    // bytes the loop runs at 0 and 6, then stops at 12 with one byte over.
    for (size_t i = 0; peers.size() - i >= 6; i += 6) {
        const int port = peers[i + 4] << 8 | peers[i + 5];
        // The address bytes are printed as decimal numbers, not as characters.
        std::string uri = fmt::format("tcp://{}.{}.{}.{}:{}", peers[i], peers[i + 1], peers[i + 2], peers[i + 3], port);
        list.push_back(std::make_shared<Peer>(std::vector<uint8_t>(), Client::Uri(std::move(uri))));
    }
    return list;
}

Peer::PeerList Peer::DecodeIPv6(const BEncodedString& peers) { return DecodeIPv6(peers.Span()); }

Peer::PeerList Peer::DecodeIPv6(std::span<const uint8_t> peers) {
    PeerList list;
    if (peers.empty()) {
        return list;
    }
    list.reserve(peers.size() / 18 + 1);
    for (size_t i = 0; peers.size() - i > 17; i += 18) {
        std::string uri = "tcp://[";
        for (size_t group = 0; group < 8; ++group) {
            const int value = peers[i + 2 * group] << 8 | peers[i + 2 * group + 1];
            // Groups are written without leading zeros and without "::" shortening, as in
            // 2001:db8:0:0:0:0:0:1. Uri's canonical host makes this equal to 2001:db8::1.
            uri += fmt::format("{:x}", value);
            if (group < 7) {
                uri += ':';
            }
        }
        const int port = peers[i + 16] << 8 | peers[i + 17];
        // The closing slash stays in the URI's text, so these peers print with it while IPv4 ones
        // do not; Equals looks at host and port and is not affected.
        uri += fmt::format("]:{}/", port);
        list.push_back(std::make_shared<Peer>(std::vector<uint8_t>(), Client::Uri(std::move(uri))));
    }
    return list;
}

std::shared_ptr<Peer> Peer::DecodeFromDict(const BEncodedDictionary& dict) {
    std::vector<uint8_t> peerId;
    // A "peer id" of the wrong kind fails in the cast; "peer_id" is consulted only when the first
    // key is absent.
    if (auto id = dict.TryGetValue("peer id")) {
        peerId = BEncoding::Cast<BEncodedString>(id)->TextBytes();
    } else if (auto other = dict.TryGetValue("peer_id")) {
        peerId = BEncoding::Cast<BEncodedString>(other)->TextBytes();
    }

    auto ipBytes = BEncoding::Cast<BEncodedString>(dict["ip"])->Span();
    std::string_view ip(reinterpret_cast<const char*>(ipBytes.data()), ipBytes.size());
    // The literal test takes IPv6 without brackets and the URI below adds them again, so "[::1]"
    // and "::1" give the same peer.
    if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') {
        ip = ip.substr(1, ip.size() - 2);
    }
    Uri::HostKind kind;
    // Has to be tested here, because Uri itself accepts names such as "example.com".
    if (!Uri::IsAddressLiteral(ip, &kind)) {
        throw UriFormatException("Invalid URI: The hostname could not be parsed.");
    }
    const int64_t port = BEncoding::Cast<BEncodedNumber>(dict["port"])->Number();
    // Compared at 64 bits, before anything is narrowed. Uri alone would accept port 0.
    if (port < 1 || port > 65535) {
        throw UriFormatException("Invalid URI: Invalid port specified.");
    }
    std::string uri = kind == Uri::HostKind::IPv6 ? fmt::format("tcp://[{}]:{}", ip, port)
                                                  : fmt::format("tcp://{}:{}", ip, port);
    return std::make_shared<Peer>(std::move(peerId), Client::Uri(std::move(uri)));
}

std::shared_ptr<BEncodedList> Peer::Encode(const PeerList& peers) {
    auto list = std::make_shared<BEncodedList>(peers.size());
    for (const auto& peer : peers) {
        // Unlike in Decode, one failure ends the whole call: a peer whose host is a name makes
        // CompactPeer throw.
        list->Add(std::make_shared<BEncodedString>(peer->CompactPeer()));
    }
    return list;
}

}  // namespace Zelvano::Client
