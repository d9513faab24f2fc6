/*
 * Decodes, encodes and compares the fast-peer messages with one set of routines. They work on the
 * shared fields_ array, and FieldCount limits how much of it each message uses.
 */
#include "engine/peer/messages/FastPeerMessages.h"

#include <typeinfo>

#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client::Messages::FastPeer {

void FastPeerMessage::Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    if constexpr (!EngineFeatures::SupportsFastPeer) {
        throw ProtocolException("Message decoding not supported");
    }
    // The payload comes after the id byte, hence the minus 1: a reject request has length value 13
    // and needs exactly 12 bytes. Checking first leaves the fields untouched when the size is
    // wrong.
    CheckPayload(length, static_cast<size_t>(messageLength_ - 1), name_);
    for (int32_t i = 0; i < FieldCount(); ++i) {
        fields_[i] = ReadInt(buffer, offset + 4 * static_cast<size_t>(i));
    }
}

// Writes four length bytes, the id and the fields, which adds up to ByteLength: 4 + 1 + 4 = 9 for
// one field.
int32_t FastPeerMessage::EncodeCore(std::span<uint8_t> buffer, size_t offset) const {
    if constexpr (!EngineFeatures::SupportsFastPeer) {
        throw ProtocolException("Message encoding not supported");
    }
    size_t at = offset;
    at += Write(buffer, at, messageLength_);
    at += Write(buffer, at, id_);
    for (int32_t i = 0; i < FieldCount(); ++i) {
        at += Write(buffer, at, fields_[i]);
    }
    return static_cast<int32_t>(at - offset);
}

bool FastPeerMessage::SameFields(const PeerMessage& other) const noexcept {
    auto* that = dynamic_cast<const FastPeerMessage*>(&other);
    // The id must match too, because suggest-piece and allowed-fast messages both hold a single
    // piece index.
    if (that == nullptr || that->id_ != id_) {
        return false;
    }
    for (int32_t i = 0; i < FieldCount(); ++i) {
        if (fields_[i] != that->fields_[i]) {
            return false;
        }
    }
    return true;
}

RejectRequestMessage::RejectRequestMessage(const Standard::RequestMessage& request) noexcept
    : RejectRequestMessage(request.PieceIndex(), request.StartOffset(), request.RequestLength()) {}

// Names the same block as the piece message, taking only its three numbers and none of its data.
RejectRequestMessage::RejectRequestMessage(const Standard::PieceMessage& piece) noexcept
    : RejectRequestMessage(piece.PieceIndex(), piece.StartOffset(), piece.RequestLength()) {}

std::string RejectRequestMessage::ToString() const {
    return "Reject Request Index: " + std::to_string(fields_[0]) + " Offset: " + std::to_string(fields_[1]) +
           " Length " + std::to_string(fields_[2]);
}

}  // namespace Zelvano::Client::Messages::FastPeer
