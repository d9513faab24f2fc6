#pragma once

// The network-state flags of the engine's toolbox: whether a network is connected, and whether
// the connection is mobile data (WWAN) or wireless LAN. Written on the provider's notification
// thread, read from the engine and DHT loops; each read and each update of the three is atomic as
// a group. The flags follow the process's network-state provider, which tests replace.

#include <memory>

#include "platform/net/NetworkState.h"

namespace Zelvano::Common::Toolbox {

bool IsNetworkConnected();
bool IsWwanNetworkConnected();
bool IsWlanNetworkConnected();

// The three flags as one snapshot.
Rivulo::Platform::Net::NetworkStatus NetworkFlags();

// Takes the provider's current state. Runs at first use (which subscribes to the provider's
// change notification) and on every change.
void UpdateConnectionInfo();

// Replaces the provider (null: back to the system's) and takes its state at once.
void SetNetworkStateProvider(std::shared_ptr<Rivulo::Platform::Net::INetworkState> provider);

}  // namespace Zelvano::Common::Toolbox
