/*
 * Drives one UPnP gateway: it finds the control URL from the device's description and then runs
 * port mapping requests against it asynchronously. The constructor takes the description's
 * location from a search answer, GetServicesList fetches that description, and ReadServices stores
 * the control endpoint that later requests read through Target. Each Begin method sends a message
 * tied to an operation, OnReply stores the decoded answer and completes it, and the matching End
 * method waits and turns the answer into a result or an exception. GetServicesList has to succeed
 * before the Begin methods have a control URL to use. The setup mutex guards the control endpoint
 * and URL, which change after construction.
 */
#include "engine/nat/UpnpNatDevice.h"

#include <fmt/format.h>

#include "engine/metainfo/Exceptions.h"
#include "engine/nat/NatUtility.h"
#include "engine/nat/UpnpXml.h"
#include "platform/net/InterfaceAddresses.h"

namespace Zelvano::Upnp {

namespace Net = Rivulo::Platform::Net;

namespace {

constexpr std::string_view kDeviceNamespace = "urn:schemas-upnp-org:device-1-0";

// Tags each operation with the request that began it. OnReply picks its branch by the tag, and
// Expect refuses a result handed to the wrong End method.
enum Kind { kCreate, kDelete, kExternalIp, kAllMappings, kSpecificMapping };

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Gives the offset of the first match or npos. The loop bound keeps every compared slice at full
// length, so a match ending on the last character is still found.
size_t FindNoCase(std::string_view text, std::string_view what) {
    if (what.size() > text.size()) {
        return std::string_view::npos;
    }
    for (size_t i = 0; i + what.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, what.size()), what)) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
    // Blank text has to return here, because first would be npos and the length sum below would be
    // meaningless. For a space, four letters and a space, first is 1, last is 4, and the length is
    // 4 - 1 + 1 = 4.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string BodyText(const Net::HttpResponse& response) {
    return std::string(response.Body.begin(), response.Body.end());
}

// The reply as a message, or the failure it stands for.
std::shared_ptr<MessageBase> ReadReply(const Net::HttpResponse& response) {
    // A transport failure becomes an ErrorMessage instead of an exception, so it travels as the
    // saved message and is thrown by ThrowFault in the End method.
    if (!response.Succeeded()) {
        return std::make_shared<ErrorMessage>(static_cast<int32_t>(response.Error), response.Message);
    }
    if (!response.IsSuccessStatus()) {
        std::shared_ptr<MessageBase> message;
        try {
            // UPnP faults normally arrive with an HTTP error status, so the body is tried before
            // the status is reported. A body that cannot be decoded leaves message null, and the
            // status is thrown below instead.
            message = MessageBase::Decode(BodyText(response));
        } catch (const MappingException&) {
        }
        if (std::dynamic_pointer_cast<ErrorMessage>(message)) {
            return message;
        }
        throw MappingException(response.Status, Net::HttpStatusName(response.Status));
    }
    return MessageBase::Decode(BodyText(response));
}

}  // namespace

Net::HttpOptions UpnpConfig::DefaultOptions() {
    Net::HttpOptions options;
    options.ConnectTimeout = std::chrono::seconds(5);
    options.TotalTimeout = std::chrono::seconds(15);
    // Caps a body at 1 << 20 = 1048576 bytes, since descriptions and replies are held in memory as
    // a whole.
    options.MaxBodySize = size_t{1} << 20;
    options.MaxRedirects = 0;
    options.HttpOnlyRedirects = true;
    return options;
}

UpnpNatDevice::UpnpNatDevice(std::string localAddress, std::string_view deviceDetails, std::string serviceType,
                             UpnpConfig config)
    : AbstractNatDevice(Net::CanonicalAddress(localAddress).value_or(localAddress), config.Clock->WallNow()),
      config_(std::move(config)),
      serviceType_(std::move(serviceType)) {
    // The nine characters skipped below are the eight of the header name plus its colon. The value
    // then runs to the carriage return, or to the end of the text if there is none, and Trim
    // removes the space after the colon.
    const auto at = FindNoCase(deviceDetails, "location");
    if (at == std::string_view::npos || at + 9 > deviceDetails.size()) {
        throw ArgumentException("The search answer names no location", "deviceDetails");
    }
    std::string_view location = deviceDetails.substr(at + 9);
    location = Trim(location.substr(0, location.find('\r')));
    if (location.size() < 7 || !EqualsNoCase(location.substr(0, 7), "http://")) {
        throw ArgumentException("The search answer's location is no http address", "deviceDetails");
    }
    NatUtility::Log("Found device at: {0}", location);
    const std::string_view rest = location.substr(7);
    // The slash splits the endpoint from the path, which keeps its slash and any query. With
    // HOST:5000/desc.xml after the scheme, the host is HOST, the port 5000 and the path /desc.xml;
    // without a port, 80 is used.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        throw ArgumentException("The search answer's location has no path", "deviceDetails");
    }
    const std::string_view hostPort = rest.substr(0, slash);
    std::string host(hostPort);
    std::string port = "80";
    if (const auto colon = hostPort.find(':'); colon != std::string_view::npos && colon > 0) {
        host = std::string(hostPort.substr(0, colon));
        port = std::string(hostPort.substr(colon + 1));
    }
    descriptionEndPoint_ = EndPoint(host, port);
    // The host must be an address literal, not a name, and port 0 is refused, so a constructed
    // device has a usable description endpoint.
    if (descriptionEndPoint_.Port() == 0 || !Net::CanonicalAddress(descriptionEndPoint_.HostName())) {
        throw ArgumentException("The search answer's location names no address and port", "deviceDetails");
    }
    NatUtility::Log("Parsed device as: {0}", descriptionEndPoint_.ToString());
    // Control requests default to the description's endpoint until ReadServices stores another. No
    // lock is needed, as no other thread can see the object yet.
    hostEndPoint_ = descriptionEndPoint_;
    serviceDescriptionUrl_ = std::string(rest.substr(slash));
}

EndPoint UpnpNatDevice::HostEndPoint() const {
    // Returns a copy made under the lock, because ReadServices may replace the endpoint from the
    // HTTP callback while a caller reads it.
    std::lock_guard lock(setupMutex_);
    return hostEndPoint_;
}

std::string UpnpNatDevice::ControlUrl() const {
    std::lock_guard lock(setupMutex_);
    return controlUrl_;
}

void UpnpNatDevice::GetServicesList(NatDeviceCallback callback, std::function<void()> failed) {
    Net::HttpRequest request;
    request.Url = "http://" + descriptionEndPoint_.ToString() + serviceDescriptionUrl_;
    request.Headers = {{"ACCEPT-LANGUAGE", "en"}};
    // The captured pointer keeps the device alive until the response arrives. It also means the
    // device must already be owned by a shared_ptr, so this cannot be called from the constructor.
    auto self = shared_from_this();
    config_.Http->Send(std::move(request), config_.Options,
                       [self, callback = std::move(callback), failed = std::move(failed)](Net::HttpResponse response) {
                           // Stays false on an early return or a standard exception, so failed
                           // runs in those cases. The user's callback runs inside ReadServices, so
                           // if it throws such an exception, failed is called after it.
                           bool ready = false;
                           try {
                               ready = self->ReadServices(response, callback);
                           } catch (const std::exception& failure) {
                               NatUtility::Log("{0}: Device denied the connection attempt: {1}",
                                               self->descriptionEndPoint_.ToString(), failure.what());
                           }
                           if (!ready && failed) {
                               failed();
                           }
                       });
}

// Returns true only once a matching service is stored and the callback has returned. The first
// match in document order wins, and later ones are not looked at.
bool UpnpNatDevice::ReadServices(const Net::HttpResponse& response, const NatDeviceCallback& callback) {
    const std::string name = descriptionEndPoint_.ToString();
    if (!response.Succeeded()) {
        NatUtility::Log("{0}: Device denied the connection attempt: {1}", name, response.Message);
        return false;
    }
    if (response.Status != 200) {
        NatUtility::Log("{0}: Couldn't get services list: {1}", name, Net::HttpStatusName(response.Status));
        return false;
    }
    pugi::xml_document document;
    std::string error;
    if (!Xml::Parse(document, BodyText(response), error)) {
        NatUtility::Log("{0}: Couldn't parse services list", name);
        return false;
    }
    NatUtility::Log("{0}: Parsed services list", name);
    // Service lists are gathered at any depth because the WAN connection service usually belongs
    // to a device nested inside the root device.
    const auto lists = Xml::Descendants(document, [](const pugi::xml_node& node) {
        return Xml::Is(node, "serviceList", kDeviceNamespace);
    });
    const std::vector<std::string> ns{std::string(kDeviceNamespace)};
    for (const auto& list : lists) {
        for (const auto& service : list.children()) {
            // The child range also yields text and comment nodes, which carry no service.
            if (service.type() != pugi::node_element) {
                continue;
            }
            const std::string type = Xml::Text(Xml::Child(service, "serviceType", ns));
            NatUtility::Log("{0}: Found service: {1}", name, type);
            // The whole type is compared, version included, so a device made for version 1 does
            // not accept a version 2 service.
            if (!EqualsNoCase(type, serviceType_)) {
                continue;
            }
            std::string control = Xml::Text(Xml::Child(service, "controlURL", ns));
            NatUtility::Log("{0}: Found upnp service at: {1}", name, control);
            EndPoint controlEndPoint = descriptionEndPoint_;
            if (control.size() >= 7 && (EqualsNoCase(control.substr(0, 7), "http://") ||
                                        (control.size() >= 8 && EqualsNoCase(control.substr(0, 8), "https://")))) {
                const auto url = Net::HttpUrl::Parse(control);
                if (!url) {
                    NatUtility::Log("{0}: Couldn't parse services list", name);
                    return false;
                }
                EndPoint moved(url->Host, std::to_string(url->Port));
                // Another address than the description's could send requests anywhere.
                if (moved.HostName() != descriptionEndPoint_.HostName()) {
                    NatUtility::Log("{0}: Device denied the connection attempt: {1}", name,
                                    "the control URL names another host");
                    return false;
                }
                NatUtility::Log("{0}: Absolute URI detected. Host address is now: {1}", name, moved.ToString());
                // After the host test only the port can differ: a description on port 5000 may
                // name a control URL on port 5001. The URL is cut down to its path and query,
                // because Encode adds scheme, host and port itself.
                controlEndPoint = moved;
                control = url->Target;
                NatUtility::Log("{0}: New control url: {1}", name, control);
            } else {
                NatUtility::Log("{0}: Assuming control Uri is relative: {1}", name, control);
            }
            {
                // Both values change under one lock, so Target cannot pair a new endpoint with an
                // old path. The lock must end before the callback, which may start a request; that
                // calls Target, and locking this mutex twice on one thread would deadlock.
                std::lock_guard lock(setupMutex_);
                hostEndPoint_ = controlEndPoint;
                controlUrl_ = control;
            }
            NatUtility::Log("{0}: Handshake Complete", name);
            callback(shared_from_this());
            return true;
        }
    }
    // Reached when no list holds the wanted service type; GetServicesList then calls failed.
    return false;
}

ControlTarget UpnpNatDevice::Target() const {
    // Takes endpoint and URL in one locked step, so that a request is built from a matching pair.
    // The service type needs no guarding, as it is set only in the constructor.
    std::lock_guard lock(setupMutex_);
    return {hostEndPoint_.HostName(), hostEndPoint_.Service(), controlUrl_, serviceType_, localAddress_};
}

std::shared_ptr<IAsyncResult> UpnpNatDevice::Start(std::shared_ptr<Operation> operation, const MessageBase& message) {
    // The message is encoded here, before anything is sent, so callers can pass a temporary. A
    // failure in Encode reaches the caller of the Begin method directly instead of being stored in
    // the operation.
    Send(operation, message.Encode());
    return operation;
}

// Used for the first request and again by OnReply for each further step of a table walk, always
// with the same operation. The lambda holds both device and operation until the reply has been
// handled.
void UpnpNatDevice::Send(std::shared_ptr<Operation> operation, Net::HttpRequest request) {
    auto self = shared_from_this();
    config_.Http->Send(std::move(request), config_.Options, [self, operation](Net::HttpResponse response) {
        try {
            self->OnReply(operation, std::move(response));
        } catch (...) {
            // Whatever goes wrong in OnReply must still complete the operation, or a thread
            // waiting in Expect would never wake. Expect rethrows the stored failure there.
            operation->Complete(std::current_exception());
        }
    });
}

void UpnpNatDevice::OnReply(const std::shared_ptr<Operation>& operation, Net::HttpResponse response) {
    auto message = ReadReply(response);
    if (operation->Kind == kAllMappings) {
        // The cast relies on BeginGetAllMappings creating its operation as
        // GetAllMappingsAsyncResult; the specific lookup below relies on the same. A Begin method
        // using these kinds with a plain Operation would make it undefined behaviour.
        auto& walk = static_cast<GetAllMappingsAsyncResult&>(*operation);
        if (auto entry = std::dynamic_pointer_cast<GetGenericPortMappingEntryResponseMessage>(message);
            entry && !entry->Specific) {
            // The private port comes before the public one, so internal precedes external here.
            // Swapping them would compile without complaint.
            Mapping mapping(entry->Protocol, entry->InternalPort, entry->ExternalPort, entry->LeaseDuration,
                            *config_.Clock);
            mapping.Description = entry->PortMappingDescription;
            walk.Mappings.push_back(std::move(mapping));
            // The number of entries collected is also the next index: after three entries, indexes
            // 0 to 2 are done and 3 is asked for. The limit ends the walk for a gateway that keeps
            // answering. Returning early leaves the operation open until the last step.
            if (walk.Mappings.size() < static_cast<size_t>(config_.MaxTableEntries)) {
                Send(operation, GetGenericPortMappingEntry(Target(), static_cast<int32_t>(walk.Mappings.size())).Encode());
                return;
            }
        }
    } else if (operation->Kind == kSpecificMapping) {
        auto& lookup = static_cast<GetAllMappingsAsyncResult&>(*operation);
        if (auto entry = std::dynamic_pointer_cast<GetGenericPortMappingEntryResponseMessage>(message)) {
            const Mapping& asked = *lookup.SpecificMapping;
            // Protocol and public port come from the question, because Decode does not fill them
            // in for a specific reply.
            Mapping mapping(asked.Protocol, entry->InternalPort, asked.PublicPort, entry->LeaseDuration,
                            *config_.Clock);
            mapping.Description = entry->PortMappingDescription;
            lookup.Mappings.push_back(std::move(mapping));
        }
    }
    // The message must be stored before Complete, which releases the waiting End method that reads
    // it.
    operation->SavedMessage = std::move(message);
    operation->Complete(nullptr);
}

std::shared_ptr<IAsyncResult> UpnpNatDevice::BeginCreatePortMap(const Mapping& mapping, AsyncCallback callback,
                                                                std::any state) {
    return Start(std::make_shared<Operation>(kCreate, std::move(callback), std::move(state)),
                 CreatePortMappingMessage(Target(), mapping));
}

std::shared_ptr<IAsyncResult> UpnpNatDevice::BeginDeletePortMap(const Mapping& mapping, AsyncCallback callback,
                                                                std::any state) {
    return Start(std::make_shared<Operation>(kDelete, std::move(callback), std::move(state)),
                 DeletePortMappingMessage(Target(), mapping));
}

std::shared_ptr<IAsyncResult> UpnpNatDevice::BeginGetAllMappings(AsyncCallback callback, std::any state) {
    // Starts at index 0, and OnReply carries on from there, so the caller sees one operation for
    // the whole table.
    return Start(std::make_shared<GetAllMappingsAsyncResult>(kAllMappings, std::move(callback), std::move(state)),
                 GetGenericPortMappingEntry(Target(), 0));
}

std::shared_ptr<IAsyncResult> UpnpNatDevice::BeginGetExternalIP(AsyncCallback callback, std::any state) {
    return Start(std::make_shared<Operation>(kExternalIp, std::move(callback), std::move(state)),
                 GetExternalIPAddressMessage(Target()));
}

std::shared_ptr<IAsyncResult> UpnpNatDevice::BeginGetSpecificMapping(Protocol protocol, int32_t externalPort,
                                                                     AsyncCallback callback, std::any state) {
    auto operation = std::make_shared<GetAllMappingsAsyncResult>(kSpecificMapping, std::move(callback), std::move(state));
    // Set before Start, because the reply may arrive on another thread at once and OnReply
    // dereferences it. The private port is 0 only because it is unknown until the gateway answers.
    operation->SpecificMapping.emplace(protocol, 0, externalPort, *config_.Clock);
    return Start(operation, GetSpecificPortMappingEntryMessage(Target(), protocol, externalPort));
}

// Shared first step of the End methods: checks the result, blocks until it is complete and
// rethrows a stored failure. The kind check is also what makes the static casts in the mapping
// getters valid.
std::shared_ptr<PortMapAsyncResult> UpnpNatDevice::Expect(const std::shared_ptr<IAsyncResult>& result,
                                                                 int kind) const {
    if (!result) {
        throw ArgumentNullException("result");
    }
    auto operation = std::dynamic_pointer_cast<Operation>(result);
    if (!operation || operation->Kind != kind) {
        throw ArgumentException("Invalid AsyncResult", "result");
    }
    // Waiting comes first, since the exception and the message are settled only once the operation
    // has completed.
    operation->AsyncWaitHandle()->WaitOne();
    if (auto failure = operation->SavedException()) {
        ThrowStoredFailure(failure);
    }
    return operation;
}

namespace {

void ThrowFault(const std::shared_ptr<MessageBase>& message, int32_t tolerated) {
    // A null message or one that is no fault passes through, as does a fault with the tolerated
    // code, so callers still have to check that they got the reply they need.
    if (auto fault = std::dynamic_pointer_cast<ErrorMessage>(message); fault && fault->ErrorCode != tolerated) {
        throw MappingException(fault->ErrorCode, fault->Description);
    }
}

}  // namespace

void UpnpNatDevice::EndCreatePortMap(const std::shared_ptr<IAsyncResult>& result) {
    const auto operation = Expect(result, kCreate);
    ThrowFault(operation->SavedMessage, -1);
    // Success needs the matching response type. An unrecognised document, saved as null, therefore
    // counts as a failure and not as a silent success.
    if (!std::dynamic_pointer_cast<CreatePortMappingResponseMessage>(operation->SavedMessage)) {
        throw MappingException("The gateway did not confirm the port mapping");
    }
}

void UpnpNatDevice::EndDeletePortMap(const std::shared_ptr<IAsyncResult>& result) {
    const auto operation = Expect(result, kDelete);
    ThrowFault(operation->SavedMessage, -1);
    if (!std::dynamic_pointer_cast<DeletePortMapResponseMessage>(operation->SavedMessage)) {
        throw MappingException("The gateway did not confirm the port mapping's removal");
    }
}

std::string UpnpNatDevice::EndGetExternalIP(const std::shared_ptr<IAsyncResult>& result) {
    const auto operation = Expect(result, kExternalIp);
    ThrowFault(operation->SavedMessage, -1);
    const auto reply = std::dynamic_pointer_cast<GetExternalIPAddressResponseMessage>(operation->SavedMessage);
    if (!reply) {
        throw MappingException("The gateway did not tell its external address");
    }
    return reply->ExternalIPAddress;
}

std::vector<Mapping> UpnpNatDevice::EndGetAllMappings(const std::shared_ptr<IAsyncResult>& result) {
    const auto operation = Expect(result, kAllMappings);
    // Error 713 is how a gateway reports an index past the table's end, so it finishes a walk
    // normally: with two entries, indexes 0 and 1 succeed, 2 gives 713 and two mappings are
    // returned. Other faults throw and the entries gathered so far are dropped.
    ThrowFault(operation->SavedMessage, 713);
    return static_cast<const GetAllMappingsAsyncResult&>(*operation).Mappings;
}

Mapping UpnpNatDevice::EndGetSpecificMapping(const std::shared_ptr<IAsyncResult>& result) {
    const auto operation = Expect(result, kSpecificMapping);
    // Error 714 means that no such entry exists. It leaves the list empty, and the caller gets a
    // mapping with both ports at -1, which it must test for, rather than an exception.
    ThrowFault(operation->SavedMessage, 714);
    const auto& mappings = static_cast<const GetAllMappingsAsyncResult&>(*operation).Mappings;
    if (mappings.empty()) {
        return Mapping(Protocol::Tcp, -1, -1, 0, *config_.Clock);
    }
    return mappings.front();
}

bool UpnpNatDevice::Equals(const INatDevice& other) const {
    // Identity is the description's endpoint and path. Two devices differing only in service type
    // or local address are equal. Both fields are fixed at construction, so no lock is taken.
    const auto* device = dynamic_cast<const UpnpNatDevice*>(&other);
    return device != nullptr && device->descriptionEndPoint_ == descriptionEndPoint_ &&
           device->serviceDescriptionUrl_ == serviceDescriptionUrl_;
}

std::string UpnpNatDevice::ToString() const {
    // Last Seen is printed as whole seconds since the clock's epoch. The external address is a
    // fixed text, because finding it would take a request to the gateway.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(LastSeen().time_since_epoch()).count();
    return fmt::format(
        "UpnpNatDevice - EndPoint: {0}, External IP: {1}, Control Url: {2}, Service Description Url: {3}, "
        "Service Type: {4}, Last Seen: {5}",
        HostEndPoint().ToString(), "Manually Check", ControlUrl(), serviceDescriptionUrl_, serviceType_, seconds);
}

}  // namespace Zelvano::Upnp
