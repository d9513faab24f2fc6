#pragma once

// The ten standard peer messages and the keep-alive. Integers on the wire are big-endian; fields
// are 32-bit signed unless said otherwise.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/core/BlockSize.h"
#include "engine/core/BufferManager.h"
#include "engine/metainfo/BitField.h"
#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::Client::Messages::Standard {

// A message of an id and nothing else (frame length 1).
class EmptyPeerMessage : public PeerMessage {
public:
    int32_t ByteLength() const final { return messageLength + 4; }
    // MessageException for a payload that is not empty.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) final;
    std::string ToString() const final { return text_; }
    bool Equals(const PeerMessage& other) const final;
    int32_t GetHashCode() const final { return HashText(text_); }

protected:
    static constexpr int32_t messageLength = 1;

    EmptyPeerMessage(uint8_t id, const char* text) noexcept : id_(id), text_(text) {}
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const final;

private:
    uint8_t id_;
    const char* text_;
};

class ChokeMessage final : public EmptyPeerMessage {
public:
    static constexpr uint8_t MessageId = 0;
    ChokeMessage() noexcept : EmptyPeerMessage(MessageId, "ChokeMessage") {}
};

class UnchokeMessage final : public EmptyPeerMessage {
public:
    static constexpr uint8_t MessageId = 1;
    UnchokeMessage() noexcept : EmptyPeerMessage(MessageId, "UnChokeMessage") {}
};

class InterestedMessage final : public EmptyPeerMessage {
public:
    static constexpr uint8_t MessageId = 2;
    InterestedMessage() noexcept : EmptyPeerMessage(MessageId, "InterestedMessage") {}
};

class NotInterestedMessage final : public EmptyPeerMessage {
public:
    static constexpr uint8_t MessageId = 3;
    NotInterestedMessage() noexcept : EmptyPeerMessage(MessageId, "NotInterestedMessage") {}
};

class HaveMessage final : public PeerMessage {
public:
    static constexpr uint8_t MessageId = 4;

    HaveMessage() = default;
    explicit HaveMessage(int32_t pieceIndex) noexcept : pieceIndex_(pieceIndex) {}

    int32_t PieceIndex() const noexcept { return pieceIndex_; }

    int32_t ByteLength() const override { return messageLength + 4; }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override;
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override { return pieceIndex_; }

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    static constexpr int32_t messageLength = 5;
    int32_t pieceIndex_ = 0;
};

class BitfieldMessage final : public PeerMessage {
public:
    static constexpr uint8_t MessageId = 5;

    // A new all-false field of `length` bits; ArgumentOutOfRangeException ("length") below 0.
    explicit BitfieldMessage(int length);
    // Shares the field, no copy. ArgumentNullException ("bitfield") when absent.
    explicit BitfieldMessage(std::shared_ptr<Common::BitField> bitfield);

    const std::shared_ptr<Common::BitField>& BitField() const noexcept { return bitField_; }

    int32_t ByteLength() const override { return bitField_->LengthInBytes() + 5; }
    // The payload must hold exactly the bytes the field's length needs; the spare bits of the last
    // byte are cleared. A field of 0 bits (the metadata is not known yet) accepts a payload of any
    // length and stays empty.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override { return "BitfieldMessage"; }
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override { return bitField_->GetHashCode(); }

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::shared_ptr<Common::BitField> bitField_;
};

// Request and cancel: a piece index, a start offset and a length.
class BlockMessage : public PeerMessage {
public:
    int32_t PieceIndex() const noexcept { return pieceIndex_; }
    int32_t StartOffset() const noexcept { return startOffset_; }
    int32_t RequestLength() const noexcept { return requestLength_; }

    int32_t ByteLength() const final { return messageLength + 4; }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) final;
    std::string ToString() const final;
    bool Equals(const PeerMessage& other) const final;
    int32_t GetHashCode() const final { return pieceIndex_ ^ startOffset_ ^ requestLength_; }

protected:
    static constexpr int32_t messageLength = 13;

    BlockMessage(uint8_t id, const char* name, int32_t pieceIndex, int32_t startOffset, int32_t requestLength) noexcept
        : startOffset_(startOffset), pieceIndex_(pieceIndex), requestLength_(requestLength), id_(id), name_(name) {}
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const final;

private:
    int32_t startOffset_;
    int32_t pieceIndex_;
    int32_t requestLength_;
    uint8_t id_;
    const char* name_;
};

class RequestMessage final : public BlockMessage {
public:
    static constexpr uint8_t MessageId = 6;
    // The lengths the modes accept in a received request (decoding does not apply them).
    static constexpr int32_t MinSize = 4096;
    static constexpr int32_t MaxSize = 65600;

    RequestMessage() noexcept : RequestMessage(0, 0, 0) {}
    RequestMessage(int32_t pieceIndex, int32_t startOffset, int32_t requestLength) noexcept
        : BlockMessage(MessageId, "RequestMessage ", pieceIndex, startOffset, requestLength) {}
};

class CancelMessage final : public BlockMessage {
public:
    static constexpr uint8_t MessageId = 8;

    CancelMessage() noexcept : CancelMessage(0, 0, 0) {}
    CancelMessage(int32_t pieceIndex, int32_t startOffset, int32_t requestLength) noexcept
        : BlockMessage(MessageId, "CancelMessage ", pieceIndex, startOffset, requestLength) {}
};

// One block of a piece. A received block is copied into a buffer of the engine's pool, which the
// message owns until the block has been written (the handle gives it back when it is released).
class PieceMessage final : public PeerMessage {
public:
    static constexpr uint8_t MessageId = 7;
    static constexpr int32_t BlockSize = kBlockSize;

    PieceMessage() = default;
    // Data starts empty; the sender fills it with blockLength bytes.
    PieceMessage(int32_t pieceIndex, int32_t startOffset, int32_t blockLength) noexcept
        : pieceIndex_(pieceIndex), startOffset_(startOffset), requestLength_(blockLength) {}

    int32_t PieceIndex() const noexcept { return pieceIndex_; }
    int32_t StartOffset() const noexcept { return startOffset_; }
    int32_t RequestLength() const noexcept { return requestLength_; }
    int32_t BlockIndex() const noexcept { return startOffset_ / BlockSize; }
    // Where the block began in the received buffer.
    size_t DataOffset() const noexcept { return dataOffset_; }
    Client::Buffer& Data() noexcept { return data_; }
    const Client::Buffer& Data() const noexcept { return data_; }

    int32_t ByteLength() const override { return requestLength_ + messageLength + 4; }
    // The encoding in two parts, for a gathered write: the 13 bytes before the block (length, id,
    // index, offset) written at buffer[offset], and the block's bytes in Data. The same exceptions
    // as Encode (MessageException, IndexOutOfRangeException).
    static constexpr int32_t HeaderLength = 13;
    int32_t EncodeHeader(std::span<uint8_t> buffer, size_t offset) const;
    std::span<const uint8_t> Block() const;
    // MessageException for a payload shorter than the 8-byte header.
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override;
    // Equal piece index, start offset and length.
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override { return pieceIndex_ ^ startOffset_ ^ requestLength_; }

protected:
    // MessageException for a negative length; IndexOutOfRangeException when Data holds fewer than
    // RequestLength bytes.
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    static constexpr int32_t messageLength = 9;  // the header, block not included

    size_t dataOffset_ = 0;
    int32_t pieceIndex_ = 0;
    int32_t startOffset_ = 0;
    int32_t requestLength_ = 0;
    Client::Buffer data_;
};

// The peer's DHT port.
class PortMessage final : public PeerMessage {
public:
    static constexpr uint8_t MessageId = 9;

    PortMessage() = default;
    explicit PortMessage(uint16_t port) noexcept : port_(port) {}

    uint16_t Port() const noexcept { return port_; }

    int32_t ByteLength() const override { return messageLength + 4; }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;
    std::string ToString() const override;
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override { return port_; }

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    static constexpr int32_t messageLength = 3;
    uint16_t port_ = 0;
};

// The frame of length 0. The framing layer answers one itself; the decoder gives one too.
class KeepAliveMessage final : public PeerMessage {
public:
    KeepAliveMessage() = default;

    int32_t ByteLength() const override { return 4; }
    void Decode(std::span<const uint8_t>, size_t, size_t) override {}
    std::string ToString() const override { return "KeepAliveMessage"; }
    bool Equals(const PeerMessage& other) const override;
    int32_t GetHashCode() const override { return HashText("KeepAliveMessage"); }

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    static constexpr int32_t messageLength = 0;
    static constexpr uint8_t payload[4] = {0, 0, 0, 0};
};

}  // namespace Zelvano::Client::Messages::Standard
