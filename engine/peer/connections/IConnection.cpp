#include "engine/peer/connections/IConnection.h"

#include <atomic>

#include "engine/peer/connections/ConnectionIO.h"

namespace Zelvano::Client::Connections {

namespace {
std::atomic<uint64_t> nextSerial{1};
}

IConnection::IConnection()
    : io_(std::make_unique<Detail::ConnectionIO>()), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

IConnection::~IConnection() = default;

}  // namespace Zelvano::Client::Connections
