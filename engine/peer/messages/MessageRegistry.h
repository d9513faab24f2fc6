#pragma once

// The id -> creator table behind the peer message decoder and the extension message decoder.
// Lookups happen for every received frame, on several completion threads at once, so they take no
// lock: a creator is published once and never replaced while the registry lives, and Register
// serialises the writers.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::Client::Messages {

class MessageRegistry {
public:
    // `unknownMessage` is the ProtocolException text for an id without a creator.
    explicit MessageRegistry(std::string unknownMessage) : unknownMessage_(std::move(unknownMessage)) {}
    ~MessageRegistry();
    MessageRegistry(const MessageRegistry&) = delete;
    MessageRegistry& operator=(const MessageRegistry&) = delete;

    // ArgumentNullException ("creator") for an empty creator; ArgumentException when the id is
    // taken.
    void Register(uint8_t id, CreateMessage creator);
    // A built-in creator, while the owner builds the table.
    void Set(uint8_t id, CreateMessage creator);
    // ProtocolException (the unknown-message text) for an id without a creator.
    std::shared_ptr<PeerMessage> Create(uint8_t id, IPeerTorrent* manager) const;

private:
    std::string unknownMessage_;
    std::mutex mutex_;
    std::array<std::atomic<const CreateMessage*>, 256> creators_{};
};

}  // namespace Zelvano::Client::Messages
