/*
 * Defines small messages that differ only in id, name and number of integer fields. Each concrete
 * class passes these to the FastPeerMessage constructor, and the base then does all framing,
 * decoding and field comparison. The concrete classes add named access to the fields, text and a
 * hash. A default-constructed message is a blank that Decode can fill.
 */
#pragma once

// The five messages of the fast-peer extension (ids 13 to 17), sent only to peers whose handshake
// set the fast-peer bit. IFastPeerMessage marks them for the modes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::Client::Messages::Standard {
// Declarations are enough here, as the constructors below take these types by reference and are
// defined in the .cpp file.
class PieceMessage;
class RequestMessage;
}  // namespace Zelvano::Client::Messages::Standard

namespace Zelvano::Client::Messages::FastPeer {

// Has no operations of its own. The virtual destructor makes it polymorphic, so a dynamic_cast
// from a message pointer can test for it.
class IFastPeerMessage {
public:
    virtual ~IFastPeerMessage() = default;
};

// The common frame: the length value messageLength, the id, then up to three 32-bit fields.
class FastPeerMessage : public PeerMessage, public IFastPeerMessage {
public:
    // The length value does not count its own four bytes: 13 for three fields makes a 17-byte
    // frame.
    int32_t ByteLength() const final { return messageLength_ + 4; }
    // MessageException when the payload is not exactly the message's fields.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) final;

protected:
    // fieldCount must be 0 to 3, the size of fields_, since the loops over the fields trust it.
    // The length value is the id byte plus four bytes per field, so 0, 1 and 3 fields give 1, 5
    // and 13. Values not passed stay 0.
    FastPeerMessage(uint8_t id, const char* name, int32_t fieldCount, int32_t first = 0, int32_t second = 0,
                    int32_t third = 0) noexcept
        : fields_{first, second, third}, name_(name), id_(id), messageLength_(1 + 4 * fieldCount) {}

    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const final;
    bool SameFields(const PeerMessage& other) const noexcept;
    // Reverses the constructor's formula, (13 - 1) / 4 = 3, so the count needs no member of its
    // own.
    int32_t FieldCount() const noexcept { return (messageLength_ - 1) / 4; }

    int32_t fields_[3];  // in wire order

private:
    // Only the pointer is kept, so the text must outlive the message; the classes below pass
    // string literals.
    const char* name_;
    uint8_t id_;
    int32_t messageLength_;
};

class SuggestPieceMessage final : public FastPeerMessage {
public:
    static constexpr uint8_t MessageId = 13;

    SuggestPieceMessage() noexcept : SuggestPieceMessage(0) {}
    explicit SuggestPieceMessage(int32_t pieceIndex) noexcept : FastPeerMessage(MessageId, "SuggestPieceMessage", 1, pieceIndex) {}

    int32_t PieceIndex() const noexcept { return fields_[0]; }

    std::string ToString() const override { return "Suggest Piece Index: " + std::to_string(fields_[0]); }
    bool Equals(const PeerMessage& other) const override { return SameFields(other); }
    // Equal messages hash alike, as Equals requires the same field. An allowed-fast message for
    // the same piece shares the hash but is not equal.
    int32_t GetHashCode() const override { return fields_[0]; }
};

class HaveAllMessage final : public FastPeerMessage {
public:
    static constexpr uint8_t MessageId = 14;

    // With no fields the frame is five bytes, and Decode accepts only an empty payload.
    HaveAllMessage() noexcept : FastPeerMessage(MessageId, "HaveAllMessage", 0) {}

    std::string ToString() const override { return "HaveAllMessage"; }
    bool Equals(const PeerMessage& other) const override { return SameFields(other); }
    // There is no field to hash, so the fixed text stands in and all instances agree.
    int32_t GetHashCode() const override { return HashText(ToString()); }
};

class HaveNoneMessage final : public FastPeerMessage {
public:
    static constexpr uint8_t MessageId = 15;

    HaveNoneMessage() noexcept : FastPeerMessage(MessageId, "HaveNoneMessage", 0) {}

    std::string ToString() const override { return "HaveNoneMessage"; }
    bool Equals(const PeerMessage& other) const override { return SameFields(other); }
    int32_t GetHashCode() const override { return HashText(ToString()); }
};

// Identifies a block by piece, offset and length, in that wire order; the accessors rely on these
// positions in fields_.
class RejectRequestMessage final : public FastPeerMessage {
public:
    static constexpr uint8_t MessageId = 16;

    RejectRequestMessage() noexcept : RejectRequestMessage(0, 0, 0) {}
    RejectRequestMessage(int32_t pieceIndex, int32_t startOffset, int32_t requestLength) noexcept
        : FastPeerMessage(MessageId, "RejectRequestMessage", 3, pieceIndex, startOffset, requestLength) {}
    explicit RejectRequestMessage(const Standard::RequestMessage& request) noexcept;
    explicit RejectRequestMessage(const Standard::PieceMessage& piece) noexcept;

    int32_t PieceIndex() const noexcept { return fields_[0]; }
    int32_t StartOffset() const noexcept { return fields_[1]; }
    int32_t RequestLength() const noexcept { return fields_[2]; }

    std::string ToString() const override;
    bool Equals(const PeerMessage& other) const override { return SameFields(other); }
    // XOR ignores order, so (1, 0, 16384) and (0, 1, 16384) both give 16385. Equals still tells
    // them apart.
    int32_t GetHashCode() const override { return fields_[0] ^ fields_[1] ^ fields_[2]; }
};

// Has the same layout as SuggestPieceMessage, so only the id separates the two on the wire and in
// SameFields.
class AllowedFastMessage final : public FastPeerMessage {
public:
    static constexpr uint8_t MessageId = 17;

    AllowedFastMessage() noexcept : AllowedFastMessage(0) {}
    explicit AllowedFastMessage(int32_t pieceIndex) noexcept : FastPeerMessage(MessageId, "AllowedFastMessage", 1, pieceIndex) {}

    int32_t PieceIndex() const noexcept { return fields_[0]; }

    std::string ToString() const override { return "AllowedFast Index: " + std::to_string(fields_[0]); }
    bool Equals(const PeerMessage& other) const override { return SameFields(other); }
    int32_t GetHashCode() const override { return fields_[0]; }
};

}  // namespace Zelvano::Client::Messages::FastPeer
