// SOAP control of a set-up UPnP device on a fake HTTP transport: the exact requests, and how
// replies, faults and failures turn into results.

#include <gtest/gtest.h>

#include "engine/metainfo/Exceptions.h"
#include "engine/nat/UpnpSearcher.h"
#include "engine/nat/tests/NatFakes.h"

namespace Zelvano {
namespace {

using Rivulo::Platform::ManualClock;
using Rivulo::Platform::Net::HttpError;
using Rivulo::Platform::Net::HttpRequest;
using Rivulo::Platform::Net::HttpResponse;
using Testing::Answer;
using Testing::BodyOf;
using Testing::HeaderOf;

// Tests how a UPnP device turns calls into SOAP requests and replies into results. The fixture
// first answers the device's fetch of its description, which gives it a control address; after
// that a test sets a responder, calls the device and inspects the result or the recorded requests.
// The fake transport answers on the calling thread, so even the begin forms are finished when they
// return. The helpers below build envelopes, responses, faults and table entries as plain text.
// This constant is the service the device is set up with, and the default namespace of the
// responses.
const std::string kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The prefix s is declared here, so inner text may use it, as Fault does. The inner text is
// inserted unescaped and must already be valid XML.
std::string Envelope(const std::string& inner) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>";
}

// The answer to an action is an element named after it with "Response" added, in the namespace of
// the service. Passing another service lets a test answer from a different namespace.
std::string Response(const std::string& action, const std::string& arguments = "",
                     const std::string& service = kService) {
    return Envelope("<u:" + action + "Response xmlns:u=\"" + service + "\">" + arguments + "</u:" + action +
                    "Response>");
}

// The code and text that matter sit in the UPnPError element inside detail, which has a namespace
// of its own; the faultcode and faultstring around it are the same for any code.
std::string Fault(int code, const std::string& text) {
    return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                    std::to_string(code) + "</errorCode><errorDescription>" + text +
                    "</errorDescription></UPnPError></detail></s:Fault>");
}

// The description goes in as it is, so a caller has to escape it, as "other &amp; more" does in
// the table walk.
std::string Entry(int external, const std::string& protocol, int internal, const std::string& description,
                  int lease) {
    return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(external) +
           "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol><NewInternalPort>" +
           std::to_string(internal) + "</NewInternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
           "<NewEnabled>1</NewEnabled><NewPortMappingDescription>" + description +
           "</NewPortMappingDescription><NewLeaseDuration>" + std::to_string(lease) + "</NewLeaseDuration>";
}

// The value of a request's element.
std::string Argument(const HttpRequest& request, const std::string& name) {
    const std::string body = BodyOf(request);
    const auto start = body.find("<" + name + ">");
    const auto end = body.find("</" + name + ">");
    // A readable marker makes a comparison fail with a clear message, where substr could throw on
    // a missing position.
    if (start == std::string::npos || end == std::string::npos) {
        return "(missing)";
    }
    // The opening tag is two characters longer than the name. In "<A>xy</A>" start is 0 and end is
    // 5, so the text begins at 3 and has 5 - 0 - 1 - 2 = 2 characters.
    return body.substr(start + name.size() + 2, end - start - name.size() - 2);
}

class UpnpControlTest : public ::testing::Test {
protected:
    UpnpControlTest() {
        Upnp::UpnpConfig config;
        config.Http = http;
        config.Clock = &clock;
        // The responder must be in place before GetServicesList, which fetches the description.
        // The control path in it is relative, and requests later go to it on the host and port of
        // the search answer.
        http->SetResponder([](const HttpRequest&) { return Answer(200, Testing::Description("/ctl/IPConn")); });
        device = std::make_shared<Upnp::UpnpNatDevice>(
            "10.0.0.2", Testing::SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"), kService, config);
        bool ready = false;
        device->GetServicesList([&](const std::shared_ptr<INatDevice>&) { ready = true; });
        // ready is checked right after the call, which works because the fake transport completes
        // on this thread.
        EXPECT_TRUE(ready);
    }

    // Answers every control request with the function's reply.
    void Reply(std::function<HttpResponse(const HttpRequest&)> responder) { http->SetResponder(std::move(responder)); }
    void ReplyWith(int status, const std::string& body) {
        // The reply is captured by value because the responder runs after this function's
        // parameters are gone.
        Reply([=](const HttpRequest&) { return Answer(status, body); });
    }
    std::vector<HttpRequest> ControlRequests() const {
        auto all = http->Requests();
        // The constructor has already fetched the description, so there is a first entry to drop;
        // what remains are the requests to the control address.
        all.erase(all.begin());  // the description
        return all;
    }

    // The device is declared last and so destroyed first, while the clock it was given a pointer
    // to still exists.
    ManualClock clock;
    std::shared_ptr<Testing::FakeHttpTransport> http = std::make_shared<Testing::FakeHttpTransport>();
    std::shared_ptr<Upnp::UpnpNatDevice> device;
};

TEST_F(UpnpControlTest, TheFiveRequestsAreByteExact) {
    Mapping described(Protocol::Tcp, 6881, 6881, 0, clock);
    // These characters have a meaning in XML and must arrive escaped in the request.
    described.Description = "Rivulo: <&>";
    // One call with the reply that lets it succeed; arguments is the expected inner text of the
    // request, not something passed to the call.
    struct Case {
        std::string action;
        std::function<void()> call;
        std::string reply;
        std::string arguments;
    };
    // A mapping without a description is sent with the default "Zelvano". The delete names only
    // the public port 7001 and not the private 7000, because the gateway knows an entry by public
    // port and protocol.
    const Case cases[] = {
        {"AddPortMapping", [&] { device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881, 0, clock)); },
         Response("AddPortMapping"),
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>6881</NewExternalPort><NewProtocol>TCP</NewProtocol>"
         "<NewInternalPort>6881</NewInternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
         "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Zelvano</NewPortMappingDescription>"
         "<NewLeaseDuration>0</NewLeaseDuration>"},
        {"AddPortMapping", [&] { device->CreatePortMap(described); }, Response("AddPortMapping"),
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>6881</NewExternalPort><NewProtocol>TCP</NewProtocol>"
         "<NewInternalPort>6881</NewInternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
         "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Rivulo: &lt;&amp;&gt;</NewPortMappingDescription>"
         "<NewLeaseDuration>0</NewLeaseDuration>"},
        {"DeletePortMapping", [&] { device->DeletePortMap(Mapping(Protocol::Udp, 7000, 7001, 0, clock)); },
         Response("DeletePortMapping"),
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>7001</NewExternalPort><NewProtocol>UDP</NewProtocol>"},
        {"GetExternalIPAddress", [&] { device->GetExternalIP(); },
         Response("GetExternalIPAddress", "<NewExternalIPAddress>198.51.100.4</NewExternalIPAddress>"), ""},
        {"GetGenericPortMappingEntry", [&] { device->GetAllMappings(); }, Fault(713, "SpecifiedArrayIndexInvalid"),
         "<NewPortMappingIndex>0</NewPortMappingIndex>"},
        {"GetSpecificPortMappingEntry", [&] { device->GetSpecificMapping(Protocol::Tcp, 6881); },
         Fault(714, "NoSuchEntryInArray"),
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>6881</NewExternalPort><NewProtocol>TCP</NewProtocol>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The count taken before the call proves that it sends exactly one request, so back()
        // below is the request of this case.
        const auto before = ControlRequests().size();
        // The two table cases get their fault with status 200 and still end without an exception,
        // so the fault is recognised by its content and not by the status.
        ReplyWith(200, c.reply);
        EXPECT_NO_THROW(c.call());
        const auto requests = ControlRequests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.Method, Rivulo::Platform::Net::HttpMethod::Post);
        EXPECT_EQ(request.Url, "http://10.0.0.1:5000/ctl/IPConn");
        EXPECT_EQ(HeaderOf(request, "Content-Type"), "text/xml; charset=\"utf-8\"");
        EXPECT_EQ(HeaderOf(request, "SOAPACTION"), "\"" + kService + "#" + c.action + "\"");
        // The body is compared whole, including the two line ends after the envelope, so a change
        // in element order, prefix or spacing shows up here.
        EXPECT_EQ(BodyOf(request),
                  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                      c.action + " xmlns:u=\"" + kService + "\">" + c.arguments + "</u:" + c.action +
                      "></s:Body></s:Envelope>\r\n\r\n");
    }
}

TEST_F(UpnpControlTest, GatewayFaultsBecomeMappingExceptions) {
    ReplyWith(500, Fault(718, "ConflictInMappingEntry"));
    try {
        device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881, 0, clock));
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        // The code comes from the fault in the body and not from the HTTP status: 718, not 500.
        EXPECT_EQ(failure.ErrorCode(), 718);
        EXPECT_EQ(failure.ErrorText(), "ConflictInMappingEntry");
        EXPECT_STREQ(failure.what(), "Error 718: ConflictInMappingEntry");
    }
    // 713 ends a table walk and 714 a lookup without failure; for any other call they are faults.
    ReplyWith(500, Fault(714, "NoSuchEntryInArray"));
    // Only 713 ends a table walk, so 714 is a failure here even though a lookup accepts it.
    EXPECT_THROW(device->GetAllMappings(), MappingException);
    EXPECT_THROW(device->DeletePortMap(Mapping(Protocol::Tcp, 1, 1, 0, clock)), MappingException);
    const auto placeholder = device->GetSpecificMapping(Protocol::Udp, 6881);
    // When no entry exists the lookup returns a placeholder with TCP and ports of -1, although UDP
    // was asked for. A caller must look at the ports to tell it from a real entry.
    EXPECT_EQ(placeholder.Protocol, Protocol::Tcp);
    EXPECT_EQ(placeholder.PrivatePort, -1);
    EXPECT_EQ(placeholder.PublicPort, -1);
    EXPECT_EQ(placeholder.Lifetime, 0);
    ReplyWith(500, Fault(713, "SpecifiedArrayIndexInvalid"));
    // With 713 already at index 0 the table is empty, which is a valid result and no error.
    EXPECT_TRUE(device->GetAllMappings().empty());
    EXPECT_THROW(device->GetSpecificMapping(Protocol::Tcp, 6881), MappingException);
    EXPECT_THROW(device->GetExternalIP(), MappingException);
}

TEST_F(UpnpControlTest, TheTableWalkAsksIndexByIndexUntil713) {
    // The gateway plays a table of two entries, and an index past them gets the fault that stops
    // the walk.
    Reply([](const HttpRequest& request) {
        const std::string index = Argument(request, "NewPortMappingIndex");
        if (index == "0") {
            return Answer(200, Response("GetGenericPortMappingEntry", Entry(6881, "TCP", 6881, "Rivulo: 10.0.0.2", 0)));
        }
        if (index == "1") {
            return Answer(200, Response("GetGenericPortMappingEntry", Entry(7000, "udp", 7001, "other &amp; more", 3600)));
        }
        return Answer(500, Fault(713, "SpecifiedArrayIndexInvalid"));
    });
    const auto mappings = device->GetAllMappings();
    const auto requests = ControlRequests();
    // Two entries take three requests, as the walk learns of the end only from the fault at index
    // 2.
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(Argument(requests[i], "NewPortMappingIndex"), std::to_string(i));
    }
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].Protocol, Protocol::Tcp);
    EXPECT_EQ(mappings[0].PublicPort, 6881);
    EXPECT_EQ(mappings[0].Description, "Rivulo: 10.0.0.2");
    // The gateway wrote "udp" in lower case, so the protocol is read without regard to case.
    EXPECT_EQ(mappings[1].Protocol, Protocol::Udp);
    EXPECT_EQ(mappings[1].PublicPort, 7000);
    EXPECT_EQ(mappings[1].PrivatePort, 7001);
    EXPECT_EQ(mappings[1].Lifetime, 3600);
    // The escaped ampersand in the reply comes back as a plain character.
    EXPECT_EQ(mappings[1].Description, "other & more");
    // The lease of 3600 seconds counts from the device's clock at the time of reading, hence one
    // hour from now.
    EXPECT_EQ(mappings[1].Expiration, clock.WallNow() + std::chrono::hours(1));
}

TEST_F(UpnpControlTest, ASpecificLookupReadsTheEntry) {
    ReplyWith(200, Response("GetSpecificPortMappingEntry",
                            "<NewInternalPort>6882</NewInternalPort><NewInternalClient>10.0.0.2</NewInternalClient>"
                            "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Rivulo: 10.0.0.2"
                            "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"));
    // The reply to a lookup contains neither protocol nor public port, so UDP and 6881 are taken
    // from the question; the private port 6882 comes from the reply.
    const auto mapping = device->GetSpecificMapping(Protocol::Udp, 6881);
    EXPECT_EQ(mapping.Protocol, Protocol::Udp);
    EXPECT_EQ(mapping.PublicPort, 6881);
    EXPECT_EQ(mapping.PrivatePort, 6882);
    EXPECT_EQ(mapping.Description, "Rivulo: 10.0.0.2");
}

TEST_F(UpnpControlTest, RepliesWithOtherPrefixesAndDefaultNamespaces) {
    // Elements are matched by namespace and local name, not by prefix. The cases use other
    // prefixes, default namespaces without a prefix, the PPP service with blanks around the
    // address, and a prefix declared on the envelope instead of the response.
    const std::string cases[] = {
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<m:GetExternalIPAddressResponse xmlns:m=\"" + kService + "\"><NewExternalIPAddress>198.51.100.4"
        "</NewExternalIPAddress></m:GetExternalIPAddressResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>",
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><GetExternalIPAddressResponse xmlns=\"" +
            kService + "\"><NewExternalIPAddress>198.51.100.4</NewExternalIPAddress></GetExternalIPAddressResponse>"
            "</Body></Envelope>",
        Response("GetExternalIPAddress", "<NewExternalIPAddress> 198.51.100.4 </NewExternalIPAddress>",
                 "urn:schemas-upnp-org:service:WANPPPConnection:1"),
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:u=\"" + kService +
            "\"><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>198.51.100.4</NewExternalIPAddress>"
            "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>",
    };
    for (const auto& reply : cases) {
        SCOPED_TRACE(reply);
        ReplyWith(200, reply);
        EXPECT_EQ(device->GetExternalIP(), "198.51.100.4");
    }
    // A fault with a prefix of its own.
    ReplyWith(500, Envelope("<s:Fault><detail><e:UPnPError xmlns:e=\"urn:schemas-upnp-org:control-1-0\">"
                            "<e:errorCode>606</e:errorCode><e:errorDescription>Action not authorized"
                            "</e:errorDescription></e:UPnPError></detail></s:Fault>"));
    try {
        device->CreatePortMap(Mapping(Protocol::Tcp, 6881, 6881, 0, clock));
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        EXPECT_EQ(failure.ErrorCode(), 606);
        EXPECT_EQ(failure.ErrorText(), "Action not authorized");
    }
    // Another namespace is no answer of this service.
    ReplyWith(200, Response("GetExternalIPAddress", "<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>",
                            "urn:other"));
    // The element name is right and the status is 200, yet the foreign namespace makes the call
    // fail instead of returning 1.2.3.4.
    EXPECT_THROW(device->GetExternalIP(), MappingException);
}

TEST_F(UpnpControlTest, CreateAndDeleteSucceedOnlyOnTheirOwnResponse) {
    const Mapping mapping(Protocol::Tcp, 6881, 6881, 0, clock);
    // The device was set up with the IP connection service, but a response in the PPP connection
    // namespace also counts as success.
    ReplyWith(200, Response("AddPortMapping", "", "urn:schemas-upnp-org:service:WANPPPConnection:1"));
    EXPECT_NO_THROW(device->CreatePortMap(mapping));
    ReplyWith(200, Response("DeletePortMapping"));
    EXPECT_NO_THROW(device->DeletePortMap(mapping));
    struct Case {
        const char* what;
        HttpResponse reply;
    };
    // A transport failure is told by its Error field; this response is given no status or body.
    HttpResponse timeout;
    timeout.Error = HttpError::Timeout;
    timeout.Message = "Timed out";
    // Each reply here must fail both calls. The 404 carries a well-formed response to the create,
    // which shows that the right body does not make up for a failing status.
    const Case cases[] = {
        {"empty 200", Answer(200, "")},
        {"unrelated XML", Answer(200, "<html><body>OK</body></html>")},
        {"not XML", Answer(200, "OK")},
        {"the other action's response", Answer(200, Response("GetExternalIPAddress"))},
        {"500 with HTML", Answer(500, "<html><body><h1>500 Internal Server Error</h1>")},
        {"404", Answer(404, Response("AddPortMapping"))},
        {"transport failure", timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // c is captured by reference, which holds because the responder is replaced before the
        // loop moves past the case it refers to or, after the last one, before the next call.
        Reply([&](const HttpRequest& request) {
            auto reply = c.reply;
            // This body only marks the row about the other action. It is swapped for the response
            // of the opposite action, chosen by the SOAPACTION header, so that one row is wrong
            // for both the create and the delete.
            if (c.reply.Body == Answer(200, Response("GetExternalIPAddress")).Body) {
                reply = Answer(200, HeaderOf(request, "SOAPACTION").find("AddPortMapping") != std::string::npos
                                        ? Response("DeletePortMapping")
                                        : Response("AddPortMapping"));
            }
            return reply;
        });
        EXPECT_THROW(device->CreatePortMap(mapping), MappingException);
        EXPECT_THROW(device->DeletePortMap(mapping), MappingException);
    }
    Reply([&](const HttpRequest&) { return timeout; });
    try {
        device->GetExternalIP();
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        // Without an answer from the gateway, the exception carries the transport's error value as
        // its code and the transport's message as its text.
        EXPECT_EQ(failure.ErrorCode(), static_cast<int>(HttpError::Timeout));
        EXPECT_EQ(failure.ErrorText(), "Timed out");
    }
    ReplyWith(500, "<html><body>Internal Server Error</body></html>");
    try {
        device->GetAllMappings();
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        // The HTML body has no UPnP fault to read a code from, so the HTTP status takes its place.
        EXPECT_EQ(failure.ErrorCode(), 500);
    }
}

TEST_F(UpnpControlTest, BeginAndEndForms) {
    ReplyWith(200, Response("AddPortMapping"));
    std::shared_ptr<IAsyncResult> seen;
    const auto result = device->BeginCreatePortMap(
        Mapping(Protocol::Tcp, 1, 1, 0, clock), [&](const std::shared_ptr<IAsyncResult>& done) { seen = done; },
        std::string("state"));
    EXPECT_TRUE(result->IsCompleted());
    // The callback ran inside the begin call, before result was assigned, and was given the very
    // object that the call then returned.
    EXPECT_EQ(seen, result);
    EXPECT_EQ(std::any_cast<std::string>(result->AsyncState()), "state");
    // An end call of the wrong kind refuses the result without using it up; the matching one at
    // the end still succeeds after the failed attempts.
    EXPECT_THROW(device->EndDeletePortMap(result), ArgumentException);
    EXPECT_THROW(device->EndGetAllMappings(nullptr), ArgumentNullException);
    try {
        device->EndGetExternalIP(result);
        FAIL() << "no failure";
    } catch (const ArgumentException& failure) {
        EXPECT_STREQ(failure.what(), "Invalid AsyncResult");
        // The exception names the offending parameter apart from its message, so what() holds the
        // message alone.
        EXPECT_EQ(failure.ParamName(), "result");
    }
    EXPECT_NO_THROW(device->EndCreatePortMap(result));
}

}  // namespace
}  // namespace Zelvano
