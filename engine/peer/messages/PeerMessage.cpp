/*
 * Turns one received peer frame into a message object, and joins several messages into one buffer
 * for sending. DecodeMessage checks the length prefix, reads the id, gets an empty message from a
 * process-wide registry and has it decode its payload; keep-alives and id 20 leave that path
 * earlier. The registry starts with the built-in ids, and Register adds more to the same table.
 * MessageBundle has no frame of its own: its size, encoding, equality and hash are put together
 * from the messages it holds.
 */
#include "engine/peer/messages/PeerMessage.h"

#include <functional>
#include <limits>
#include <string_view>

#include "engine/peer/IPeerTorrent.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/messages/ExtensionMessage.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/MessageRegistry.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client::Messages {

namespace {

// The standard and fast-peer messages; id 20 belongs to the extension decoder.
class Registry final : public MessageRegistry {
public:
    Registry() : MessageRegistry("Unknown message received") {
        using namespace Standard;
        using namespace FastPeer;
        Add<ChokeMessage>();
        Add<UnchokeMessage>();
        Add<InterestedMessage>();
        Add<NotInterestedMessage>();
        Add<HaveMessage>();
        // The bit count comes from the torrent's pieces. Without a manager or torrent it is 0,
        // which makes BitfieldMessage::Decode skip the payload.
        Set(BitfieldMessage::MessageId, [](IPeerTorrent* manager) -> std::shared_ptr<PeerMessage> {
            std::shared_ptr<const Common::Torrent> torrent = manager ? manager->Torrent() : nullptr;
            return std::make_shared<BitfieldMessage>(torrent ? torrent->Pieces().Count() : 0);
        });
        Add<RequestMessage>();
        Add<PieceMessage>();
        Add<CancelMessage>();
        Add<PortMessage>();
        Add<SuggestPieceMessage>();
        Add<HaveAllMessage>();
        Add<HaveNoneMessage>();
        Add<RejectRequestMessage>();
        Add<AllowedFastMessage>();
        // DecodeMessage branches off before the lookup for this id, so here the creator mainly
        // fills the slot: Register then refuses the id as taken.
        Set(Libtorrent::ExtensionMessage::MessageId, [](IPeerTorrent*) -> std::shared_ptr<PeerMessage> {
            throw MessageException("Shouldn't decode extension message this way");
        });
    }

private:
    template <typename T>
    void Add() {
        Set(T::MessageId, [](IPeerTorrent*) -> std::shared_ptr<PeerMessage> { return std::make_shared<T>(); });
    }
};

// A function-local static is built once even when several threads arrive together, and not before
// the first lookup or registration.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

std::shared_ptr<PeerMessage> PeerMessage::DecodeMessage(std::span<const uint8_t> buffer, size_t offset, size_t count,
                                                        IPeerTorrent* manager) {
    if (offset > buffer.size() || count > buffer.size() - offset) {
        throw ArgumentOutOfRangeException("count");
    }
    if (count < 4) {
        throw MessageException("A message must contain a 4 byte length prefix");
    }
    // Read as unsigned, so a prefix of FF FF FF FF is 4294967295 and fails the next test instead
    // of turning into -1.
    const auto length = static_cast<uint32_t>(ReadInt(buffer, offset));
    // count includes the prefix, length does not. With 9 bytes present a length of 5 fits, and is
    // split into the id and 4 payload bytes; 6 would be incomplete.
    if (length > count - 4) {
        throw MessageException("Incomplete message detected");
    }
    // Must precede the id read and length - 1: a zero-length frame has no id byte, and the
    // subtraction would wrap.
    if (length == 0) {
        return std::make_shared<Standard::KeepAliveMessage>();
    }
    // From here on the frame alone: its payload is the length minus the id byte.
    const uint8_t id = buffer[offset + 4];
    const size_t payload = length - 1;
    if (id == Libtorrent::ExtensionMessage::MessageId) {
        return Libtorrent::ExtensionMessage::DecodeMessage(buffer, offset + 5, payload, manager);
    }
    std::shared_ptr<PeerMessage> message = TheRegistry().Create(id, manager);
    message->Decode(buffer, offset + 5, payload);
    return message;
}

void PeerMessage::Register(uint8_t identifier, CreateMessage creator) {
    TheRegistry().Register(identifier, std::move(creator));
}

void PeerMessage::CheckPayload(size_t length, size_t expected, const char* name) {
    if (length != expected) {
        throw MessageException("Invalid length for " + std::string(name) + ": " + std::to_string(length));
    }
}

int32_t PeerMessage::HashText(const std::string& text) noexcept {
    // FNV-1a: stable across runs and builds.
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return static_cast<int32_t>(hash);
}

// MessageBundle.

MessageBundle::MessageBundle(std::shared_ptr<PeerMessage> message) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    messages_.push_back(std::move(message));
}

int32_t MessageBundle::ByteLength() const {
    // Summed in 64 bits so the total can be compared with the int32_t limit before it is narrowed.
    int64_t total = 0;
    for (const auto& message : messages_) {
        total += message->ByteLength();
    }
    if (total > std::numeric_limits<int32_t>::max()) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    return static_cast<int32_t>(total);
}

void MessageBundle::Decode(std::span<const uint8_t>, size_t, size_t) {
    throw InvalidOperationException("A message bundle is never decoded");
}

std::string MessageBundle::ToString() const {
    std::string text = "MessageBundle";
    for (const auto& message : messages_) {
        text += " [" + message->ToString() + "]";
    }
    return text;
}

bool MessageBundle::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const MessageBundle*>(&other);
    if (that == nullptr || that->messages_.size() != messages_.size()) {
        return false;
    }
    for (size_t i = 0; i < messages_.size(); ++i) {
        if (!messages_[i]->Equals(*that->messages_[i])) {
            return false;
        }
    }
    return true;
}

// XOR ignores order while Equals compares position by position, so bundles with the same messages
// in another order share a hash without having to be equal.
int32_t MessageBundle::GetHashCode() const {
    int32_t hash = 0;
    for (const auto& message : messages_) {
        hash ^= message->GetHashCode();
    }
    return hash;
}

// Each message is encoded right behind the last one, with its own range and count checks. Messages
// of 5 and 17 bytes at offset 0 land at 0 and 5, and 22 is returned.
int32_t MessageBundle::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    for (const auto& message : messages_) {
        at += static_cast<size_t>(message->Encode(buffer, at));
    }
    return static_cast<int32_t>(at - offset);
}

}  // namespace Zelvano::Client::Messages
