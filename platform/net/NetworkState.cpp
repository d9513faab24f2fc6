/*
 * Works out whether the host is connected, and whether over a mobile or wireless link, and tells
 * subscribers when that changes. Refresh merges the getifaddrs entries by interface, classifies
 * each one from sysfs, finds the default route in procfs and passes all of it to
 * EvaluateNetworkStatus; Publish then stores the result and calls the listeners. On Linux a
 * netlink socket wakes a watcher thread, which only triggers another Refresh and takes no data
 * from the messages. deliverMutex_ covers a whole delivery while mutex_ guards the stored state,
 * and where both are held deliverMutex_ is taken first.
 */
#include "platform/net/NetworkState.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/core/Log.h"

namespace Rivulo::Platform::Net {

namespace {

constexpr Logger log{"NetworkState"};

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT

// std::stoull throws when there are no digits or the value overflows, and stops quietly at a stray
// character; the catch and the comparison with used turn all three into false.
bool ParseHex(const std::string& text, unsigned long long& value) {
    if (text.empty()) {
        return false;
    }
    try {
        size_t used = 0;
        value = std::stoull(text, &used, 16);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseDecimal(const std::string& text, unsigned long long& value) {
    if (text.empty()) {
        return false;
    }
    try {
        size_t used = 0;
        value = std::stoull(text, &used, 10);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- listeners -------------------------------------------------------------------------------

NetworkStatus NetworkStateBase::Current() const {
    std::lock_guard lock(mutex_);
    return status_;
}

uint64_t NetworkStateBase::Subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    const uint64_t token = ++lastToken_;
    listeners_.emplace_back(token, std::move(listener));
    return token;
}

// An unknown token is ignored.
void NetworkStateBase::Unsubscribe(uint64_t token) {
    std::unique_lock lock(mutex_);
    // A listener may unsubscribe from inside its own call. Its thread is then the one delivering,
    // so there is nothing to wait for.
    const bool fromListener = deliveringThread_ == std::this_thread::get_id();
    std::unique_lock<std::recursive_mutex> deliver;
    if (!fromListener) {
        // Wait for a delivery in progress, so the listener is not running once this returns.
        lock.unlock();
        deliver = std::unique_lock(deliverMutex_);
        lock.lock();
    }
    std::erase_if(listeners_, [token](const auto& entry) { return entry.first == token; });
}

void NetworkStateBase::Publish(const NetworkStatus& status) {
    // Held until the last listener returns, so deliveries from different threads do not overlap
    // and Unsubscribe has something to wait on.
    std::lock_guard deliver(deliverMutex_);
    std::vector<std::pair<uint64_t, Listener>> listeners;
    std::optional<std::thread::id> outer;
    {
        std::lock_guard lock(mutex_);
        // An unchanged status calls nobody, so Refresh may run as often as it likes.
        if (status == status_) {
            return;
        }
        status_ = status;
        // Listeners are called from a copy and without mutex_, so they can call Current, Subscribe
        // or Unsubscribe without deadlock or a broken iteration.
        listeners = listeners_;
        outer = deliveringThread_;
        deliveringThread_ = std::this_thread::get_id();
    }
    for (const auto& [token, listener] : listeners) {
        try {
            listener(status);
        } catch (const std::exception& e) {
            log.Write("a network change listener failed: {}", e.what());
        } catch (...) {
            log.Write("a network change listener failed");
        }
    }
    std::lock_guard lock(mutex_);
    // Puts back the previous value rather than clearing it: after a nested Publish from a
    // listener, the outer delivery is still running on this thread.
    deliveringThread_ = outer;
}

// ---- evaluation ------------------------------------------------------------------------------

NetworkStatus EvaluateNetworkStatus(const std::vector<InterfaceInfo>& interfaces,
                                    const std::optional<std::string>& defaultRoute, bool loopbackCountsAsConnected) {
    // Only interfaces that are up, running and have an address count. Loopback counts only when
    // asked for.
    std::vector<const InterfaceInfo*> live;
    for (const auto& i : interfaces) {
        if (!i.Up || !i.Running || !i.HasAddress) {
            continue;
        }
        if (i.Kind == InterfaceKind::Loopback && !loopbackCountsAsConnected) {
            continue;
        }
        live.push_back(&i);
    }
    NetworkStatus status;
    status.Connected = !live.empty();
    if (!status.Connected) {
        return status;
    }
    const InterfaceInfo* primary = nullptr;
    // A default route through an interface that is not live leaves primary null, and the decision
    // falls to the mix of links below.
    if (defaultRoute) {
        for (const auto* i : live) {
            if (i->Name == *defaultRoute) {
                primary = i;
                break;
            }
        }
    }
    if (primary != nullptr) {
        status.Mobile = primary->Kind == InterfaceKind::Mobile;
        status.Wireless = primary->Kind == InterfaceKind::Wireless;
        return status;
    }
    // No default route among them: mobile only when there is no other way out, wireless when no
    // wired link is up.
    size_t external = 0;
    size_t mobile = 0;
    bool wireless = false;
    bool other = false;
    for (const auto* i : live) {
        switch (i->Kind) {
            case InterfaceKind::Loopback:
                // This continues the for loop, not the switch, so loopback is not added to
                // external.
                continue;
            case InterfaceKind::Mobile:
                ++mobile;
                break;
            case InterfaceKind::Wireless:
                wireless = true;
                break;
            case InterfaceKind::Other:
                other = true;
                break;
        }
        ++external;
    }
    // The check on external keeps a loopback-only host from counting as mobile, since 0 == 0 would
    // hold. With one mobile and one wireless link, mobile is 1 and external 2, so the status is
    // Wireless and not Mobile.
    status.Mobile = external > 0 && mobile == external;
    status.Wireless = wireless && !other;
    return status;
}

InterfaceKind ClassifyInterface(const std::filesystem::path& sysClassNet, const std::string& name) {
    // The name becomes a path component, so one that could lead out of sysClassNet is not looked
    // up.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return InterfaceKind::Other;
    }
    const auto dir = sysClassNet / name;
    std::error_code ec;
    // The error_code overloads report a missing or unreadable directory as false instead of
    // throwing.
    if (std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec)) {
        return InterfaceKind::Wireless;
    }
    // If the file cannot be opened the loop does not run, and the interface is Other.
    std::ifstream uevent(dir / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=wlan") {
            return InterfaceKind::Wireless;
        }
        if (line == "DEVTYPE=wwan") {
            return InterfaceKind::Mobile;
        }
    }
    return InterfaceKind::Other;
}

// Picks the usable default route with the lowest metric across IPv4 and IPv6. IPv4 is read first
// and only a strictly lower metric replaces the best, so IPv4 wins a tie.
std::optional<std::string> FindDefaultRouteInterface(const std::filesystem::path& procNet) {
    std::optional<std::string> best;
    unsigned long long bestMetric = std::numeric_limits<unsigned long long>::max();
    auto consider = [&](const std::string& dev, unsigned long long metric) {
        if (dev.empty() || dev == "lo") {
            return;
        }
        // The test on best lets a first route through even if its metric equals the starting
        // maximum.
        if (!best || metric < bestMetric) {
            best = dev;
            bestMetric = metric;
        }
    };

    std::ifstream v4(procNet / "route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) {
            continue;
        }
        unsigned long long flagBits = 0;
        unsigned long long metricValue = 0;
        if (destination != "00000000" || mask != "00000000" || !ParseHex(flags, flagBits) ||
            !ParseDecimal(metric, metricValue)) {
            continue;
        }
        if ((flagBits & kRouteUp) != 0 && (flagBits & kRouteReject) == 0) {
            consider(iface, metricValue);
        }
    }

    // Unlike the IPv4 table this one has no header line, and the interface name comes last.
    std::ifstream v6(procNet / "ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCnt, use, flags, dev;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCnt >> use >>
              flags >> dev)) {
            continue;
        }
        unsigned long long flagBits = 0;
        unsigned long long metricValue = 0;
        // Metrics here are hexadecimal, while the IPv4 table has them in decimal: "00000400" is
        // 1024.
        if (destination != std::string(32, '0') || prefix != "00" || !ParseHex(flags, flagBits) ||
            !ParseHex(metric, metricValue)) {
            continue;
        }
        if ((flagBits & kRouteUp) != 0 && (flagBits & kRouteReject) == 0) {
            consider(dev, metricValue);
        }
    }
    return best;
}

// ---- Linux provider --------------------------------------------------------------------------

struct LinuxNetworkState::Watcher {
    int netlink = -1;
    int wake = -1;
    std::thread thread;

    // Wakes the thread through the eventfd and joins it before closing anything, since it may
    // still be polling both descriptors. A watcher whose setup failed has no thread and may hold a
    // descriptor of -1.
    ~Watcher() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
            thread.join();
        }
        if (netlink >= 0) {
            ::close(netlink);
        }
        if (wake >= 0) {
            ::close(wake);
        }
    }
};

LinuxNetworkState::LinuxNetworkState() : LinuxNetworkState(Options{}) {}

LinuxNetworkState::LinuxNetworkState(Options options) : options_(std::move(options)) {
    std::error_code ec;
    if (!std::filesystem::exists(options_.ProcNet, ec)) {
        options_.ProcNet = "/proc/self/net";
    }
    if (options_.Watch) {
        auto watcher = std::make_unique<Watcher>();
        watcher->netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        watcher->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE;
        // Without a working watcher the object still serves the status read at construction and by
        // later Refresh calls; Watching then returns false.
        if (watcher->netlink < 0 || watcher->wake < 0 ||
            ::bind(watcher->netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            log.Write("no netlink watcher: {}", std::strerror(errno));
        } else {
            watcher_ = std::move(watcher);
        }
    }
    // Subscribed before the first read, so that no change between the read and the watch is missed.
    Refresh();
    if (watcher_) {
        // The thread uses w because unique_ptr::reset clears watcher_ before the Watcher
        // destructor joins the thread.
        Watcher* w = watcher_.get();
        w->thread = std::thread([this, w] {
            pthread_setname_np(pthread_self(), "rv-netwatch");
            alignas(nlmsghdr) char buffer[16384];
            pollfd fds[2] = {{w->netlink, POLLIN, 0}, {w->wake, POLLIN, 0}};
            for (;;) {
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    log.Write("netlink watcher stopped: {}", std::strerror(errno));
                    return;
                }
                // Checked before the netlink socket, so a stop request is not held up by another
                // refresh.
                if ((fds[1].revents & POLLIN) != 0) {
                    return;
                }
                // POLLERR must count as well: an overflowing receive buffer is reported as a
                // socket error, which the recv below clears.
                if ((fds[0].revents & (POLLIN | POLLERR)) == 0) {
                    continue;
                }
                // Drain the burst (a link change brings address and route messages), then read once.
                for (;;) {
                    const ssize_t n = ::recv(w->netlink, buffer, sizeof buffer, MSG_DONTWAIT);
                    // The loop ends at the first other error, normally EAGAIN once the socket is
                    // empty.
                    if (n >= 0 || errno == EINTR || errno == ENOBUFS) {
                        continue;  // ENOBUFS: messages were lost; the refresh below reads everything anyway
                    }
                    break;
                }
                // An exception that left the thread function would terminate the process.
                try {
                    Refresh();
                } catch (const std::exception& e) {
                    log.Write("network refresh failed: {}", e.what());
                }
            }
        });
    }
}

// Joins the watcher thread first, while the members that its Refresh call uses still exist.
LinuxNetworkState::~LinuxNetworkState() { watcher_.reset(); }

bool LinuxNetworkState::Watching() const noexcept { return watcher_ != nullptr; }

void LinuxNetworkState::Refresh() {
    // Held through Publish, so when the watcher and another caller refresh together an older
    // reading cannot overwrite a newer one.
    std::lock_guard lock(refreshMutex_);
    std::map<std::string, InterfaceInfo> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        log.Write("getifaddrs failed: {}", std::strerror(errno));
        Publish(NetworkStatus{});
        return;
    }
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) {
            continue;
        }
        // getifaddrs returns one entry per address, so an interface can appear several times;
        // flags and addresses are merged under its name.
        auto& info = byName[a->ifa_name];
        info.Name = a->ifa_name;
        info.Up = info.Up || (a->ifa_flags & IFF_UP) != 0;
        info.Running = info.Running || (a->ifa_flags & IFF_RUNNING) != 0;
        if ((a->ifa_flags & IFF_LOOPBACK) != 0) {
            info.Kind = InterfaceKind::Loopback;
        }
        if (a->ifa_addr != nullptr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) {
            info.HasAddress = true;
        }
    }
    ::freeifaddrs(list);

    std::vector<InterfaceInfo> interfaces;
    for (auto& [name, info] : byName) {
        // Loopback is known from the interface flags alone; ClassifyInterface has no such result
        // and would turn it into Other.
        if (info.Kind != InterfaceKind::Loopback) {
            info.Kind = ClassifyInterface(options_.SysClassNet, name);
        }
        interfaces.push_back(std::move(info));
    }
    Publish(EvaluateNetworkStatus(interfaces, FindDefaultRouteInterface(options_.ProcNet),
                                  options_.LoopbackCountsAsConnected));
}

// Created on first use and not destroyed, so listeners and the watcher thread stay valid while
// other statics are torn down at exit.
INetworkState& SystemNetworkState() {
    static LinuxNetworkState* state = new LinuxNetworkState();
    return *state;
}

}  // namespace Rivulo::Platform::Net
