#pragma once

// One UPnP Internet Gateway Device, built from a search answer: it fetches the description, finds
// the WAN IP connection service and its control URL (GetServicesList), and then controls it with
// SOAP requests (the INatDevice operations).
//
//  - Every HTTP request goes through the configured transport with its deadlines and body cap, so
//    each operation ends. Completions and the setup callback run on the transport's threads.
//  - The description endpoint (from the answer's Location) identifies the device; the control
//    endpoint (HostEndPoint) starts equal to it and moves with an absolute control URL, which must
//    name the same address (another port is accepted).
//  - Create and delete succeed only on a 2xx reply holding the action's response element; a fault,
//    another status, a transport failure or any other reply is a MappingException.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/nat/INatDevice.h"
#include "engine/nat/NatEndPoint.h"
#include "engine/nat/NatTransports.h"
#include "engine/nat/UpnpMessages.h"

namespace Zelvano::Upnp {

// The most entries a generic table walk collects.
inline constexpr int32_t kMaxTableEntries = 1024;

// What a device sends through, and how long it waits.
struct UpnpConfig {
    std::shared_ptr<IHttpTransport> Http;
    // Deadlines and cap of every request: connect and total deadlines, body cap 1 MiB, no redirects.
    Rivulo::Platform::Net::HttpOptions Options = DefaultOptions();
    Rivulo::Platform::IClock* Clock = &Rivulo::Platform::SystemClock::Instance();
    // A gateway that answers every index would keep a table walk going for ever.
    int32_t MaxTableEntries = kMaxTableEntries;

    static Rivulo::Platform::Net::HttpOptions DefaultOptions();
};

// The completion record of one control operation: the request in flight and the decoded reply.
class PortMapAsyncResult : public AsyncResult {
public:
    PortMapAsyncResult(int kind, AsyncCallback callback, std::any state)
        : AsyncResult(std::move(callback), std::move(state)), Kind(kind) {}

    const int Kind;  // which operation; an end form refuses another's record
    std::shared_ptr<MessageBase> SavedMessage;
};

// The record of the table walk and of the specific lookup.
class GetAllMappingsAsyncResult final : public PortMapAsyncResult {
public:
    using PortMapAsyncResult::PortMapAsyncResult;

    std::vector<Mapping> Mappings;
    std::optional<Mapping> SpecificMapping;
};


class UpnpNatDevice final : public AbstractNatDevice, public std::enable_shared_from_this<UpnpNatDevice> {
public:
    // Reads the Location of the answer; an answer without a usable "http://host[:port]/path"
    // location is an ArgumentException.
    UpnpNatDevice(std::string localAddress, std::string_view deviceDetails, std::string serviceType,
                  UpnpConfig config);

    const EndPoint& DescriptionEndPoint() const noexcept { return descriptionEndPoint_; }
    EndPoint HostEndPoint() const;
    const std::string& ServiceDescriptionUrl() const noexcept { return serviceDescriptionUrl_; }
    std::string ControlUrl() const;
    const std::string& ServiceType() const noexcept { return serviceType_; }

    // Fetches and reads the description; on success calls the callback with this device (on a
    // transport thread). Every failure ends the setup without a call; then `failed` runs, when given.
    void GetServicesList(NatDeviceCallback callback, std::function<void()> failed = {});

    std::shared_ptr<IAsyncResult> BeginCreatePortMap(const Mapping& mapping, AsyncCallback callback,
                                                     std::any state) override;
    std::shared_ptr<IAsyncResult> BeginDeletePortMap(const Mapping& mapping, AsyncCallback callback,
                                                     std::any state) override;
    std::shared_ptr<IAsyncResult> BeginGetAllMappings(AsyncCallback callback, std::any state) override;
    std::shared_ptr<IAsyncResult> BeginGetExternalIP(AsyncCallback callback, std::any state) override;
    std::shared_ptr<IAsyncResult> BeginGetSpecificMapping(Protocol protocol, int32_t externalPort,
                                                          AsyncCallback callback, std::any state) override;

    void EndCreatePortMap(const std::shared_ptr<IAsyncResult>& result) override;
    void EndDeletePortMap(const std::shared_ptr<IAsyncResult>& result) override;
    std::vector<Mapping> EndGetAllMappings(const std::shared_ptr<IAsyncResult>& result) override;
    std::string EndGetExternalIP(const std::shared_ptr<IAsyncResult>& result) override;
    Mapping EndGetSpecificMapping(const std::shared_ptr<IAsyncResult>& result) override;

    // Same description endpoint and description path.
    bool Equals(const INatDevice& other) const override;
    std::string ToString() const override;

private:
    using Operation = PortMapAsyncResult;

    ControlTarget Target() const;
    std::shared_ptr<IAsyncResult> Start(std::shared_ptr<Operation> operation, const MessageBase& message);
    void Send(std::shared_ptr<Operation> operation, Rivulo::Platform::Net::HttpRequest request);
    void OnReply(const std::shared_ptr<Operation>& operation, Rivulo::Platform::Net::HttpResponse response);
    bool ReadServices(const Rivulo::Platform::Net::HttpResponse& response, const NatDeviceCallback& callback);
    std::shared_ptr<Operation> Expect(const std::shared_ptr<IAsyncResult>& result, int kind) const;

    UpnpConfig config_;
    std::string serviceType_;
    EndPoint descriptionEndPoint_;
    std::string serviceDescriptionUrl_;
    mutable std::mutex setupMutex_;
    EndPoint hostEndPoint_;
    std::string controlUrl_;
};

}  // namespace Zelvano::Upnp
