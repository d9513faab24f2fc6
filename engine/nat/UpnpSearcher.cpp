/*
 * Multicasts search requests, filters the answers and keeps the list of gateways whose setup
 * succeeded. Work enters from three sides: the timer through ScheduleTick and Search, the socket
 * through Handle, and address changes through OnAddressChanged. A usable answer goes from Handle
 * through the device's GetServicesList to DeviceSetupComplete, which lists the device and raises
 * the found event. The device list, the fetch times and the timer state have a mutex each, and no
 * method here holds two of them at once.
 */
#include "engine/nat/UpnpSearcher.h"

#include <algorithm>
#include <array>

#include "engine/nat/NatUtility.h"
#include "platform/core/TimerQueue.h"
#include "platform/core/WorkerPool.h"

namespace Zelvano {

namespace {

constexpr auto kLostAfter = std::chrono::minutes(10);
constexpr auto kFetchWindow = std::chrono::seconds(20);

bool ContainsNoCase(std::string_view text, std::string_view what) {
    return std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
               // The casts matter: tolower is undefined for a negative char, and a datagram may
               // hold bytes above 127.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

}  // namespace

std::shared_ptr<UpnpSearcher> UpnpSearcher::Instance() {
    static const std::shared_ptr<UpnpSearcher> instance = [] {
        UpnpSearcherConfig config;
        config.Socket = MakeUdpTransport();
        config.Networks = MakeLocalNetworks();
        config.Device.Http = MakeHttpTransport();
        return Create(std::move(config));
    }();
    return instance;
}

// Two steps, because weak_from_this yields an empty pointer until a shared_ptr owns the object;
// subscribing in the constructor would leave callbacks that never reach the searcher.
std::shared_ptr<UpnpSearcher> UpnpSearcher::Create(UpnpSearcherConfig config) {
    std::shared_ptr<UpnpSearcher> searcher(new UpnpSearcher(std::move(config)));
    searcher->Attach();
    return searcher;
}

UpnpSearcher::UpnpSearcher(UpnpSearcherConfig config) : config_(std::move(config)) {}

UpnpSearcher::~UpnpSearcher() {
    if (config_.Networks) {
        config_.Networks->Unsubscribe(networkToken_);
    }
    if (config_.Socket) {
        config_.Socket->Close();
    }
    std::lock_guard lock(timerMutex_);
    if (timer_) {
        Rivulo::Platform::detail::TimerQueue::Instance().Cancel(*timer_);
    }
}

// The callbacks hold weak pointers, so neither transport keeps the searcher alive, and a late
// datagram or address change after its end does nothing.
void UpnpSearcher::Attach() {
    std::weak_ptr<UpnpSearcher> weak = weak_from_this();
    config_.Socket->Start([weak](const NatDatagram& datagram) {
        if (auto self = weak.lock()) {
            self->Handle(datagram.LocalAddress, datagram.Bytes,
                         EndPoint(datagram.SenderAddress, std::to_string(datagram.SenderPort)));
        }
    });
    networkToken_ = config_.Networks->SubscribeChanges([weak] {
        if (auto self = weak.lock()) {
            self->OnAddressChanged();
        }
    });
}

std::string UpnpSearcher::SearchRequest() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 3\r\n"
           "ST: ssdp:all\r\n"
           "\r\n";
}

void UpnpSearcher::Start() {
    uint64_t generation = 0;
    {
        std::lock_guard lock(timerMutex_);
        if (running_) {
            return;
        }
        running_ = true;
        // Each run gets its own number. If Stop comes between here and ScheduleTick, the numbers
        // differ and no timer is armed.
        generation = ++generation_;
    }
    DoSearch();
    ScheduleTick(generation);
}

void UpnpSearcher::Stop() {
    std::lock_guard lock(timerMutex_);
    running_ = false;
    // Cancelling cannot reach a tick already posted to the pool; the new number makes that tick
    // fail its check, or keeps it from arming the next one if it is past the check.
    ++generation_;
    if (timer_) {
        Rivulo::Platform::detail::TimerQueue::Instance().Cancel(*timer_);
        timer_.reset();
    }
}

bool UpnpSearcher::Running() const {
    std::lock_guard lock(timerMutex_);
    return running_;
}

void UpnpSearcher::OnAddressChanged() {
    if (!Running()) {
        return;
    }
    // Stop has to come first, since Start returns at once while running_ is set.
    Stop();
    Start();
}

// Arms one shot, not a repeating timer: each tick searches and then arms the next with the same
// generation, so the chain ends as soon as the generation moves on. The timer callback only posts
// to the pool, which keeps event handlers and sends off the timer's thread.
void UpnpSearcher::ScheduleTick(uint64_t generation) {
    std::weak_ptr<UpnpSearcher> weak = weak_from_this();
    auto& clock = *config_.Device.Clock;
    std::lock_guard lock(timerMutex_);
    if (!running_ || generation != generation_) {
        return;
    }
    timer_ = Rivulo::Platform::detail::TimerQueue::Instance().Schedule(
        clock, clock.Now() + SearchPeriod, [weak, generation] {
            Rivulo::Platform::WorkerPool::Shared().Post([weak, generation] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                {
                    std::lock_guard lock(self->timerMutex_);
                    if (!self->running_ || generation != self->generation_) {
                        return;
                    }
                }
                self->Search();
                self->ScheduleTick(generation);
            });
        });
}

void UpnpSearcher::Search() {
    // Wall time, because Handle stamps LastSeen with WallNow; the timer and the fetch window use
    // Now instead.
    const auto now = config_.Device.Clock->WallNow();
    std::vector<std::shared_ptr<INatDevice>> lost;
    {
        std::lock_guard lock(devicesMutex_);
        for (auto it = devices_.begin(); it != devices_.end();) {
            // Checked only once per tick: a gateway last seen 1 minute after a tick is 4, 9 and
            // then 14 minutes old at the next three, and is dropped at the third. Exactly 10
            // minutes still counts as present.
            if (now - (*it)->LastSeen() > kLostAfter) {
                lost.push_back(*it);
                it = devices_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Raised after the lock is released, so a handler may call Devices without deadlock. A dropped
    // gateway that answers again is set up and reported as found anew.
    for (const auto& device : lost) {
        try {
            deviceLost_.Raise(*this, DeviceEventArgs{device});
        } catch (...) {
            // A failing handler does not stop the search.
        }
    }
    DoSearch();
}

void UpnpSearcher::DoSearch() {
    const std::string text = SearchRequest();
    SendNext(std::make_shared<std::vector<uint8_t>>(text.begin(), text.end()), 0);
}

void UpnpSearcher::SendNext(std::shared_ptr<std::vector<uint8_t>> bytes, size_t step) {
    static constexpr std::array<std::string_view, 4> kGroups = {
        searchRemoteHostIpv4, searchRemoteHostIpv6LinkLocal, searchRemoteHostIpv6SiteLocal,
        searchRemoteHostIpv6OrganizationLocal};
    // Four groups times three gives steps 0 to 11: steps 0 to 2 go to the first group, and 11 / 3
    // = 3 picks the last. Each completion starts the next step, so one send is in flight per
    // chain.
    if (step >= kGroups.size() * 3) {
        return;
    }
    std::weak_ptr<UpnpSearcher> weak = weak_from_this();
    config_.Socket->Send(*bytes, std::string(kGroups[step / 3]), 1900, [weak, bytes, step](std::error_code) {
        // A failed send is dropped; the next one follows at once.
        if (auto self = weak.lock()) {
            self->SendNext(bytes, step + 1);
        }
    });
}

void UpnpSearcher::Handle(const std::string& localAddress, std::span<const uint8_t> response,
                          const EndPoint& endpoint) {
    try {
        const std::string text(response.begin(), response.end());
        if (NatUtility::Verbose()) {
            NatUtility::Log("UPnP Response: {0}", text);
        }
        static constexpr std::string_view kTypes[] = {"urn:schemas-upnp-org:service:WANIPConnection:",
                                                      "urn:schemas-upnp-org:device:InternetGatewayDevice:",
                                                      "urn:schemas-upnp-org:service:WANPPPConnection:"};
        std::string_view advertised;
        // Table order decides, not the order in the text. The types end in a colon, so every
        // version number matches. The match only gates and is logged; the device is given WanIPUrn
        // in each case.
        for (const auto type : kTypes) {
            if (ContainsNoCase(text, type)) {
                advertised = type;
                break;
            }
        }
        if (advertised.empty()) {
            return;
        }
        // Only a neighbour on the link the answer came in by is a gateway of ours.
        if (localAddress.empty() || !config_.Networks->OnSubnet(localAddress, endpoint.HostName())) {
            return;
        }
        NatUtility::Log("UPnP Response: Router advertised a '{0}' service", advertised);
        auto device = std::make_shared<Upnp::UpnpNatDevice>(localAddress, text, std::string(WanIPUrn), config_.Device);
        // The description is fetched from the sender itself, never from an address it names.
        if (device->DescriptionEndPoint().HostName() != endpoint.HostName()) {
            return;
        }
        {
            std::lock_guard lock(devicesMutex_);
            for (const auto& known : devices_) {
                if (known->Equals(*device)) {
                    known->SetLastSeen(config_.Device.Clock->WallNow());
                    return;
                }
            }
        }
        {
            const auto now = config_.Device.Clock->Now();
            std::lock_guard lock(lastFetchedMutex_);
            // Expired entries go first, which also keeps the map small. After a fetch at 0 s,
            // answers at 5 s and 19 s are dropped, while one at 20 s may fetch again. The key is
            // the host alone, so a failed fetch uses up the window too.
            std::erase_if(lastFetched_, [now](const auto& entry) { return now - entry.second >= kFetchWindow; });
            if (lastFetched_.contains(endpoint.HostName())) {
                return;
            }
            lastFetched_[endpoint.HostName()] = now;
        }
        NatUtility::Log("Fetching service list: {0}", device->HostEndPoint().ToString());
        std::weak_ptr<UpnpSearcher> weak = weak_from_this();
        device->GetServicesList([weak](const std::shared_ptr<INatDevice>& ready) {
            if (auto self = weak.lock()) {
                self->DeviceSetupComplete(ready);
            }
        });
    } catch (...) {
        // An answer that cannot be used is ignored.
    }
}

void UpnpSearcher::DeviceSetupComplete(const std::shared_ptr<INatDevice>& device) {
    {
        std::lock_guard lock(devicesMutex_);
        // Checked again because no lock is held during the fetch: one that outlasts the 20 s
        // window can overlap a second fetch for the same gateway, and the first to finish is
        // listed.
        for (const auto& known : devices_) {
            if (known->Equals(*device)) {
                return;
            }
        }
        devices_.push_back(device);
    }
    try {
        deviceFound_.Raise(*this, DeviceEventArgs{device});
    } catch (...) {
        // A failing handler does not undo the listing.
    }
}

std::vector<std::shared_ptr<INatDevice>> UpnpSearcher::Devices() const {
    std::lock_guard lock(devicesMutex_);
    return devices_;
}

}  // namespace Zelvano
