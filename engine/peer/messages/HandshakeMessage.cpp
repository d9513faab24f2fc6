/*
 * Builds, reads and writes the fixed-layout greeting that opens a connection. The constructors all
 * end in the five-argument one, which fills the fields and refuses features the engine lacks.
 * Decode overwrites the same fields from a received buffer, and EncodeCore lays them out again in
 * the same order. Equality and hashing use the stored fields, so a decoded message can be compared
 * with a constructed one.
 */
#include "engine/peer/messages/HandshakeMessage.h"

#include "engine/metainfo/Utf8.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/messages/MessageException.h"
#include "platform/core/Hex.h"

namespace Zelvano::Client::Messages::Standard {

namespace {

constexpr size_t kStandardLength = VersionInfo::ProtocolStringV100.size();

// The number of bytes WriteAscii writes for the text (one per UTF-16 unit).
int32_t UnitCount(std::string_view text) {
    int32_t units = 0;
    for (char32_t cp : Utf8::Decode(text)) {
        // A code point above 0xFFFF needs a surrogate pair in UTF-16 and counts as 2, so "a"
        // followed by U+1F600 gives 3.
        units += cp > 0xFFFF ? 2 : 1;
    }
    return units;
}

// Built on the first call and kept until the program ends, so the reference handed to the
// constructors stays valid.
const Zelvano::InfoHash& ZeroHash() {
    static const Zelvano::InfoHash hash{Zelvano::InfoHash::Bytes{}};
    return hash;
}

}  // namespace

HandshakeMessage::HandshakeMessage() : HandshakeMessage(EngineFeatures::SupportsFastPeer) {}

HandshakeMessage::HandshakeMessage(bool enableFastPeer)
    : HandshakeMessage(ZeroHash(), {}, VersionInfo::ProtocolStringV100, enableFastPeer) {}

HandshakeMessage::HandshakeMessage(const Zelvano::InfoHash& infoHash, std::span<const uint8_t> peerId,
                                   std::string_view protocolString)
    : HandshakeMessage(infoHash, peerId, protocolString, EngineFeatures::SupportsFastPeer,
                       EngineFeatures::SupportsExtended) {}

HandshakeMessage::HandshakeMessage(const Zelvano::InfoHash& infoHash, std::span<const uint8_t> peerId,
                                   std::string_view protocolString, bool enableFastPeer)
    : HandshakeMessage(infoHash, peerId, protocolString, enableFastPeer, EngineFeatures::SupportsExtended) {}

HandshakeMessage::HandshakeMessage(const Zelvano::InfoHash& infoHash, std::span<const uint8_t> peerId,
                                   std::string_view protocolString, bool enableFastPeer, bool enableExtended)
    : protocolStringLength_(UnitCount(protocolString)),
      protocolString_(protocolString),
      infoHash_(infoHash),
      peerId_(peerId.begin(), peerId.end()),
      extended_(enableExtended),
      supportsFastPeer_(enableFastPeer) {
    // Asking for less than the engine supports is accepted; only a feature that is switched off
    // throws.
    if (enableFastPeer && !EngineFeatures::SupportsFastPeer) {
        throw ProtocolException("The engine does not support fast peer, but fast peer was requested");
    }
    if (enableExtended && !EngineFeatures::SupportsExtended) {
        throw ProtocolException("The engine does not support extended, but extended was requested");
    }
}

void HandshakeMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    if (length < static_cast<size_t>(HandshakeLength)) {
        throw MessageException("Invalid length for HandshakeMessage: " + std::to_string(length));
    }
    // The offset is tested first so that the subtraction cannot wrap; adding 68 to a huge offset
    // instead could overflow and pass.
    if (offset > buffer.size() || buffer.size() - offset < static_cast<size_t>(HandshakeLength)) {
        throw IndexOutOfRangeException();
    }
    // Whatever the length byte says, the layout is the standard one.
    size_t at = offset + 1;
    // Storing the standard length keeps ByteLength at 68 whatever length byte the sender wrote.
    protocolStringLength_ = static_cast<int32_t>(kStandardLength);
    protocolString_ = ReadString(buffer, &at, kStandardLength);
    // The position is now offset + 20, the first reserved byte, so the flags come from bytes 25
    // and 27 of the message.
    extended_ = (buffer[at + 5] & ExtendedMessagingFlag) != 0;
    supportsFastPeer_ = (buffer[at + 7] & FastPeersFlag) != 0;
    at += 8;
    infoHash_ = Zelvano::InfoHash(buffer.subspan(at, Zelvano::InfoHash::Length));
    at += Zelvano::InfoHash::Length;
    peerId_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                   buffer.begin() + static_cast<std::ptrdiff_t>(at + PeerIdLength));
}

std::string HandshakeMessage::ToString() const {
    return "HandshakeMessage  PeerID " + Rivulo::Platform::Hex::PercentEscapeUnprintable(peerId_) + " FastPeer " +
           (supportsFastPeer_ ? "True" : "False");
}

bool HandshakeMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const HandshakeMessage*>(&other);
    return that != nullptr && that->infoHash_ == infoHash_ && that->peerId_ == peerId_ &&
           that->protocolString_ == protocolString_ && that->supportsFastPeer_ == supportsFastPeer_;
}

// Uses only fields that Equals compares, so equal messages hash alike. The extension flag must
// stay out as long as Equals ignores it.
int32_t HandshakeMessage::GetHashCode() const {
    std::string id(peerId_.begin(), peerId_.end());
    return infoHash_.GetHashCode() ^ HashText(id) ^ HashText(protocolString_) ^ (supportsFastPeer_ ? 1 : 0);
}

int32_t HandshakeMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    // A default-constructed message has an empty peer id, so it is refused here, before a byte is
    // written, until Decode has filled it.
    if (peerId_.size() != PeerIdLength) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    size_t at = offset;
    at += Write(buffer, at, static_cast<uint8_t>(protocolStringLength_));
    at += WriteAscii(buffer, at, protocolString_);
    const size_t reserved = at;
    // The zeros go in first and the flags are OR-ed over them. The other order would erase the
    // flags, and without the zeros old buffer contents would remain in the reserved bytes.
    at += Write(buffer, at, std::span<const uint8_t>(ZeroedBits));
    if (extended_) {
        buffer[reserved + 5] |= ExtendedMessagingFlag;
    }
    if (supportsFastPeer_) {
        buffer[reserved + 7] |= FastPeersFlag;
    }
    at += Write(buffer, at, std::span<const uint8_t>(infoHash_.Hash()));
    at += Write(buffer, at, std::span<const uint8_t>(peerId_));
    return static_cast<int32_t>(at - offset);
}

}  // namespace Zelvano::Client::Messages::Standard
