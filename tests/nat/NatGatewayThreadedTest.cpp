// Port mapping against Debian's miniupnpd in namespaces the test makes: the real searchers and
// devices run in a child program inside the client namespace; "upnpc -l" there is the witness.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>

#include "tests/support/nat/MiniupnpdRouter.h"

namespace Rivulo::Testing {
namespace {

// The probe has to run inside the client namespace to reach the gateway, so the router wraps the
// finished command line.
std::vector<std::string> ProbeCommand(const MiniupnpdRouter& router) {
    std::vector<std::string> argv;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer needs its fixed memory layout.
    utsname host{};
    uname(&host);
    // setarch goes in front of the probe and, with -R, starts it with address randomisation off;
    // the machine name from uname keeps the architecture unchanged.
    argv = {"setarch", host.machine, "-R"};
#endif
    argv.emplace_back(RIVULO_NAT_PROBE);
    return router.ClientCommand(argv);
}

// Sends one command and returns its answer line.
std::string Ask(LineProcess& probe, const std::string& command) {
    probe.WriteLine(command);
    // A missing line turns into a text that matches no expected answer, so the comparison fails
    // and shows why.
    return probe.ReadLine().value_or("(no answer)");
}

// Both ports must equal the one given, so this suits only mappings that use the same number inside
// and outside.
bool Holds(const std::vector<UpnpcMapping>& mappings, const std::string& protocol, int port) {
    return std::any_of(mappings.begin(), mappings.end(), [&](const UpnpcMapping& mapping) {
        return mapping.Protocol == protocol && mapping.ExternalPort == port && mapping.InternalPort == port &&
               mapping.InternalAddress == MiniupnpdRouter::kClientAddress;
    });
}

TEST(NatGatewayThreadedTest, UpnpFindsTheGatewayAndMapsAPort) {
    RIVULO_START_NAT_ROUTER(router);
    LineProcess probe(ProbeCommand(*router));
    ASSERT_TRUE(probe.Started());

    const std::string found = Ask(probe, "upnp-discover 10000");
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the device's description is left open.
    ASSERT_EQ(found.rfind("found 10.77.0.2 UpnpNatDevice - EndPoint: 10.77.0.1:5000", 0), 0u)
        << found << "\n" << router->DaemonLog();
    EXPECT_NE(found.find("Control Url: /ctl/IPConn"), std::string::npos) << found;

    // The private port comes before the public one, and everything after them is the description,
    // spaces included.
    EXPECT_EQ(Ask(probe, "create TCP 6881 6881 Rivulo: 10.77.0.2"), "ok");
    const auto listed = router->Mappings();
    // Stops the test here if the count is wrong, since listed[0] is read below.
    ASSERT_EQ(listed.size(), 1u) << router->UpnpcList().Output;
    EXPECT_TRUE(Holds(listed, "TCP", 6881));
    EXPECT_EQ(listed[0].Description, "Rivulo: 10.77.0.2");

    EXPECT_EQ(Ask(probe, "specific TCP 6881"), "mapping TCP 6881 6881 Rivulo: 10.77.0.2");
    EXPECT_EQ(Ask(probe, "all"), "mappings 1");
    // Ask took only the count line. The mapping line must be read here, or the next command would
    // receive it as its answer.
    EXPECT_EQ(probe.ReadLine().value_or(""), "mapping TCP 6881 6881 Rivulo: 10.77.0.2");
    EXPECT_EQ(Ask(probe, "external"), std::string("external ") + MiniupnpdRouter::kExternalAddress);

    EXPECT_EQ(Ask(probe, "delete TCP 6881 6881"), "ok");
    EXPECT_TRUE(router->Mappings().empty()) << router->UpnpcList().Output;
    // An absent mapping comes back as ports of -1 with an empty description, which leaves the
    // trailing space, and not as an error.
    EXPECT_EQ(Ask(probe, "specific TCP 6881"), "mapping TCP -1 -1 ");
    EXPECT_EQ(Ask(probe, "all"), "mappings 0");
    // The gateway's refusal reaches the caller with its code: its rules allow ports from 1024 up.
    const std::string refused = Ask(probe, "create TCP 80 80 Rivulo: 10.77.0.2");
    // The probe prints the code first and then the exception's text, which names the code again.
    EXPECT_EQ(refused, "error 606 Error 606: Action not authorized");
    EXPECT_TRUE(router->Mappings().empty());
    // The probe returns 0 once its input ends, so another status means it broke off early.
    EXPECT_EQ(probe.Finish(), 0);
}

TEST(NatGatewayThreadedTest, NatPmpMapsAPortOnTheGivenGateway) {
    RIVULO_START_NAT_ROUTER(router);
    LineProcess probe(ProbeCommand(*router));
    ASSERT_TRUE(probe.Started());

    EXPECT_EQ(Ask(probe, "pmp-discover 10.77.0.1 10000"),
              std::string("found 10.77.0.1 ") + MiniupnpdRouter::kExternalAddress)
        << router->DaemonLog();
    EXPECT_EQ(Ask(probe, "create TCP 6882 6882"), "ok");
    // The mapping was made over NAT-PMP but is checked through the UPnP listing, a path
    // independent of the device under test.
    EXPECT_TRUE(Holds(router->Mappings(), "TCP", 6882)) << router->UpnpcList().Output;
    EXPECT_EQ(Ask(probe, "delete TCP 6882 6882"), "ok");
    EXPECT_FALSE(Holds(router->Mappings(), "TCP", 6882)) << router->UpnpcList().Output;
    // NAT-PMP has no request for listing or looking up mappings, so both commands must end in an
    // error. The probe gives code 0 to exceptions that carry no mapping error code; the wording
    // after it is not compared.
    EXPECT_EQ(Ask(probe, "all").rfind("error 0 ", 0), 0u);
    EXPECT_EQ(Ask(probe, "specific TCP 6882").rfind("error 0 ", 0), 0u);
    EXPECT_EQ(probe.Finish(), 0);
}

// Needs no router: the listing is a fixed text. Its heading and its closing error line must not be
// taken for mappings, so two entries remain. The second row has different ports, which shows that
// 40000 before the arrow is the external one and 6882 after it the internal one.
TEST(NatGatewayThreadedTest, UpnpcListingsParse) {
    const auto mappings = ParseUpnpcList(
        " i protocol exPort->inAddr:inPort description remoteHost leaseTime\n"
        " 0 TCP  6881->10.77.0.2:6881  'Rivulo: 10.77.0.2' '' 604798\n"
        " 1 UDP 40000->10.77.0.2:6882  'NAT-PMP 40000 udp' '' 3599\n"
        "GetGenericPortMappingEntry() returned 713 (SpecifiedArrayIndexInvalid)\n");
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].Description, "Rivulo: 10.77.0.2");
    EXPECT_EQ(mappings[1].Protocol, "UDP");
    EXPECT_EQ(mappings[1].ExternalPort, 40000);
    EXPECT_EQ(mappings[1].InternalPort, 6882);
}

}  // namespace
}  // namespace Rivulo::Testing
