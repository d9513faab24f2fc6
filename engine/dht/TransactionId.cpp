/*
 * Copies the counter's bytes and then steps it under one lock, so concurrent callers cannot draw
 * the same identifier before it wraps.
 */
#include "engine/dht/TransactionId.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace Zelvano::Dht {

namespace {

std::mutex counterLock;
std::array<uint8_t, TransactionId::Length> counter{};

}  // namespace

BEncoding::BEncodedString TransactionId::NextId() {
    std::lock_guard lock(counterLock);
    BEncoding::BEncodedString id{std::span<const uint8_t>(counter)};
    if (++counter[0] == 0) {
        ++counter[1];
    }
    return id;
}

}  // namespace Zelvano::Dht
