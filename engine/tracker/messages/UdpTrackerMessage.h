#pragma once

// The datagrams of the UDP tracker protocol (BEP 15): connect, announce, scrape and their answers,
// and the error answer. Every kind has one layout for both directions; integers are big-endian.
//
// DecodeMessage is what reads a stranger's datagram. It reads nothing outside
// [offset, offset + count), and it either returns a whole message or throws MessageException:
// "Invalid udp message received: {0}" for an unknown action ({0}: the datagram's byte at offset),
// "Couldn't decode the tracker response" (with the cause inside) for a datagram too short for its
// kind or whose action does not fit it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/peer/messages/Message.h"

namespace Zelvano::Client::Messages::UdpTracker {

enum class MessageType : int32_t {
    Request = 0,
    Response = 1,
};

class UdpTrackerMessage : public Message {
public:
    static constexpr int32_t ConnectAction = 0;
    static constexpr int32_t AnnounceAction = 1;
    static constexpr int32_t ScrapeAction = 2;
    static constexpr int32_t ErrorAction = 3;

    int32_t Action() const noexcept { return action_; }
    int32_t TransactionId() const noexcept { return transactionId_; }
    void SetTransactionId(int32_t value) noexcept { transactionId_ = value; }

    static std::unique_ptr<UdpTrackerMessage> DecodeMessage(std::span<const uint8_t> buffer, size_t offset,
                                                            size_t count, MessageType type);

protected:
    UdpTrackerMessage(int32_t action, int32_t transactionId) noexcept
        : action_(action), transactionId_(transactionId) {}

    // MessageException "Invalid value for 'Action'" unless the action read at `at` is this kind's.
    void CheckAction(std::span<const uint8_t> buffer, size_t at) const;
    // The bytes a Decode (buffer, offset, length) may read; IndexOutOfRangeException when the range
    // is not inside the buffer.
    static std::span<const uint8_t> Range(std::span<const uint8_t> buffer, size_t offset, size_t length);

private:
    int32_t action_;
    int32_t transactionId_;
};

}  // namespace Zelvano::Client::Messages::UdpTracker
