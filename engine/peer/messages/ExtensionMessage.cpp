/*
 * Picks a message class from a local extension id when a frame arrives, and frames a bencoded
 * dictionary when one is sent. One registry, shared by the whole program, holds both the creators
 * used for decoding and the list of names this engine offers. DecodeMessage consumes the id byte
 * and passes the rest to the new message's own Decode. For sending, DictionaryFrameLength gives
 * the size and WriteDictionaryFrame writes everything except the trailing raw bytes.
 */
#include "engine/peer/messages/ExtensionMessage.h"

#include <limits>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/MessageRegistry.h"

namespace Zelvano::Client::Messages::Libtorrent {

// The first entry with the name decides, even if a later duplicate has another id: with ("ut_pex",
// 0) before ("ut_pex", 3) the answer is false.
bool ExtensionSupports::Supports(std::string_view name) const noexcept {
    for (const auto& support : *this) {
        if (support.Name() == name) {
            return support.MessageId() != 0;
        }
    }
    return false;
}

// Only the name of the argument is used, not its id. Passing our ("ut_metadata", 2) to the list of
// a peer that announced ("ut_metadata", 5) returns 5.
uint8_t ExtensionSupports::MessageId(const ExtensionSupport& support) const {
    for (const auto& entry : *this) {
        if (entry.Name() == support.Name()) {
            if (entry.MessageId() == 0) {
                break;  // 0 withdraws the extension
            }
            return entry.MessageId();
        }
    }
    throw MessageException(support.Name() + " is not supported by this peer");
}

namespace {

// The local extension ids and what this engine offers, built once in id order.
class ExtensionRegistry final : public MessageRegistry {
public:
    // The order of these calls fixes the ids, so inserting or moving one renumbers those after it.
    ExtensionRegistry() : MessageRegistry("Unknown extension message received") {
        // Without a name the handshake takes id 0 but stays out of the offered list.
        Add([](IPeerTorrent*) -> std::shared_ptr<PeerMessage> { return std::make_shared<ExtendedHandshakeMessage>(); },
            nullptr);
        Add([](IPeerTorrent*) -> std::shared_ptr<PeerMessage> { return std::make_shared<LTChat>(); }, "LT_chat");
        Add([](IPeerTorrent*) -> std::shared_ptr<PeerMessage> { return std::make_shared<LTMetadata>(); },
            "ut_metadata");
        Add([](IPeerTorrent*) -> std::shared_ptr<PeerMessage> { return std::make_shared<PeerExchangeMessage>(); },
            "ut_pex");
    }

    const ExtensionSupports& Supported() const noexcept { return supported_; }

private:
    void Add(CreateMessage creator, const char* name) {
        Set(nextId_, std::move(creator));
        if (name != nullptr) {
            supported_.emplace_back(name, nextId_);
        }
        ++nextId_;
    }

    uint8_t nextId_ = 0;
    ExtensionSupports supported_;
};

ExtensionRegistry& TheRegistry() {
    static ExtensionRegistry registry;
    return registry;
}

}  // namespace

// Adds a creator only. The offered list is unchanged, so CreateSupport does not find an extension
// registered this way.
void ExtensionMessage::Register(uint8_t identifier, CreateMessage creator) {
    TheRegistry().Register(identifier, std::move(creator));
}

ExtensionSupport ExtensionMessage::CreateSupport(std::string_view name) {
    for (const auto& support : TheRegistry().Supported()) {
        if (support.Name() == name) {
            return support;
        }
    }
    return ExtensionSupport();
}

const ExtensionSupports& ExtensionMessage::SupportedMessages() { return TheRegistry().Supported(); }

std::shared_ptr<PeerMessage> ExtensionMessage::DecodeMessage(std::span<const uint8_t> buffer, size_t offset,
                                                             size_t count, IPeerTorrent* manager) {
    if constexpr (!EngineFeatures::SupportsExtended) {
        throw MessageException("Extension messages are not supported");
    }
    // Testing offset first keeps the subtraction from wrapping. With 10 bytes and offset 8, a
    // count of 3 exceeds the remaining 2 and throws.
    if (offset > buffer.size() || count > buffer.size() - offset) {
        throw ArgumentOutOfRangeException("count");
    }
    // Must precede the read of buffer[offset], since with count 0 the offset may equal the buffer
    // size.
    if (count < 1) {
        throw MessageException("Invalid length for ExtensionMessage: 0");
    }
    std::shared_ptr<PeerMessage> message = TheRegistry().Create(buffer[offset], manager);
    message->Decode(buffer, offset + 1, count - 1);
    return message;
}

void ExtensionMessage::CheckSendable() const {
    if (extensionId_ == 0) {
        throw MessageException("Extension id 0 is the handshake's; this message cannot be sent under it");
    }
}

int32_t ExtensionMessage::DictionaryFrameLength(const BEncoding::BEncodedDictionary& dict, size_t extra) {
    // The 6 is four length bytes, the message id and the extension id: a 30-byte dictionary with
    // 100 extra bytes gives 136.
    const size_t length = dict.LengthInBytes() + extra + 6;
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    return static_cast<int32_t>(length);
}

int32_t ExtensionMessage::WriteDictionaryFrame(std::span<uint8_t> buffer, size_t offset,
                                               const BEncoding::BEncodedDictionary& dict, uint8_t extensionId,
                                               size_t extra) const {
    const int32_t frame = DictionaryFrameLength(dict, extra);
    size_t at = offset;
    // The length value leaves out its own four bytes but counts `extra`, so a 136-byte frame
    // announces 132.
    at += Write(buffer, at, frame - 4);
    at += Write(buffer, at, MessageId);
    at += Write(buffer, at, extensionId);
    at += dict.Encode(buffer, at);
    // Excludes `extra`: in that example it returns 36, which is where the caller's raw bytes begin
    // relative to offset.
    return static_cast<int32_t>(at - offset);
}

}  // namespace Zelvano::Client::Messages::Libtorrent
