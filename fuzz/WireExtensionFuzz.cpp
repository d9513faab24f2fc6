// Extension-protocol dictionaries and the peer lists inside them. The first input byte is the
// extension id (this engine's 0 to 3, or anything); the rest is the frame's payload. A payload either
// decodes or fails with the decoders' own error kinds. A decoded peer exchange yields only peers
// whose compact form gives back the bytes they came from; the payload read as a tracker's peer list
// yields only peers at literal addresses.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/BEncoding.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/PeerMessage.h"

namespace {

using namespace Zelvano::Client;
using namespace Zelvano::Client::Messages;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <typename F>
bool Refused(F&& work) {
    try {
        work();
        return false;
    } catch (const Zelvano::TorrentException&) {
    } catch (const Zelvano::BEncoding::BEncodingException&) {
    } catch (const Zelvano::InvalidCastException&) {
    } catch (const Zelvano::ArgumentException&) {
    }
    return true;
}

void CheckCompact(std::span<const uint8_t> bytes, bool v6) {
    const size_t entry = v6 ? 18 : 6;
    auto peers = v6 ? Peer::DecodeIPv6(bytes) : Peer::Decode(bytes);
    Require(peers.size() == bytes.size() / entry);
    for (size_t i = 0; i < peers.size(); ++i) {
        const auto compact = peers[i]->CompactPeer();
        Require(compact.size() == entry);
        Require(std::equal(compact.begin(), compact.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * entry)));
    }
}

void CheckExtension(uint8_t id, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame(payload.size() + 6);
    const auto length = static_cast<uint32_t>(payload.size() + 2);
    frame[0] = static_cast<uint8_t>(length >> 24);
    frame[1] = static_cast<uint8_t>(length >> 16);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    frame[4] = 20;
    frame[5] = id;
    std::copy(payload.begin(), payload.end(), frame.begin() + 6);

    std::shared_ptr<PeerMessage> message;
    if (Refused([&] { message = PeerMessage::DecodeMessage(frame, 0, frame.size(), nullptr); })) {
        return;
    }
    Require(message != nullptr && id <= 3);
    Require(message->Encode().size() == static_cast<size_t>(message->ByteLength()));
    if (auto pex = std::dynamic_pointer_cast<Libtorrent::PeerExchangeMessage>(message)) {
        CheckCompact(pex->Added(), false);
        CheckCompact(pex->Dropped(), false);
        CheckCompact(pex->Added6(), true);
        CheckCompact(pex->Dropped6(), true);
    }
    if (auto handshake = std::dynamic_pointer_cast<Libtorrent::ExtendedHandshakeMessage>(message)) {
        Require(handshake->LocalPort() >= 0 && handshake->LocalPort() <= 65535);
        // An extension is usable exactly when an id can be had for it, and that id is never 0.
        const auto& supports = handshake->Supports();
        for (const auto& support : supports) {
            if (supports.Supports(support.Name())) {
                Require(supports.MessageId(support) != 0);
            } else {
                Require(Refused([&] { supports.MessageId(support); }));
            }
        }
    }
    if (auto metadata = std::dynamic_pointer_cast<Libtorrent::LTMetadata>(message)) {
        Require(metadata->Piece() >= 0 && metadata->MetadataPiece().size() <= 16384);
    }
}

void CheckTrackerPeers(std::span<const uint8_t> payload) {
    std::shared_ptr<Zelvano::BEncoding::BEncodedValue> value;
    if (Refused([&] { value = Zelvano::BEncoding::BEncodedValue::Decode(payload, false); })) {
        return;
    }
    auto list = Zelvano::BEncoding::TryCast<Zelvano::BEncoding::BEncodedList>(value);
    if (!list) {
        return;
    }
    for (const auto& peer : Peer::Decode(*list)) {
        Require(peer->ConnectionUri().HostNameType() != Uri::HostKind::Name);
        Require(peer->ConnectionUri().Port() >= 0 && peer->ConnectionUri().Port() <= 65535);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::span<const uint8_t> payload(data + 1, size - 1);
    CheckExtension(data[0] < 8 ? data[0] % 4 : data[0], payload);
    CheckTrackerPeers(payload);
    return 0;
}
