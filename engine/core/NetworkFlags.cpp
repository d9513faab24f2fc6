/*
 * Keeps one process-wide snapshot of the network flags and refreshes it from a replaceable
 * provider. Reads install the system provider at first use, then copy the snapshot under Guard.
 * Installing, refreshing and replacing run under providerMutex and take Guard inside it, in that
 * order; the subscribed listener takes Guard alone.
 */
#include "engine/core/NetworkFlags.h"

#include <atomic>
#include <mutex>

namespace Zelvano::Common::Toolbox {

namespace {

using Rivulo::Platform::Net::INetworkState;
using Rivulo::Platform::Net::NetworkStatus;

struct State {
    std::mutex Guard;  // the three flags
    NetworkStatus flags;

    std::mutex providerMutex;  // the provider and its subscription; never taken by the listener
    std::atomic<bool> initialised{false};
    std::shared_ptr<INetworkState> owned;
    INetworkState* provider = nullptr;
    uint64_t token = 0;
};

// Never destroyed: the provider's thread may notify during static destruction.
State& Get() {
    static State* state = new State();
    return *state;
}

void Store(const NetworkStatus& status) {
    auto& s = Get();
    std::lock_guard lock(s.Guard);
    s.flags = status;
}

// With providerMutex held.
void Install(State& s, std::shared_ptr<INetworkState> provider) {
    // Unsubscribing blocks while a notification runs, and that notification needs Guard, so Guard
    // must not be held here. It also has to come before the assignment to owned, which may destroy
    // the old provider.
    if (s.provider != nullptr) {
        s.provider->Unsubscribe(s.token);  // waits for a notification in progress
    }
    s.owned = std::move(provider);
    s.provider = s.owned ? s.owned.get() : &Rivulo::Platform::Net::SystemNetworkState();
    s.token = s.provider->Subscribe([](const NetworkStatus& status) { Store(status); });
    Store(s.provider->Current());
    // Set last, with release order: a thread that reads true without the lock also finds the first
    // snapshot stored.
    s.initialised.store(true, std::memory_order_release);
}

void EnsureInitialised() {
    auto& s = Get();
    if (s.initialised.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(s.providerMutex);
    // Checked again under the lock, since another thread may have installed a provider meanwhile;
    // a second Install would replace it with the system's.
    if (!s.initialised) {
        Install(s, nullptr);
    }
}

}  // namespace

NetworkStatus NetworkFlags() {
    EnsureInitialised();
    auto& s = Get();
    std::lock_guard lock(s.Guard);
    return s.flags;
}

// Each of these takes its own snapshot, so two calls in a row may straddle a change.
bool IsNetworkConnected() { return NetworkFlags().Connected; }
bool IsWwanNetworkConnected() { return NetworkFlags().Mobile; }
bool IsWlanNetworkConnected() { return NetworkFlags().Wireless; }

void UpdateConnectionInfo() {
    auto& s = Get();
    std::lock_guard lock(s.providerMutex);
    if (!s.initialised) {
        Install(s, nullptr);
        return;
    }
    Store(s.provider->Current());
}

void SetNetworkStateProvider(std::shared_ptr<INetworkState> provider) {
    auto& s = Get();
    std::lock_guard lock(s.providerMutex);
    Install(s, std::move(provider));
}

}  // namespace Zelvano::Common::Toolbox
