// A UPnP device on the real HTTP client against a fake gateway on 127.0.0.1 that misbehaves: each
// case fails cleanly and within the deadlines the test sets short.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "engine/nat/UpnpNatDevice.h"
#include "platform/net/HttpServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

namespace Zelvano {
namespace {

using json = nlohmann::json;
using Rivulo::Testing::ScriptedHttpServer;
using Rivulo::Testing::TempDir;

// Runs the UPnP device through the real HTTP transport against loopback servers that answer badly,
// stall or never end their mapping table. A test scripts an answer for a path, builds a device
// from a hand-written search answer and waits for its setup, which fetches the description and
// learns the control URL. Control calls such as CreatePortMap come after a successful setup,
// because they go to that URL. Short timeouts in the shared config end the stalls, and the
// elapsed-time checks leave a wide margin above them.
const std::string kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The control URL is pasted in unescaped, so one holding an ampersand would make the XML
// malformed.
std::string DescriptionText(const std::string& controlUrl) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><serviceList><service>"
           "<serviceType>" + kService + "</serviceType><controlURL>" + controlUrl +
           "</controlURL></service></serviceList></device></root>";
}

// json::array keeps the outer list an array of one answer; the inner list becomes an object
// because each of its pairs starts with a string. The content type is text/xml even for the HTML
// bodies, so a refusal of those can't come from the header.
json Raw(const std::string& body, int status = 200) {
    return json::array({{{"status", status}, {"raw", body}, {"headers", {{"Content-Type", "text/xml"}}}}});
}

// The total timeout bounds a stalled request at about half a second. The time limits asserted
// below are several times that, so a loaded machine doesn't fail them.
Upnp::UpnpConfig ShortDeadlines() {
    Upnp::UpnpConfig config;
    config.Http = MakeHttpTransport();
    config.Options.ConnectTimeout = std::chrono::milliseconds(300);
    config.Options.TotalTimeout = std::chrono::milliseconds(500);
    return config;
}

// The default argument is evaluated at each call, so devices made without a config don't share
// one. The constructor takes the description's address from the LOCATION line.
std::shared_ptr<Upnp::UpnpNatDevice> MakeDevice(uint16_t port, Upnp::UpnpConfig config = ShortDeadlines()) {
    return std::make_shared<Upnp::UpnpNatDevice>(
        "127.0.0.1", "HTTP/1.1 200 OK\r\nST: " + kService + "\r\nLOCATION: http://127.0.0.1:" + std::to_string(port) +
                         "/rootDesc.xml\r\n\r\n",
        kService, std::move(config));
}

// Whether the setup succeeded; it must end one way or the other.
bool SetUpDevice(const std::shared_ptr<Upnp::UpnpNatDevice>& device) {
    // Both callbacks own the promise, so it lives as long as either is kept, whatever thread runs
    // it. A second set_value would throw, so exactly one of the two may run, once.
    auto done = std::make_shared<std::promise<bool>>();
    device->GetServicesList([done](const std::shared_ptr<INatDevice>&) { done->set_value(true); },
                            [done] { done->set_value(false); });
    // Taking the future after the setup has begun loses nothing: the shared state keeps a value
    // that was set earlier.
    auto future = done->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

class UpnpFakeGatewayThreadedTest : public ::testing::Test {
protected:
    // A fixture member, so the directory outlives the servers that the test bodies create in it.
    TempDir dir{"rivulo-nat-gateway"};
};

TEST_F(UpnpFakeGatewayThreadedTest, DescriptionsThatFailEndTheSetup) {
    ScriptedHttpServer server(dir.Path(), json::object());
    // Each level repeats the one before ten times: lol3 stands for 1,000 copies and lol9 for
    // 10,000, or 30,000 characters. The real service type follows the reference, so a parser that
    // silently dropped the entity would find a usable service and break the expectation.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">]>"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><serviceList><service><serviceType>&lol9;" + kService +
        "</serviceType><controlURL>/ctl</controlURL></service></serviceList></root>";
    // The last two cases lean on the limits of the description request: 3 << 20 is three times its
    // 1 << 20 body limit, and with no redirects allowed the 302 is itself the final answer.
    const std::pair<const char*, json> cases[] = {
        {"never parses", Raw("<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><serviceList><service>")},
        {"nested entities", Raw(laughs)},
        {"500 with HTML", Raw("<html><body><h1>Internal Server Error</h1></body></html>", 500)},
        {"stalls", json::array({{{"stall", "accept"}}})},
        {"too large", json::array({{{"huge", 3 << 20}}})},
        {"redirects", json::array({{{"status", 302}, {"location", "http://127.0.0.1:1/rootDesc.xml"}}})},
    };
    for (const auto& [what, answer] : cases) {
        SCOPED_TRACE(what);
        server.SetScript({{"/rootDesc.xml", answer}});
        const auto started = std::chrono::steady_clock::now();
        // A new device for each case, so nothing from the previous failed setup carries over.
        EXPECT_FALSE(SetUpDevice(MakeDevice(server.Port())));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
    // The same server with a sound description sets the device up.
    server.SetScript({{"/rootDesc.xml", Raw(DescriptionText("/ctl"))}});
    EXPECT_TRUE(SetUpDevice(MakeDevice(server.Port())));
}

TEST_F(UpnpFakeGatewayThreadedTest, ControlRequestsFailCleanlyWithinTheDeadlines) {
    ScriptedHttpServer server(dir.Path(), {{"/rootDesc.xml", Raw(DescriptionText("/ctl"))}});
    auto device = MakeDevice(server.Port());
    ASSERT_TRUE(SetUpDevice(device));
    const Mapping mapping(Protocol::Tcp, 6881, 6881);

    server.SetScript({{"/ctl", Raw("<html><body><h1>Internal Server Error</h1></body></html>", 500)}});
    // Written out instead of EXPECT_THROW so that the code can be read. The HTML body holds no
    // SOAP fault, so the HTTP status is what arrives as the error code.
    try {
        device->CreatePortMap(mapping);
        FAIL() << "no failure";
    } catch (const MappingException& failure) {
        EXPECT_EQ(failure.ErrorCode(), 500);
    }
    // The request carried its length, for gateways that need it.
    const auto requests = server.Requests("/ctl");
    // One request also shows that a 500 is not retried.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["Content-Length"], std::to_string(std::string(requests[0]["body"]).size()));
    // The quotes are part of the header's value: the service type, a hash and the action name
    // stand between them.
    EXPECT_EQ(requests[0]["headers"]["SOAPACTION"], "\"" + kService + "#AddPortMapping\"");

    server.SetScript({{"/ctl", json::array({{{"stall", "accept"}}})}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(device->CreatePortMap(mapping), MappingException);
    EXPECT_THROW(device->GetAllMappings(), MappingException);
    // Two stalled calls in a row cost about 500 ms each, so roughly one second is expected.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    // Here the answer starts and then stops. The connection is already made, so the connect
    // timeout can't help and the total timeout has to end the call.
    server.SetScript({{"/ctl", json::array({{{"stall", "mid_body"}, {"raw", "<s:Envelope>"}}})}});
    started = std::chrono::steady_clock::now();
    EXPECT_THROW(device->GetExternalIP(), MappingException);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(UpnpFakeGatewayThreadedTest, AnEndlessTableStopsAfter1024Entries) {
    // The same entry answers every index, so the device gets no fault that would mark the end of
    // the table and must stop on its own count.
    const std::string entry =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:GetGenericPortMappingEntryResponse xmlns:u=\"" + kService + "\"><NewRemoteHost></NewRemoteHost>"
        "<NewExternalPort>6881</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>6881</NewInternalPort>"
        "<NewInternalClient>127.0.0.1</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>x"
        "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration></u:GetGenericPortMappingEntryResponse>"
        "</s:Body></s:Envelope>";
    // Atomic because the handler runs on the pool's threads while the test reads the count. It is
    // declared before the server, so it outlives the handler that refers to it.
    std::atomic<int> controlRequests{0};
    // In process: a thousand requests to a scripted server would take seconds.
    Rivulo::Platform::Net::HttpServer server(
        Rivulo::Platform::Net::IoThreadPool::Shared(), [&](const Rivulo::Platform::Net::HttpServerRequest& request) {
            Rivulo::Platform::Net::HttpServerResponse response;
            response.ContentType = "text/xml";
            if (request.Target == "/rootDesc.xml") {
                response.Body = DescriptionText("/ctl");
            } else {
                ++controlRequests;
                response.Body = entry;
            }
            return response;
        });
    // Start returns something that converts to true on failure. Port 0 lets the system pick a free
    // port, which Port() then reports.
    ASSERT_FALSE(server.Start("127.0.0.1", 0));
    auto config = ShortDeadlines();
    // Checked before the sanitizer build lowers it, so the default is pinned in both builds.
    EXPECT_EQ(config.MaxTableEntries, 1024);
#if defined(__SANITIZE_THREAD__)
    config.MaxTableEntries = 128;  // each request costs ThreadSanitizer several milliseconds
#endif
    auto device = MakeDevice(server.Port(), config);
    ASSERT_TRUE(SetUpDevice(device));
    const auto mappings = device->GetAllMappings();
    // Identical entries are kept as separate mappings, and the equal request count below shows
    // that no further index is asked for once the limit is reached.
    EXPECT_EQ(mappings.size(), static_cast<size_t>(config.MaxTableEntries));
    EXPECT_EQ(controlRequests.load(), config.MaxTableEntries);
    server.Stop();
}

}  // namespace
}  // namespace Zelvano
