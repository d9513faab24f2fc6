/*
 * Turns a datagram into a message object: the action picks the kind, an empty message of that kind
 * is made, and its own Decode fills it. The range check and action check that the kinds share are
 * here as well. A failure in either reading stage is wrapped in a MessageException that carries
 * the cause.
 */
#include "engine/tracker/messages/UdpTrackerMessage.h"

#include <fmt/format.h>

#include <exception>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/tracker/messages/UdpTrackerMessages.h"

namespace Zelvano::Client::Messages::UdpTracker {

void UdpTrackerMessage::CheckAction(std::span<const uint8_t> buffer, size_t at) const {
    if (ReadInt(buffer, at) != action_) {
        throw MessageException("Invalid value for 'Action'");
    }
}

std::span<const uint8_t> UdpTrackerMessage::Range(std::span<const uint8_t> buffer, size_t offset, size_t length) {
    // Comparing with what is left after the offset avoids offset + length, which could wrap around
    // and pass for a huge length.
    if (offset > buffer.size() || length > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    return buffer.subspan(offset, length);
}

std::unique_ptr<UdpTrackerMessage> UdpTrackerMessage::DecodeMessage(std::span<const uint8_t> buffer, size_t offset,
                                                                    size_t count, MessageType type) {
    std::span<const uint8_t> datagram;
    int32_t action = 0;
    try {
        datagram = Range(buffer, offset, count);
        // A request has its 8-byte connection id before the action; an answer starts with the
        // action.
        action = ReadInt(datagram, type == MessageType::Request ? 8 : 0);
    } catch (const std::exception&) {
        throw MessageException("Couldn't decode the tracker response", std::current_exception());
    }
    const bool request = type == MessageType::Request;
    std::unique_ptr<UdpTrackerMessage> message;
    switch (action) {
    case ConnectAction:
        message = request ? std::unique_ptr<UdpTrackerMessage>(std::make_unique<ConnectMessage>())
                          : std::make_unique<ConnectResponseMessage>();
        break;
    case AnnounceAction:
        message = request ? std::unique_ptr<UdpTrackerMessage>(std::make_unique<AnnounceMessage>())
                          : std::make_unique<AnnounceResponseMessage>();
        break;
    case ScrapeAction:
        message = request ? std::unique_ptr<UdpTrackerMessage>(std::make_unique<ScrapeMessage>())
                          : std::make_unique<ScrapeResponseMessage>();
        break;
    case ErrorAction:
        message = std::make_unique<ErrorMessage>();
        break;
    default:
        // Byte 0 is the high byte of an answer's big-endian action, so an answer with action 7 is
        // reported as 0.
        throw MessageException(fmt::format("Invalid udp message received: {0}", datagram[0]));
    }
    try {
        // The datagram is already cut to its range, so the offset starts again at 0.
        message->Decode(datagram, 0, datagram.size());
    } catch (const std::exception&) {
        throw MessageException("Couldn't decode the tracker response", std::current_exception());
    }
    return message;
}

}  // namespace Zelvano::Client::Messages::UdpTracker
