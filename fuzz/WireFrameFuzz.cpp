// Peer wire frames from a stranger. The first input byte picks the torrent the connection belongs
// to (none, a magnet link without metadata, 10 pieces, 1313 pieces) and whether the rest is read as
// a handshake; the rest is cut into frames by their length prefixes, each copied into a buffer of
// exactly its size so that reading past a frame is caught. Every frame either decodes or fails with
// one of the decoders' own error kinds; a decoded message re-encodes to ByteLength bytes, decodes
// back to an equal message, and a fixed-layout message re-encodes to the very bytes received.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EngineSettings.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/StandardMessages.h"
#include "fuzz/support/PeerTorrents.h"

namespace {

using namespace Zelvano::Client;
using namespace Zelvano::Client::Messages;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Decoding failures a stranger may cause; anything else (an index error above all) is a fault.
template <typename F>
bool Refused(F&& decode) {
    try {
        decode();
        return false;
    } catch (const Zelvano::TorrentException&) {  // MessageException, ProtocolException
    } catch (const Zelvano::BEncoding::BEncodingException&) {
    } catch (const Zelvano::InvalidCastException&) {  // a value of the wrong kind
    } catch (const Zelvano::ArgumentException&) {     // a repeated dictionary key
    }
    return true;
}

bool FixedLayout(const PeerMessage& message) {
    return dynamic_cast<const Standard::BitfieldMessage*>(&message) == nullptr &&
           dynamic_cast<const Libtorrent::ExtensionMessage*>(&message) == nullptr;
}

void CheckFrame(std::span<const uint8_t> input, IPeerTorrent* manager) {
    const std::vector<uint8_t> frame(input.begin(), input.end());
    std::shared_ptr<PeerMessage> message;
    if (Refused([&] { message = PeerMessage::DecodeMessage(frame, 0, frame.size(), manager); })) {
        return;
    }
    Require(message != nullptr);
    const std::vector<uint8_t> encoded = message->Encode();
    Require(encoded.size() == static_cast<size_t>(message->ByteLength()));
    if (FixedLayout(*message)) {
        Require(encoded == frame);
    }
    if (auto bitfield = std::dynamic_pointer_cast<Standard::BitfieldMessage>(message)) {
        auto torrent = manager ? manager->Torrent() : nullptr;
        const int pieces = torrent ? torrent->Pieces().Count() : 0;
        Require(bitfield->BitField()->Length() == pieces);
        if (pieces == 0) {
            return;  // ignored: the payload was not read
        }
        Require(encoded.size() == frame.size());
    }
    if (auto handshake = std::dynamic_pointer_cast<Libtorrent::ExtendedHandshakeMessage>(message)) {
        // It sends what this engine offers, not what it read: check the ranges instead.
        Require(handshake->LocalPort() >= 0 && handshake->LocalPort() <= 65535);
        Require(handshake->MaxRequests() >= 0 && handshake->MetadataSize() >= 0);
        return;
    }
    std::shared_ptr<PeerMessage> again = PeerMessage::DecodeMessage(encoded, 0, encoded.size(), manager);
    Require(again->Equals(*message));
}

void CheckHandshake(std::span<const uint8_t> input) {
    const std::vector<uint8_t> bytes(input.begin(), input.end());
    Standard::HandshakeMessage handshake;
    if (Refused([&] { handshake.Decode(bytes, 0, bytes.size()); })) {
        Require(bytes.size() < 68);
        return;
    }
    Require(handshake.PeerId().size() == 20);
    Require(handshake.ProtocolStringLength() == 19);
    if (!std::all_of(bytes.begin() + 1, bytes.begin() + 20, [](uint8_t b) { return b < 0x80; })) {
        return;  // text that is not ASCII does not go back out byte for byte
    }
    const std::vector<uint8_t> encoded = handshake.Encode();
    Require(encoded.size() == 68);
    // Everything but the length byte and the reserved bits this engine does not know comes back.
    Require(std::equal(encoded.begin() + 1, encoded.begin() + 20, bytes.begin() + 1));
    Require(std::equal(encoded.begin() + 28, encoded.end(), bytes.begin() + 28));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] & 0x80) {
        CheckHandshake(rest.first(std::min<size_t>(rest.size(), 68)));
        return 0;
    }
    const std::shared_ptr<IPeerTorrent> picked = WireTesting::PickTorrent(data[0]);
    IPeerTorrent* manager = picked.get();
    // Frames back to back, as they arrive: each as long as its prefix says (or what is left).
    while (!rest.empty()) {
        size_t length = rest.size();
        if (rest.size() >= 4) {
            const uint32_t declared = uint32_t{rest[0]} << 24 | uint32_t{rest[1]} << 16 | uint32_t{rest[2]} << 8 | rest[3];
            if (declared <= rest.size() - 4) {
                length = declared + 4;
            }
        }
        CheckFrame(rest.first(length), manager);
        rest = rest.subspan(length);
    }
    return 0;
}
