/*
 * Supplies what all connections share, a serial number and the transfer bookkeeping set up at
 * construction, and the fallbacks for the optional operations. The gathered send falls back to one
 * joined SendAsync, while the non-waiting receive and the readiness watch report that they are
 * unavailable, which leaves ReceiveAsync to the caller.
 */
#include "engine/peer/connections/IConnection.h"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "engine/peer/connections/ConnectionIO.h"

namespace Zelvano::Client::Connections {

namespace {
std::atomic<uint64_t> nextSerial{1};
}

IConnection::IConnection()
    : io_(std::make_unique<Detail::ConnectionIO>()), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

// Defined here because the unique_ptr's deleter needs ConnectionIO as a complete type, and the
// header only declares it.
IConnection::~IConnection() = default;

Rivulo::Platform::Task<uint32_t> IConnection::SendGatheredAsync(
    std::span<const std::span<const uint8_t>> buffers) {
    // A single buffer needs no copy, as the caller already keeps it valid until the task has
    // finished.
    if (buffers.size() == 1) {
        return SendAsync(buffers.front(), 0, static_cast<int32_t>(buffers.front().size()));
    }
    auto joined = std::make_shared<std::vector<uint8_t>>();
    for (const auto& buffer : buffers) {
        joined->insert(joined->end(), buffer.begin(), buffer.end());
    }
    Rivulo::Platform::Task<uint32_t> sent = SendAsync(*joined, 0, static_cast<int32_t>(joined->size()));
    if (sent.IsCompleted()) {
        return sent;
    }
    // The joined bytes live until the send is through.
    Rivulo::Platform::TaskCompletionSource<uint32_t> completion;
    Rivulo::Platform::Task<uint32_t> task = completion.GetTask();
    sent.StatePtr()->AddCallback([sent, joined, completion]() mutable {
        try {
            completion.SetResult(sent.Get());
        } catch (...) {
            completion.SetException(std::current_exception());
        }
    });
    return task;
}

bool IConnection::WaitReadable(const std::shared_ptr<Rivulo::Platform::ReadinessPoller>&, std::function<void()>) {
    return false;
}

IConnection::TryReceiveResult IConnection::TryReceive(std::span<uint8_t>, uint32_t& received) {
    received = 0;
    return TryReceiveResult::Unsupported;
}

}  // namespace Zelvano::Client::Connections
