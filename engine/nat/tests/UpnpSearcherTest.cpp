// The SSDP searcher and the device setup, on fake transports: nothing leaves the process.

#include <gtest/gtest.h>

#include "engine/nat/UpnpSearcher.h"
#include "engine/nat/tests/NatFakes.h"

namespace Zelvano {
namespace {

using Rivulo::Platform::ManualClock;
using Rivulo::Platform::Net::HttpRequest;
using Rivulo::Platform::Net::HttpResponse;
using Testing::Answer;
using Testing::Bytes;
using Testing::Description;
using Testing::SearchAnswer;

// Drives the searcher and its devices through fake sockets, networks and HTTP, with a clock that
// moves when a test advances it. Deliver hands in a search answer; if the searcher accepts it, a
// device fetches its description from the fake HTTP transport, and the events append to found and
// lost. All of this finishes inside the Deliver or Search call, so tests assert straight
// afterwards without waiting. The responder reads the description member when the request arrives,
// so a test must set it before delivering. The constructor doesn't start the searcher: answers are
// handled without Start, and socket counts begin at zero.
class UpnpSearcherTest : public ::testing::Test {
protected:
    UpnpSearcherTest() {
        UpnpSearcherConfig config;
        // The fixture keeps its own reference to each fake, so tests can inspect and steer the
        // same objects the searcher uses.
        config.Socket = socket;
        config.Networks = networks;
        config.Device.Http = http;
        config.Device.Clock = &clock;
        searcher = UpnpSearcher::Create(config);
        searcher->DeviceFound().Add([this](ISearcher& sender, const DeviceEventArgs& args) {
            EXPECT_EQ(&sender, searcher.get());
            found.push_back(args.Device);
        });
        searcher->DeviceLost().Add([this](ISearcher&, const DeviceEventArgs& args) { lost.push_back(args.Device); });
        http->SetResponder([this](const HttpRequest& request) {
            // Only this exact URL has a description. A fetch from another port or path gets a 404
            // and so can't produce a device by accident.
            if (request.Url == "http://10.0.0.1:5000/rootDesc.xml") {
                return Answer(200, description);
            }
            return Answer(404, "not here");
        });
    }

    // An answer arriving on 10.0.0.2 from the sender.
    void Deliver(const std::string& text, const std::string& sender = "10.0.0.1", const std::string& local = "10.0.0.2") {
        // The local address is the one the datagram arrived on; an empty one means that it isn't
        // known.
        socket->Deliver({local, Bytes(text), sender, 1900});
    }

    std::vector<HttpRequest> DescriptionRequests() const {
        std::vector<HttpRequest> out;
        // Control calls are POSTs, so filtering on GET leaves the description fetches.
        for (const auto& request : http->Requests()) {
            if (request.Method == Rivulo::Platform::Net::HttpMethod::Get) {
                out.push_back(request);
            }
        }
        return out;
    }

    // Declared first and so destroyed last: the config holds a plain pointer to it, which the
    // searcher and the devices may use until they are gone.
    ManualClock clock;
    std::shared_ptr<Testing::FakeDatagramTransport> socket = std::make_shared<Testing::FakeDatagramTransport>();
    std::shared_ptr<Testing::FakeLocalNetworks> networks =
        std::make_shared<Testing::FakeLocalNetworks>(std::map<std::string, unsigned>{{"10.0.0.2", 24}});
    std::shared_ptr<Testing::FakeHttpTransport> http = std::make_shared<Testing::FakeHttpTransport>();
    std::string description = Description("/ctl/IPConn");
    std::shared_ptr<UpnpSearcher> searcher;
    // Entries stay here after a loss, so the size counts reports and not the devices currently
    // known.
    std::vector<std::shared_ptr<INatDevice>> found;
    std::vector<std::shared_ptr<INatDevice>> lost;
};

TEST_F(UpnpSearcherTest, StartSendsTheSearchThreeTimesToEachGroupOnce) {
    searcher->Start();
    // The second call must send nothing: four groups times three copies make 12, and a repeated
    // search would make 24.
    searcher->Start();
    const auto sent = socket->Sent();
    ASSERT_EQ(sent.size(), 12u);
    const char* groups[] = {"239.255.255.250", "ff02::c", "ff05::c", "ff08::c"};
    // The IPv6 groups get this same text, with the IPv4 group in its HOST line.
    const std::string exact =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\nST: ssdp:all\r\n\r\n";
    for (size_t i = 0; i < sent.size(); ++i) {
        // Copies go out group by group, not in rounds: indexes 0 to 2 belong to the first group, 3
        // to 5 to ff02::c, and 9 to 11 to ff08::c.
        EXPECT_EQ(sent[i].Host, groups[i / 3]) << i;
        EXPECT_EQ(sent[i].Port, 1900);
        EXPECT_EQ(std::string(sent[i].Bytes.begin(), sent[i].Bytes.end()), exact);
    }
    // An address change restarts a running searcher with a search at once; a stopped one stays quiet.
    networks->Change();
    EXPECT_EQ(socket->Sent().size(), 24u);
    searcher->Stop();
    networks->Change();
    EXPECT_EQ(socket->Sent().size(), 24u);
    EXPECT_FALSE(searcher->Running());
}

TEST_F(UpnpSearcherTest, LocationsOfSearchAnswers) {
    struct Case {
        std::string answer;
        std::string host, port, path;  // empty host: the answer gives no device
    };
    // Header names and the scheme match in any case, blanks around the value are dropped, and a
    // missing port becomes 80. Refused are a URL without a path, an IPv6 literal, https, a port
    // above 65535 and an answer with no location.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n", "192.168.1.1", "5000",
         "/rootDesc.xml"},
        {"HTTP/1.1 200 OK\r\nLocation:   HTTP://192.168.1.1/rootDesc.xml  \r\n\r\n", "192.168.1.1", "80",
         "/rootDesc.xml"},
        {"HTTP/1.1 200 OK\r\nlocation: http://192.168.1.1:5000\r\n\r\n", "", "", ""},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://[fe80::1]:5000/rootDesc.xml\r\n\r\n", "", "", ""},
        {"HTTP/1.1 200 OK\r\nLOCATION: https://192.168.1.1:5000/rootDesc.xml\r\n\r\n", "", "", ""},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:99999/rootDesc.xml\r\n\r\n", "", "", ""},
        {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Upnp::UpnpConfig config;
        config.Http = http;
        if (c.host.empty()) {
            // The constructor itself refuses the answer, so no half-built device exists. The test
            // fixes no exact exception type, just that it derives from std::exception.
            EXPECT_THROW(Upnp::UpnpNatDevice("10.0.0.2", c.answer, std::string(UpnpSearcher::WanIPUrn), config),
                         std::exception);
            continue;
        }
        const Upnp::UpnpNatDevice device("10.0.0.2", c.answer, std::string(UpnpSearcher::WanIPUrn), config);
        EXPECT_EQ(device.HostEndPoint().HostName(), c.host);
        EXPECT_EQ(device.HostEndPoint().Service(), c.port);
        EXPECT_EQ(device.ServiceDescriptionUrl(), c.path);
        EXPECT_EQ(device.LocalAddress(), "10.0.0.2");
    }
}

TEST_F(UpnpSearcherTest, AnAnswerLeadsToOneDescriptionRequestAndOneDevice) {
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    const auto requests = DescriptionRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Url, "http://10.0.0.1:5000/rootDesc.xml");
    EXPECT_EQ(Testing::HeaderOf(requests[0], "ACCEPT-LANGUAGE"), "en");
    const auto options = http->Options().front();
    // The device comes from the network, so the fetch is bounded in size and time, and with no
    // redirects it can't be sent on to another host.
    EXPECT_EQ(options.MaxBodySize, size_t{1} << 20);
    EXPECT_EQ(options.MaxRedirects, 0);
    EXPECT_TRUE(options.TotalTimeout.has_value());

    ASSERT_EQ(found.size(), 1u);
    auto device = std::dynamic_pointer_cast<Upnp::UpnpNatDevice>(found[0]);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->ControlUrl(), "/ctl/IPConn");
    EXPECT_EQ(device->ServiceType(), "urn:schemas-upnp-org:service:WANIPConnection:1");
    EXPECT_EQ(device->LocalAddress(), "10.0.0.2");

    // A later answer only refreshes LastSeen, even past the 20-second window.
    clock.Advance(std::chrono::minutes(3));
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml", "urn:schemas-upnp-org:service:WANIPConnection:1"));
    EXPECT_EQ(DescriptionRequests().size(), 1u);
    EXPECT_EQ(found.size(), 1u);
    // Three minutes passed since the first answer, so without the refresh LastSeen would lag the
    // clock by that much.
    EXPECT_EQ(device->LastSeen(), clock.WallNow());
}

TEST_F(UpnpSearcherTest, AnswersFromOutsideTheLinkOrNamingAnotherHostAreIgnored) {
    struct Case {
        const char* what;
        std::string sender, local, location;
    };
    const Case cases[] = {
        {"sender off the subnet", "10.0.1.1", "10.0.0.2", "http://10.0.1.1:5000/rootDesc.xml"},
        {"location names another host", "10.0.0.1", "10.0.0.2", "http://10.0.0.9:5000/rootDesc.xml"},
        {"location names a public host", "10.0.0.1", "10.0.0.2", "http://203.0.113.7:5000/rootDesc.xml"},
        {"arrived on no known address", "10.0.0.1", "", "http://10.0.0.1:5000/rootDesc.xml"},
        {"arrived on an address not ours", "10.0.0.1", "10.0.0.3", "http://10.0.0.1:5000/rootDesc.xml"},
        {"location by name", "10.0.0.1", "10.0.0.2", "http://router.lan:5000/rootDesc.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Deliver(SearchAnswer(c.location), c.sender, c.local);
    }
    // Checks all requests and not just GETs: a refused answer must cause no HTTP traffic.
    EXPECT_TRUE(http->Requests().empty());
    EXPECT_TRUE(found.empty());
    // Not an answer about a gateway at all.
    Deliver("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://10.0.0.1:5000/rootDesc.xml\r\n\r\n");
    EXPECT_TRUE(http->Requests().empty());
}

TEST_F(UpnpSearcherTest, AWanPppAdvertisementIsReportedOnlyWithAWanIpService) {
    description = Description("/ctl/PPPConn", "urn:schemas-upnp-org:service:WANPPPConnection:1");
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml", "urn:schemas-upnp-org:service:WANPPPConnection:1"));
    // The PPP advertisement is reason enough to fetch the description, but the type found there
    // decides, and this one offers no IP service.
    EXPECT_EQ(DescriptionRequests().size(), 1u);
    EXPECT_TRUE(found.empty());

    // One second past the 20-second window, so the next answer may fetch again.
    clock.Advance(std::chrono::seconds(21));
    // The upper-case URN shows that service types are compared without regard to case.
    description = Description("/ctl/IPConn", "URN:schemas-upnp-org:service:WANIPConnection:1");
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml", "urn:schemas-upnp-org:service:WANPPPConnection:1"));
    EXPECT_EQ(DescriptionRequests().size(), 2u);
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(UpnpSearcherTest, ADescriptionIsFetchedAtMostOnceIn20Seconds) {
    description = "<root><unclosed>";  // never parses
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    // The window runs from the last fetch, not the last answer. The answer at 19 seconds is
    // ignored and doesn't restart it, so the one at exactly 20 seconds fetches again; had it
    // restarted, only one second would have passed.
    clock.Advance(std::chrono::seconds(19));
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    EXPECT_EQ(DescriptionRequests().size(), 1u);
    clock.Advance(std::chrono::seconds(1));
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    EXPECT_EQ(DescriptionRequests().size(), 2u);
    EXPECT_TRUE(found.empty());
}

TEST_F(UpnpSearcherTest, ControlUrls) {
    struct Case {
        std::string controlUrl;
        bool reported;
        std::string port, path;
    };
    // An absolute control URL may change the port, here from 5000 to 49000, and keeps its query,
    // but its host must be the gateway's own address. Another address or a host name ends the
    // setup without a report.
    const Case cases[] = {
        {"/ctl/IPConn", true, "5000", "/ctl/IPConn"},
        {"http://10.0.0.1:49000/ctl/IPConn", true, "49000", "/ctl/IPConn"},
        {"http://10.0.0.1:49000/ctl/IPConn?x=1", true, "49000", "/ctl/IPConn?x=1"},
        {"http://10.0.0.9:49000/ctl/IPConn", false, "", ""},
        {"http://203.0.113.1/ctl/IPConn", false, "", ""},
        {"http://router.lan:5000/ctl/IPConn", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controlUrl);
        found.clear();
        description = Description(c.controlUrl);
        Upnp::UpnpConfig config;
        config.Http = http;
        config.Clock = &clock;
        auto device = std::make_shared<Upnp::UpnpNatDevice>(
            "10.0.0.2", SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"), std::string(UpnpSearcher::WanIPUrn), config);
        bool called = false;
        // Capturing locals by reference works because the fake transport answers before
        // GetServicesList returns. No failure callback is given, so a refused URL shows as called
        // staying false.
        device->GetServicesList([&](const std::shared_ptr<INatDevice>& ready) {
            called = true;
            EXPECT_EQ(ready.get(), device.get());
        });
        EXPECT_EQ(called, c.reported);
        if (c.reported) {
            EXPECT_EQ(device->HostEndPoint().Service(), c.port);
            EXPECT_EQ(device->ControlUrl(), c.path);
            // The control URL moves HostEndPoint to its own port, while the description's end
            // point keeps the port from the search answer.
            EXPECT_EQ(device->DescriptionEndPoint().Service(), "5000");
        }
    }
}

TEST_F(UpnpSearcherTest, AGatewayWithAControlPortElsewhereStaysOneDevice) {
    description = Description("http://10.0.0.1:49000/ctl/IPConn");
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    ASSERT_EQ(found.size(), 1u);
    // Four rounds of four minutes make 16, past the ten-minute limit, though no single gap reaches
    // it. Answers must be matched by the description's port 5000: matched against the control port
    // 49000, each would look like a new gateway and the first would go stale.
    for (int i = 0; i < 4; ++i) {
        clock.Advance(std::chrono::minutes(4));
        Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
        // Search also looks for silent gateways, so each round gives a wrong loss the chance to
        // show.
        searcher->Search();
    }
    EXPECT_EQ(DescriptionRequests().size(), 1u);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(lost.empty());
}

TEST_F(UpnpSearcherTest, AGatewaySilentForMoreThanTenMinutesIsLost) {
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    ASSERT_EQ(found.size(), 1u);
    clock.Advance(std::chrono::minutes(10));
    searcher->Search();
    // Exactly ten minutes of silence is still allowed; the loss needs more, and the extra second
    // below supplies it.
    EXPECT_TRUE(lost.empty());
    // Search sends its 12 datagrams even though the searcher was never started.
    EXPECT_EQ(socket->Sent().size(), 12u);
    clock.Advance(std::chrono::seconds(1));
    searcher->Search();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].get(), found[0].get());
    // A lost gateway leaves the searcher's list too, which is what lets the next answer count as a
    // new find.
    EXPECT_TRUE(searcher->Devices().empty());
    // Found again by the next answer.
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(UpnpSearcherTest, DescriptionsThatNameNoUsableService) {
    const std::string cases[] = {
        "",
        "not xml at all",
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><serviceList><service>",
        // A DTD's entities are never expanded: the service type stays an unknown reference.
        "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"urn:schemas-upnp-org:service:WANIPConnection:1\">]>"
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><serviceList><service><serviceType>&a;</serviceType>"
        "<controlURL>/ctl</controlURL></service></serviceList></root>",
        // The right names in the wrong namespace.
        "<root xmlns=\"urn:other\"><serviceList><service><serviceType>"
        "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl</controlURL></service>"
        "</serviceList></root>",
        // Version 2 only.
        Description("/ctl/IPConn", "urn:schemas-upnp-org:service:WANIPConnection:2"),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        description = text;
        // Moves past the fetch window before each answer. Without it only the first text would be
        // requested, and the count after the loop would be 1 instead of 6.
        clock.Advance(std::chrono::seconds(21));
        Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    }
    EXPECT_EQ(DescriptionRequests().size(), std::size(cases));
    EXPECT_TRUE(found.empty());
    // A prefixed device namespace on an ancestor still counts.
    description =
        "<d:root xmlns:d=\"urn:schemas-upnp-org:device-1-0\"><d:device><d:serviceList><d:service><d:serviceType>"
        "urn:schemas-upnp-org:service:WANIPConnection:1</d:serviceType><d:controlURL>/c</d:controlURL></d:service>"
        "</d:serviceList></d:device></d:root>";
    clock.Advance(std::chrono::seconds(21));
    Deliver(SearchAnswer("http://10.0.0.1:5000/rootDesc.xml"));
    // The six refusals before this leave no lasting mark on the gateway: once its description is
    // usable, the next permitted fetch reports it.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<Upnp::UpnpNatDevice>(found[0])->ControlUrl(), "/c");
}

}  // namespace
}  // namespace Zelvano
