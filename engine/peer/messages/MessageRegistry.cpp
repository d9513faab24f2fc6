/*
 * Keeps one heap-allocated creator per byte value, so an id indexes the table directly; Register
 * and Set fill slots, and Create runs the creator found there.
 */
#include "engine/peer/messages/MessageRegistry.h"

#include <utility>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/MessageException.h"

namespace Zelvano::Client::Messages {

MessageRegistry::~MessageRegistry() {
    for (auto& creator : creators_) {
        delete creator.load(std::memory_order_relaxed);
    }
}

void MessageRegistry::Register(uint8_t id, CreateMessage creator) {
    if (!creator) {
        throw ArgumentNullException("creator");
    }
    std::lock_guard lock(mutex_);
    // Test and store stay under one lock, or two callers could both find the slot empty.
    if (creators_[id].load(std::memory_order_relaxed) != nullptr) {
        throw ArgumentException("An item with the same key has already been added.");
    }
    Set(id, std::move(creator));
}

void MessageRegistry::Set(uint8_t id, CreateMessage creator) {
    // The release store pairs with the acquire load in Create, so a reader that sees the pointer
    // also sees the finished function object.
    creators_[id].store(new CreateMessage(std::move(creator)), std::memory_order_release);
}

std::shared_ptr<PeerMessage> MessageRegistry::Create(uint8_t id, IPeerTorrent* manager) const {
    const CreateMessage* creator = creators_[id].load(std::memory_order_acquire);
    if (creator == nullptr) {
        throw ProtocolException(unknownMessage_);
    }
    return (*creator)(manager);
}

}  // namespace Zelvano::Client::Messages
