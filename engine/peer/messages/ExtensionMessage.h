#pragma once

// The extension protocol (peer message id 20): a frame of byte 20, one byte of extension id and a
// bencoded dictionary (a metadata data message appends raw bytes). Outgoing messages carry the id
// the receiving peer announced for the extension's name; incoming ones are read by this engine's
// own ids: 0 the extended handshake, 1 "LT_chat", 2 "ut_metadata", 3 "ut_pex".

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::BEncoding {
class BEncodedDictionary;
}

namespace Zelvano::Client::Messages::Libtorrent {

// One extension: its name and the id it goes under.
class ExtensionSupport {
public:
    ExtensionSupport() = default;
    ExtensionSupport(std::string name, uint8_t messageId) : messageId_(messageId), name_(std::move(name)) {}

    uint8_t MessageId() const noexcept { return messageId_; }
    const std::string& Name() const noexcept { return name_; }
    // "1: LT_chat".
    std::string ToString() const { return std::to_string(messageId_) + ": " + name_; }

    friend bool operator==(const ExtensionSupport& a, const ExtensionSupport& b) = default;

private:
    uint8_t messageId_ = 0;
    std::string name_;
};

// The extensions a peer announced (or this engine offers), in the order they were given. An id of 0
// means the extension is not supported.
class ExtensionSupports : public std::vector<ExtensionSupport> {
public:
    ExtensionSupports() = default;
    template <typename Range>
    explicit ExtensionSupports(const Range& items) : std::vector<ExtensionSupport>(std::begin(items), std::end(items)) {}

    // An entry has exactly this name (ordinal) and an id other than 0.
    bool Supports(std::string_view name) const noexcept;
    // The id of the first entry with the support's name. MessageException "{0} is not supported by
    // this peer" when there is none or its id is 0.
    uint8_t MessageId(const ExtensionSupport& support) const;
};

class ExtensionMessage : public PeerMessage {
public:
    static constexpr uint8_t MessageId = 20;

    uint8_t ExtensionId() const noexcept { return extensionId_; }
    void SetExtensionId(uint8_t value) noexcept { extensionId_ = value; }

    // As PeerMessage::Register, for local extension ids.
    static void Register(uint8_t identifier, CreateMessage creator);
    // The first entry of SupportedMessages with that name; an entry without name and id 0 when
    // there is none.
    static ExtensionSupport CreateSupport(std::string_view name);
    // What this engine offers: ("LT_chat", 1), ("ut_metadata", 2), ("ut_pex", 3).
    static const ExtensionSupports& SupportedMessages();

    // `offset` is the extension-id byte, `count` the bytes from there to the end of the frame.
    // MessageException for an empty payload; ProtocolException "Unknown extension message received"
    // for an id that is not one of ours.
    static std::shared_ptr<PeerMessage> DecodeMessage(std::span<const uint8_t> buffer, size_t offset, size_t count,
                                                      IPeerTorrent* manager);

protected:
    explicit ExtensionMessage(uint8_t messageId) noexcept : extensionId_(messageId) {}

    // Id 0 is the extended handshake's: any other message under it would be read as one.
    // MessageException when this message's ExtensionId is 0.
    void CheckSendable() const;
    // The frame of a dictionary and `extra` raw bytes that the caller writes after it; returns the
    // bytes written so far.
    int32_t WriteDictionaryFrame(std::span<uint8_t> buffer, size_t offset, const BEncoding::BEncodedDictionary& dict,
                                 uint8_t extensionId, size_t extra) const;
    // The length of that frame.
    static int32_t DictionaryFrameLength(const BEncoding::BEncodedDictionary& dict, size_t extra);

private:
    uint8_t extensionId_;
};

}  // namespace Zelvano::Client::Messages::Libtorrent
