#include "engine/peer/connections/IConnection.h"

#include "engine/peer/connections/ConnectionIO.h"

namespace Zelvano::Client::Connections {

IConnection::IConnection() : io_(std::make_unique<Detail::ConnectionIO>()) {}

IConnection::~IConnection() = default;

}  // namespace Zelvano::Client::Connections
