#pragma once

// SSDP search for UPnP Internet Gateway Devices, the only searcher NatUtility registers.
//
//  - Start sends one search at once and then every SearchPeriod on a pool timer; Stop ends the
//    timer (socket, devices and lastFetched stay). An address change while running restarts it.
//  - An answer counts only from a sender on the subnet of the local address it arrived on, and
//    only when its Location names the sender's own address. A listed gateway's later answers
//    refresh its LastSeen; a sender's description is fetched at most once in 20 s.
//  - A gateway silent for more than 10 minutes is reported lost by the next periodic search.
//  - Events are raised on transport and pool threads, outside the searcher's locks.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/nat/ISearcher.h"
#include "engine/nat/NatTransports.h"
#include "engine/nat/UpnpNatDevice.h"

namespace Zelvano {

struct UpnpSearcherConfig {
    std::shared_ptr<IDatagramTransport> Socket;
    std::shared_ptr<ILocalNetworks> Networks;
    Upnp::UpnpConfig Device;  // the HTTP transport and deadlines the devices use
};

class UpnpSearcher final : public ISearcher, public std::enable_shared_from_this<UpnpSearcher> {
public:
    static constexpr std::string_view WanIPUrn = "urn:schemas-upnp-org:service:WANIPConnection:1";
    static constexpr std::chrono::minutes SearchPeriod{5};
    static constexpr std::string_view searchRemoteHostIpv4 = "239.255.255.250";
    static constexpr std::string_view searchRemoteHostIpv6LinkLocal = "ff02::c";
    static constexpr std::string_view searchRemoteHostIpv6SiteLocal = "ff05::c";
    static constexpr std::string_view searchRemoteHostIpv6OrganizationLocal = "ff08::c";
    static constexpr std::string_view searchRemoteService = "1900";

    // The process's searcher on the real transports of the calling thread's network namespace.
    static std::shared_ptr<UpnpSearcher> Instance();
    // A searcher on the given transports (tests; a child program in another namespace).
    static std::shared_ptr<UpnpSearcher> Create(UpnpSearcherConfig config);
    ~UpnpSearcher() override;

    // The exact search request.
    static std::string SearchRequest();

    DeviceEvent& DeviceFound() override { return deviceFound_; }
    DeviceEvent& DeviceLost() override { return deviceLost_; }

    void Start() override;
    void Stop() override;
    void Handle(const std::string& localAddress, std::span<const uint8_t> response,
                const EndPoint& endpoint) override;

    // The periodic step: drop and report gateways silent for more than 10 minutes, then search.
    void Search();
    // Sends the search to the four groups, three times each, one after another.
    void DoSearch();
    // The address-change reaction: a running searcher starts over.
    void OnAddressChanged();

    bool Running() const;
    std::vector<std::shared_ptr<INatDevice>> Devices() const;

private:
    explicit UpnpSearcher(UpnpSearcherConfig config);
    void Attach();
    void DeviceSetupComplete(const std::shared_ptr<INatDevice>& device);
    void ScheduleTick(uint64_t generation);
    void SendNext(std::shared_ptr<std::vector<uint8_t>> bytes, size_t step);

    UpnpSearcherConfig config_;
    DeviceEvent deviceFound_;
    DeviceEvent deviceLost_;

    mutable std::mutex devicesMutex_;
    std::vector<std::shared_ptr<INatDevice>> devices_;

    std::mutex lastFetchedMutex_;
    std::map<std::string, Rivulo::Platform::IClock::TimePoint> lastFetched_;

    mutable std::mutex timerMutex_;
    bool running_ = false;
    uint64_t generation_ = 0;
    std::optional<uint64_t> timer_;
    uint64_t networkToken_ = 0;
};

}  // namespace Zelvano
