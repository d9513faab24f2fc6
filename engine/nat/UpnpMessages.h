#pragma once

// The SOAP messages of a WAN IP connection service: the five requests this library sends, and the
// replies it reads back.
//
//  - A request knows its control target (the device's endpoint, control path, service type and
//    local address) and encodes itself into an HTTP POST with a byte-exact body; every argument
//    value is XML-escaped.
//  - MessageBase::Decode reads a reply: a UPnPError fault first, then the first action response in
//    a WANIPConnection or WANPPPConnection namespace (any version, any prefix, default xmlns too).
//    Text that is no XML document is a MappingException; a document with neither gives nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/nat/Mapping.h"
#include "platform/net/HttpClient.h"

namespace Zelvano::Upnp {

inline constexpr std::string_view kControlNamespace = "urn:schemas-upnp-org:control-1-0";
inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";

struct ControlTarget {
    std::string Host;          // canonical text of the control endpoint's host
    std::string Service;       // its port
    std::string ControlUrl;    // path (and query) of the control URL
    std::string ServiceType;   // the namespace of the action elements
    std::string LocalAddress;  // NewInternalClient
};

class MessageBase {
public:
    virtual ~MessageBase() = default;

    // The POST for this request; a reply message throws NotSupportedException.
    virtual Rivulo::Platform::Net::HttpRequest Encode() const;

    // See the contract above.
    static std::shared_ptr<MessageBase> Decode(std::string_view text);

    // The action a request asks for (empty for replies).
    virtual std::string Action() const { return {}; }

protected:
    MessageBase() = default;
    explicit MessageBase(ControlTarget target) : target_(std::move(target)) {}

    // The argument elements, in order.
    virtual std::string Arguments() const { return {}; }

    ControlTarget target_;
};

std::string ProtocolText(Protocol protocol);  // "TCP" or "UDP"

class CreatePortMappingMessage final : public MessageBase {
public:
    CreatePortMappingMessage(ControlTarget target, Mapping mapping)
        : MessageBase(std::move(target)), mapping_(std::move(mapping)) {}
    std::string Action() const override { return "AddPortMapping"; }

protected:
    std::string Arguments() const override;

private:
    Mapping mapping_;
};

class DeletePortMappingMessage final : public MessageBase {
public:
    DeletePortMappingMessage(ControlTarget target, Mapping mapping)
        : MessageBase(std::move(target)), mapping_(std::move(mapping)) {}
    std::string Action() const override { return "DeletePortMapping"; }

protected:
    std::string Arguments() const override;

private:
    Mapping mapping_;
};

class GetExternalIPAddressMessage final : public MessageBase {
public:
    explicit GetExternalIPAddressMessage(ControlTarget target) : MessageBase(std::move(target)) {}
    std::string Action() const override { return "GetExternalIPAddress"; }
};

class GetGenericPortMappingEntry final : public MessageBase {
public:
    GetGenericPortMappingEntry(ControlTarget target, int32_t index) : MessageBase(std::move(target)), index_(index) {}
    std::string Action() const override { return "GetGenericPortMappingEntry"; }

protected:
    std::string Arguments() const override;

private:
    int32_t index_;
};

class GetSpecificPortMappingEntryMessage final : public MessageBase {
public:
    GetSpecificPortMappingEntryMessage(ControlTarget target, Protocol protocol, int32_t externalPort)
        : MessageBase(std::move(target)), protocol_(protocol), externalPort_(externalPort) {}
    std::string Action() const override { return "GetSpecificPortMappingEntry"; }

protected:
    std::string Arguments() const override;

private:
    Protocol protocol_;
    int32_t externalPort_;
};

// Replies.

class ErrorMessage final : public MessageBase {
public:
    ErrorMessage(int32_t errorCode, std::string description)
        : ErrorCode(errorCode), Description(std::move(description)) {}
    int32_t ErrorCode;
    std::string Description;
};

class CreatePortMappingResponseMessage final : public MessageBase {};
class DeletePortMapResponseMessage final : public MessageBase {};

class GetExternalIPAddressResponseMessage final : public MessageBase {
public:
    explicit GetExternalIPAddressResponseMessage(std::string address) : ExternalIPAddress(std::move(address)) {}
    std::string ExternalIPAddress;
};

class GetGenericPortMappingEntryResponseMessage final : public MessageBase {
public:
    std::string RemoteHost;
    int32_t ExternalPort = -1;
    Zelvano::Protocol Protocol = Zelvano::Protocol::Udp;
    int32_t InternalPort = 0;
    std::string InternalClient;
    bool Enabled = false;
    std::string PortMappingDescription;
    int32_t LeaseDuration = 0;
    bool Specific = false;  // the reply to a specific lookup
};

}  // namespace Zelvano::Upnp
