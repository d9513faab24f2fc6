// A UDP tracker's answer from a stranger. The first input byte picks where the datagram sits in the
// buffer (0 to 3 bytes of padding before it, so offsets are exercised) and whether it is read as an
// answer or, rarely, as a request; the rest is the datagram. DecodeMessage must return a whole
// message or fail with MessageException, reading only the datagram's bytes; a decoded message
// encodes to exactly ByteLength bytes and decodes back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "engine/peer/messages/MessageException.h"
#include "engine/tracker/messages/UdpTrackerMessages.h"

namespace {

using namespace Zelvano::Client::Messages::UdpTracker;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t padding = data[0] & 3;
    const auto type = (data[0] & 0xF0) == 0xF0 ? MessageType::Request : MessageType::Response;
    // The datagram in a buffer of exactly its padding and size, so a read past it is caught.
    std::vector<uint8_t> buffer(padding + size - 1, 0xEE);
    std::copy(data + 1, data + size, buffer.begin() + static_cast<std::ptrdiff_t>(padding));
    const size_t count = size - 1;

    std::unique_ptr<UdpTrackerMessage> message;
    try {
        message = UdpTrackerMessage::DecodeMessage(buffer, padding, count, type);
    } catch (const Zelvano::Client::MessageException&) {
        return 0;
    }
    Require(message != nullptr);
    const auto encoded = message->Encode();
    Require(encoded.size() == static_cast<size_t>(message->ByteLength()));
    auto again = UdpTrackerMessage::DecodeMessage(encoded, 0, encoded.size(), type);
    Require(again->Action() == message->Action());
    Require(again->TransactionId() == message->TransactionId());
    Require(again->Encode() == encoded);
    return 0;
}
