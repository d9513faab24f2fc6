/*
 * Builds the SOAP requests for a gateway's port mapping service and turns its XML replies back
 * into typed messages. Encode is shared by the requests: it wraps the Action and Arguments of the
 * derived class in one envelope and addresses it from the control target. Decode goes the other
 * way, looking for a fault first and then for a known response element, and hands back the
 * matching reply object. Malformed replies throw MappingException, while a well-formed but unknown
 * document yields null, which callers have to expect.
 */
#include "engine/nat/UpnpMessages.h"

#include <charconv>

#include <fmt/format.h>

#include "engine/metainfo/Exceptions.h"
#include "engine/nat/NatUtility.h"
#include "engine/nat/UpnpXml.h"

namespace Zelvano::Upnp {

namespace Net = Rivulo::Platform::Net;

namespace {

// Only the value is escaped, so the name must already be valid XML. An empty value still writes
// both tags.
std::string Element(std::string_view name, std::string_view value) {
    return fmt::format("<{0}>{1}</{0}>", name, Xml::Escape(value));
}

// Accepts the text only if the whole of it is a decimal number in the 32-bit range; empty text and
// "80 " both throw. Parsing into 64 bits first lets 4294967295 be read and then refused by the
// range test.
int32_t ReadInt(const std::string& text, std::string_view what) {
    int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || value < INT32_MIN || value > INT32_MAX) {
        throw MappingException(fmt::format("The gateway's {0} is no number: '{1}'", what, text));
    }
    return static_cast<int32_t>(value);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: std::tolower has undefined behaviour for a negative char, which a
        // non-ASCII byte can be.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Both prefixes end at the colon before the version number, so a service of version 1 and one of
// version 2 match alike.
bool IsConnectionServiceNamespace(std::string_view ns) {
    return StartsWithNoCase(ns, "urn:schemas-upnp-org:service:WANIPConnection:") ||
           StartsWithNoCase(ns, "urn:schemas-upnp-org:service:WANPPPConnection:");
}

}  // namespace

std::string ProtocolText(Protocol protocol) {
    return protocol == Protocol::Tcp ? "TCP" : "UDP";
}

Net::HttpRequest MessageBase::Encode() const {
    // An empty action is what marks a reply class, so a new request class must override Action or
    // it cannot be encoded.
    const std::string action = Action();
    if (action.empty()) {
        throw NotSupportedException("A reply message cannot be encoded");
    }
    Net::HttpRequest request;
    request.Method = Net::HttpMethod::Post;
    request.Url = "http://" + target_.Host + ":" + target_.Service + target_.ControlUrl;
    NatUtility::Log("Initiating request to: {0}", request.Url);
    // The SOAPACTION value is the service type, a hash sign and the action, enclosed in literal
    // quotes; both parts must agree with the namespace and name of the body's action element.
    request.Headers = {
        {"Content-Type", "text/xml; charset=\"utf-8\""},
        {"SOAPACTION", "\"" + target_.ServiceType + "#" + action + "\""},
    };
    // Placeholder 2 appears twice so that the opening and closing action tags agree. Arguments
    // returns finished markup with its values already escaped, so escaping it again here would
    // break it.
    const std::string body = fmt::format(
        "<s:Envelope xmlns:s=\"{0}\" s:encodingStyle=\"{1}\"><s:Body><u:{2} xmlns:u=\"{3}\">{4}</u:{2}></s:Body>"
        "</s:Envelope>\r\n\r\n",
        kEnvelopeNamespace, kEncodingNamespace, action, target_.ServiceType, Arguments());
    request.Body.assign(body.begin(), body.end());
    return request;
}

std::string CreatePortMappingMessage::Arguments() const {
    // The empty remote host is the UPnP wildcard for any sender. The internal client is the
    // target's local address rather than part of the mapping, and an empty description is replaced
    // by a default.
    return Element("NewRemoteHost", "") + Element("NewExternalPort", std::to_string(mapping_.PublicPort)) +
           Element("NewProtocol", ProtocolText(mapping_.Protocol)) +
           Element("NewInternalPort", std::to_string(mapping_.PrivatePort)) +
           Element("NewInternalClient", target_.LocalAddress) + Element("NewEnabled", "1") +
           Element("NewPortMappingDescription", mapping_.Description.empty() ? "Zelvano" : mapping_.Description) +
           Element("NewLeaseDuration", std::to_string(mapping_.Lifetime));
}

std::string DeletePortMappingMessage::Arguments() const {
    // Remote host, external port and protocol together identify an entry, so the private port is
    // not sent.
    return Element("NewRemoteHost", "") + Element("NewExternalPort", std::to_string(mapping_.PublicPort)) +
           Element("NewProtocol", ProtocolText(mapping_.Protocol));
}

std::string GetGenericPortMappingEntry::Arguments() const {
    return Element("NewPortMappingIndex", std::to_string(index_));
}

std::string GetSpecificPortMappingEntryMessage::Arguments() const {
    return Element("NewRemoteHost", "") + Element("NewExternalPort", std::to_string(externalPort_)) +
           Element("NewProtocol", ProtocolText(protocol_));
}

std::shared_ptr<MessageBase> MessageBase::Decode(std::string_view text) {
    pugi::xml_document document;
    std::string error;
    if (!Xml::Parse(document, text, error)) {
        throw MappingException("The gateway's reply is no XML document: " + error);
    }
    const auto root = document.document_element();
    const auto faults = Xml::Descendants(document, [](const pugi::xml_node& node) {
        return Xml::Is(node, "UPnPError", kControlNamespace);
    });
    // The fault is tested first, so a document that holds a fault is reported as an error even if
    // it also contains a response element.
    if (!faults.empty()) {
        const std::vector<std::string> ns{std::string(kControlNamespace)};
        const auto code = Xml::Child(faults.front(), "errorCode", ns);
        if (!code) {
            throw MappingException("The gateway's fault carries no error code");
        }
        return std::make_shared<ErrorMessage>(ReadInt(Xml::Text(code), "error code"),
                                              Xml::Text(Xml::Child(faults.front(), "errorDescription", ns)));
    }
    static constexpr std::string_view kResponses[] = {
        "AddPortMappingResponse", "DeletePortMappingResponse", "GetExternalIPAddressResponse",
        "GetGenericPortMappingEntryResponse", "GetSpecificPortMappingEntryResponse"};
    const auto found = Xml::Descendants(document, [](const pugi::xml_node& node) {
        const auto name = Xml::LocalName(node);
        for (const auto response : kResponses) {
            // The local name alone is not enough: an element with a known name in a foreign
            // namespace is passed over and the search goes on.
            if (name == response) {
                return IsConnectionServiceNamespace(Xml::NamespaceOf(node));
            }
        }
        return false;
    });
    // Null is not an error here. The device's End methods cast the saved message, and a cast of
    // null gives null, so those that need a confirmation throw then.
    if (found.empty()) {
        NatUtility::Log("Unknown message returned. Please send me back the following XML:");
        NatUtility::WriteLog(text);
        return nullptr;
    }
    const auto element = found.front();
    const auto name = Xml::LocalName(element);
    // The arguments: unqualified as a usual reply writes them, or in the root's or the response's
    // default namespace.
    const std::vector<std::string> argumentNs{"", Xml::NamespaceOf(root.type() == pugi::node_element ? root : element),
                                              Xml::NamespaceOf(element)};
    auto argument = [&](std::string_view argumentName) { return Xml::Text(Xml::Child(element, argumentName, argumentNs)); };
    if (name == "AddPortMappingResponse") {
        return std::make_shared<CreatePortMappingResponseMessage>();
    }
    if (name == "DeletePortMappingResponse") {
        return std::make_shared<DeletePortMapResponseMessage>();
    }
    if (name == "GetExternalIPAddressResponse") {
        return std::make_shared<GetExternalIPAddressResponseMessage>(argument("NewExternalIPAddress"));
    }
    // Both entry lookups share one reply type, told apart by Specific. A specific reply leaves the
    // remote host, external port and protocol at their defaults, since the asker already knows the
    // port and protocol it asked for.
    auto entry = std::make_shared<GetGenericPortMappingEntryResponseMessage>();
    entry->Specific = name == "GetSpecificPortMappingEntryResponse";
    if (!entry->Specific) {
        entry->RemoteHost = argument("NewRemoteHost");
        entry->ExternalPort = ReadInt(argument("NewExternalPort"), "external port");
        // The length test turns the prefix match into a full one: "tcp" gives Tcp, while "TCPX"
        // falls to Udp like any other text.
        entry->Protocol = StartsWithNoCase(argument("NewProtocol"), "TCP") && argument("NewProtocol").size() == 3
                              ? Protocol::Tcp
                              : Protocol::Udp;
    }
    // A port or lease that is empty or no number makes ReadInt throw, so the entry is rejected as
    // a whole rather than returned half filled.
    entry->InternalPort = ReadInt(argument("NewInternalPort"), "internal port");
    entry->InternalClient = argument("NewInternalClient");
    entry->Enabled = argument("NewEnabled") == "1";
    entry->PortMappingDescription = argument("NewPortMappingDescription");
    entry->LeaseDuration = ReadInt(argument("NewLeaseDuration"), "lease duration");
    return entry;
}

}  // namespace Zelvano::Upnp
