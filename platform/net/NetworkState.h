#pragma once

// Network connectivity as the engine needs it: connected, mobile data, wireless, and a
// notification when that changes. On Linux: connected when an interface other than loopback is
// up, running and has an address; mobile and wireless from the kind of the interface that carries
// the default route (where the kind is known). A netlink watcher refreshes the state on every
// link, address or route change.
//
// Providers are injectable: tests use ManualNetworkState, or LinuxNetworkState with
// LoopbackCountsAsConnected on (a test host may have nothing but loopback).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Rivulo::Platform::Net {

struct NetworkStatus {
    bool Connected = false;
    bool Mobile = false;
    bool Wireless = false;

    bool operator==(const NetworkStatus&) const = default;
};

class INetworkState {
public:
    using Listener = std::function<void(const NetworkStatus& status)>;

    virtual ~INetworkState() = default;

    virtual NetworkStatus Current() const = 0;

    // The listener runs after every change, on a thread of the provider. Returns a token for
    // Unsubscribe; once Unsubscribe returns (off the provider's thread), the listener is not running
    // and will not run again.
    virtual uint64_t Subscribe(Listener listener) = 0;
    virtual void Unsubscribe(uint64_t token) = 0;
};

// Listeners and their delivery, shared by the providers.
class NetworkStateBase : public INetworkState {
public:
    NetworkStatus Current() const override;
    uint64_t Subscribe(Listener listener) override;
    void Unsubscribe(uint64_t token) override;

protected:
    // Stores the status and, when it differs from the previous one, tells the listeners on this
    // thread.
    void Publish(const NetworkStatus& status);

private:
    mutable std::mutex mutex_;
    NetworkStatus status_;
    uint64_t lastToken_ = 0;
    std::vector<std::pair<uint64_t, Listener>> listeners_;
    std::recursive_mutex deliverMutex_;
    std::optional<std::thread::id> deliveringThread_;
};

// A provider that tests set by hand; Set() notifies on the calling thread.
class ManualNetworkState final : public NetworkStateBase {
public:
    explicit ManualNetworkState(NetworkStatus initial = {true, false, false}) { Publish(initial); }
    void Set(const NetworkStatus& status) { Publish(status); }
};

enum class InterfaceKind { Other, Loopback, Wireless, Mobile };

struct InterfaceInfo {
    std::string Name;
    bool Up = false;       // administratively up
    bool Running = false;  // carrier present
    bool HasAddress = false;
    InterfaceKind Kind = InterfaceKind::Other;
};

// The status for a set of interfaces; defaultRoute names the interface of the preferred default
// route, when there is one.
NetworkStatus EvaluateNetworkStatus(const std::vector<InterfaceInfo>& interfaces,
                                    const std::optional<std::string>& defaultRoute, bool loopbackCountsAsConnected);

// The kind of an interface from its sysfs folder (<sysClassNet>/<name>): "wireless" or "phy80211"
// entries or DEVTYPE=wlan are wireless, DEVTYPE=wwan is mobile.
InterfaceKind ClassifyInterface(const std::filesystem::path& sysClassNet, const std::string& name);

// The interface of the lowest-metric default route in <procNet>/route and <procNet>/ipv6_route.
std::optional<std::string> FindDefaultRouteInterface(const std::filesystem::path& procNet);

class LinuxNetworkState final : public NetworkStateBase {
public:
    struct Options {
        bool LoopbackCountsAsConnected = false;
        bool Watch = true;  // start the netlink watcher
        std::filesystem::path SysClassNet = "/sys/class/net";
        // Per-thread view, so that a thread in another network namespace sees its own routes.
        std::filesystem::path ProcNet = "/proc/thread-self/net";
    };

    LinuxNetworkState();
    explicit LinuxNetworkState(Options options);
    ~LinuxNetworkState() override;

    LinuxNetworkState(const LinuxNetworkState&) = delete;
    LinuxNetworkState& operator=(const LinuxNetworkState&) = delete;

    // Reads the interfaces again and publishes the result.
    void Refresh();

    // Whether the netlink watcher is running (false where netlink is not available).
    bool Watching() const noexcept;

    struct Watcher;

private:
    Options options_;
    std::recursive_mutex refreshMutex_;
    std::unique_ptr<Watcher> watcher_;
};

// The process's provider: a LinuxNetworkState with its watcher, made on first use, never destroyed.
INetworkState& SystemNetworkState();

}  // namespace Rivulo::Platform::Net
