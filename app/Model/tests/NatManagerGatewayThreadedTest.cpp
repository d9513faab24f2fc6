// The port mapper against Debian's miniupnpd in namespaces the test makes: a child program runs a
// TorrentsManager with UPnP on inside the client namespace (namespaces are per thread, so this
// process stays outside); "upnpc -l" there is the witness.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "tests/support/TempDir.h"
#include "tests/support/nat/MiniupnpdRouter.h"

namespace {

using Rivulo::Testing::LineProcess;
using Rivulo::Testing::MiniupnpdRouter;
using Rivulo::Testing::TempDir;

std::vector<std::string> ChildCommand(const MiniupnpdRouter& router, const TempDir& home) {
    std::vector<std::string> argv;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer needs its fixed memory layout.
    utsname host{};
    uname(&host);
    argv = {"setarch", host.machine, "-R"};
#endif
    argv.insert(argv.end(), {RIVULO_MODEL_NAT_CHILD, home.Path().string(), MiniupnpdRouter::kClientAddress});
    return router.ClientCommand(argv);
}

std::string Ask(LineProcess& child, const std::string& command) {
    child.WriteLine(command);
    return child.ReadLine().value_or("(no answer)");
}

TEST(NatManagerGatewayThreadedTest, TheListeningPortIsForwardedMovedAndRemoved) {
    RIVULO_START_NAT_ROUTER(router);
    TempDir home;
    LineProcess child(ChildCommand(*router, home));
    ASSERT_TRUE(child.Started());

    ASSERT_EQ(Ask(child, "start 6881"), "listening 6881");
    ASSERT_EQ(Ask(child, "gateway 10000"), std::string("gateway ") + MiniupnpdRouter::kClientAddress)
        << router->DaemonLog();
    ASSERT_EQ(Ask(child, "idle"), "idle");
    auto listed = router->Mappings();
    ASSERT_EQ(listed.size(), 1u) << router->UpnpcList().Output << router->DaemonLog();
    EXPECT_EQ(listed[0].Protocol, "TCP");
    EXPECT_EQ(listed[0].ExternalPort, 6881);
    EXPECT_EQ(listed[0].InternalPort, 6881);
    EXPECT_EQ(listed[0].InternalAddress, MiniupnpdRouter::kClientAddress);
    EXPECT_EQ(listed[0].Description, std::string("Rivulo: ") + MiniupnpdRouter::kClientAddress);

    ASSERT_EQ(Ask(child, "port 7000"), "listening 7000");
    listed = router->Mappings();
    ASSERT_EQ(listed.size(), 1u) << router->UpnpcList().Output;
    EXPECT_EQ(listed[0].Protocol, "TCP");
    EXPECT_EQ(listed[0].ExternalPort, 7000);
    EXPECT_EQ(listed[0].InternalPort, 7000);
    EXPECT_EQ(listed[0].Description, std::string("Rivulo: ") + MiniupnpdRouter::kClientAddress);

    ASSERT_EQ(Ask(child, "stop"), "stopped");
    EXPECT_TRUE(router->Mappings().empty()) << router->UpnpcList().Output;
    EXPECT_EQ(child.Finish(), 0);
}

}  // namespace
