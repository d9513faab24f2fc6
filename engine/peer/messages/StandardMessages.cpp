/*
 * Decodes and encodes the standard peer messages. On the way in, Decode gets the offset just past
 * the id byte and a length without it, and tests that length before it reads a field. On the way
 * out, EncodeCore writes the whole frame, prefix and id included; messageLength counts the id,
 * which is why the payload checks use messageLength - 1. Messages without fields share a base
 * class, as do request and cancel, and id_ tells them apart. PieceMessage also copies its block
 * into a buffer from the shared pool.
 */
#include "engine/peer/messages/StandardMessages.h"

#include <limits>
#include <typeinfo>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/MessageException.h"

namespace Zelvano::Client::Messages::Standard {

// Empty messages.

void EmptyPeerMessage::Decode(std::span<const uint8_t>, size_t, size_t length) {
    CheckPayload(length, 0, text_);
}

bool EmptyPeerMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const EmptyPeerMessage*>(&other);
    // Several messages share this class, so the cast alone would make all of them equal; the id
    // decides.
    return that != nullptr && that->id_ == id_;
}

int32_t EmptyPeerMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, messageLength);
    at += Write(buffer, at, id_);
    return static_cast<int32_t>(at - offset);
}

// Have.

void HaveMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    CheckPayload(length, messageLength - 1, "HaveMessage");
    pieceIndex_ = ReadInt(buffer, offset);
}

std::string HaveMessage::ToString() const { return "HaveMessage  Index " + std::to_string(pieceIndex_); }

bool HaveMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const HaveMessage*>(&other);
    return that != nullptr && that->pieceIndex_ == pieceIndex_;
}

int32_t HaveMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, messageLength);
    at += Write(buffer, at, MessageId);
    at += Write(buffer, at, pieceIndex_);
    return static_cast<int32_t>(at - offset);
}

// Bitfield.

BitfieldMessage::BitfieldMessage(int length) : bitField_(std::make_shared<Common::BitField>(length)) {}

// The pointer is shared and the bits are not copied, so later changes to the caller's bitfield
// show up in this message.
BitfieldMessage::BitfieldMessage(std::shared_ptr<Common::BitField> bitfield) : bitField_(std::move(bitfield)) {
    if (!bitField_) {
        throw ArgumentNullException("bitfield");
    }
}

void BitfieldMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    if (bitField_->Length() == 0) {
        // Without the metadata the piece count is unknown: whatever the peer has is of no use yet.
        return;
    }
    // The bit count was fixed at construction, so the expected size is known here; a shorter or
    // longer payload throws before any bit changes.
    CheckPayload(length, static_cast<size_t>(bitField_->LengthInBytes()), "BitfieldMessage");
    bitField_->FromArray(buffer, offset);
}

bool BitfieldMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const BitfieldMessage*>(&other);
    return that != nullptr && that->bitField_->Equals(*bitField_);
}

int32_t BitfieldMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    const int32_t bytes = bitField_->LengthInBytes();
    size_t at = offset;
    // The prefix counts the id byte and the bits but not itself: 3 bytes of bits give a prefix of
    // 4 and a frame of 8 bytes.
    at += Write(buffer, at, bytes + 1);
    at += Write(buffer, at, MessageId);
    bitField_->ToByteArray(buffer, at);
    at += static_cast<size_t>(bytes);
    return static_cast<int32_t>(at - offset);
}

// Request and cancel.

void BlockMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    CheckPayload(length, messageLength - 1, name_);
    pieceIndex_ = ReadInt(buffer, offset);
    startOffset_ = ReadInt(buffer, offset + 4);
    requestLength_ = ReadInt(buffer, offset + 8);
}

std::string BlockMessage::ToString() const {
    return std::string(name_) + " Index " + std::to_string(pieceIndex_) + " Offset " + std::to_string(startOffset_) +
           " Length " + std::to_string(requestLength_);
}

bool BlockMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const BlockMessage*>(&other);
    // Without the id, a request and the cancel for the same block would compare equal.
    return that != nullptr && that->id_ == id_ && that->pieceIndex_ == pieceIndex_ &&
           that->startOffset_ == startOffset_ && that->requestLength_ == requestLength_;
}

int32_t BlockMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, messageLength);
    at += Write(buffer, at, id_);
    at += Write(buffer, at, pieceIndex_);
    at += Write(buffer, at, startOffset_);
    at += Write(buffer, at, requestLength_);
    return static_cast<int32_t>(at - offset);
}

// Piece.

void PieceMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    constexpr size_t header = messageLength - 1;
    // The first test keeps length - header from wrapping, the second keeps the block size within
    // int32_t. For a 16384-byte block the payload length is 16392.
    if (length < header || length - header > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw MessageException("Invalid length for PieceMessage: " + std::to_string(length));
    }
    // The whole payload is checked before a field changes or a buffer is taken, so a bad range
    // leaves the message as it was.
    if (offset > buffer.size() || length > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    pieceIndex_ = ReadInt(buffer, offset);
    startOffset_ = ReadInt(buffer, offset + 4);
    requestLength_ = static_cast<int32_t>(length - header);
    dataOffset_ = offset + header;

    BufferManager& pool = BufferManager::Shared();
    // A message may be decoded more than once, so the block it holds goes back to the pool before
    // GetBuffer fills data_ again.
    pool.FreeBuffer(data_);
    pool.GetBuffer(data_, requestLength_);
    Write(data_.Span(), 0, buffer, dataOffset_, static_cast<size_t>(requestLength_));
}

std::string PieceMessage::ToString() const {
    return "PieceMessage  Index " + std::to_string(pieceIndex_) + " Offset " + std::to_string(startOffset_) +
           " Length " + std::to_string(requestLength_);
}

bool PieceMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const PieceMessage*>(&other);
    // The block's bytes are not compared: two messages with the same index, offset and length are
    // equal even when their data differ.
    return that != nullptr && that->pieceIndex_ == pieceIndex_ && that->startOffset_ == startOffset_ &&
           that->requestLength_ == requestLength_;
}

int32_t PieceMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    // Fetched first, so a missing or short block throws before the header is written.
    const std::span<const uint8_t> block = Block();
    size_t at = offset + static_cast<size_t>(EncodeHeader(buffer, offset));
    at += Write(buffer, at, block);
    return static_cast<int32_t>(at - offset);
}

int32_t PieceMessage::EncodeHeader(std::span<uint8_t> buffer, size_t offset) const {
    if (requestLength_ < 0) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    size_t at = offset;
    // The prefix already counts the block, though only the header is written here; whoever uses
    // the header alone must send exactly requestLength_ bytes after it.
    at += Write(buffer, at, requestLength_ + messageLength);
    at += Write(buffer, at, MessageId);
    at += Write(buffer, at, pieceIndex_);
    at += Write(buffer, at, startOffset_);
    return static_cast<int32_t>(at - offset);
}

std::span<const uint8_t> PieceMessage::Block() const {
    if (requestLength_ < 0) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    // The buffer may be larger than the block, so its size is only a lower limit and the returned
    // span is cut to requestLength_.
    if (data_.Size() < static_cast<size_t>(requestLength_)) {
        throw IndexOutOfRangeException();
    }
    return data_.Span().first(static_cast<size_t>(requestLength_));
}

// Port.

void PortMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    CheckPayload(length, messageLength - 1, "PortMessage");
    // ReadShort returns a signed value; the cast restores ports above 32767. The bytes C8 D5 read
    // as -14123 and become 51413.
    port_ = static_cast<uint16_t>(ReadShort(buffer, offset));
}

std::string PortMessage::ToString() const { return "PortMessage  Port " + std::to_string(port_); }

bool PortMessage::Equals(const PeerMessage& other) const {
    auto* that = dynamic_cast<const PortMessage*>(&other);
    return that != nullptr && that->port_ == port_;
}

int32_t PortMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    size_t at = offset;
    at += Write(buffer, at, messageLength);
    at += Write(buffer, at, MessageId);
    at += Write(buffer, at, port_);
    return static_cast<int32_t>(at - offset);
}

// Keep-alive.

bool KeepAliveMessage::Equals(const PeerMessage& other) const {
    return dynamic_cast<const KeepAliveMessage*>(&other) != nullptr;
}

int32_t KeepAliveMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    // payload is the complete frame, so no prefix or id is written separately.
    return Write(buffer, offset, std::span<const uint8_t>(payload));
}

}  // namespace Zelvano::Client::Messages::Standard
