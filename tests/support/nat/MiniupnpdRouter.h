#pragma once

// A home router for port-mapping tests: Debian's miniupnpd (UPnP IGD v1 and NAT-PMP) in a router
// network namespace, and a client namespace linked to it by a veth pair. Everything it makes
// exists only inside the two namespaces, which go away with the fixture:
//
//   client namespace "<name>-c": lo, veth "rv-client" 10.77.0.2/24, default route via 10.77.0.1
//   router namespace "<name>-r": lo, veth "rv-router" 10.77.0.1/24 (miniupnpd listens here,
//     HTTP on port 5000, NAT-PMP on 5351), and an external interface "rv-ext" 11.22.33.44/24
//     (a dummy, or a veth pair kept inside the namespace where the kernel has no dummy links)
//     that miniupnpd takes for the public side. No route leaves the namespace, and nothing is
//     ever sent to that address.
//
// Code under test that must run inside the client namespace runs in a child process started with
// ClientCommand (namespaces are per thread: a setns in the test process would leave the I/O pool's
// sockets outside). Start refuses with a reason where namespaces or the programs are missing; use
// RIVULO_START_NAT_ROUTER in a test, which skips then, except under CI=true, where it fails.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/nat/NamespaceProcess.h"

namespace Rivulo::Testing {

// One forwarding as "upnpc -l" lists it.
struct UpnpcMapping {
    std::string Protocol;  // "TCP" or "UDP"
    int ExternalPort = 0;
    std::string InternalAddress;
    int InternalPort = 0;
    std::string Description;
};

class MiniupnpdRouter {
public:
    static constexpr const char* kRouterAddress = "10.77.0.1";
    static constexpr const char* kClientAddress = "10.77.0.2";
    static constexpr const char* kExternalAddress = "11.22.33.44";
    static constexpr int kHttpPort = 5000;

    // The router with miniupnpd running and answering, or nothing with the reason in whyNot.
    static std::unique_ptr<MiniupnpdRouter> Start(std::string& whyNot);
    ~MiniupnpdRouter();
    MiniupnpdRouter(const MiniupnpdRouter&) = delete;
    MiniupnpdRouter& operator=(const MiniupnpdRouter&) = delete;

    const std::string& RouterNamespace() const noexcept { return router_; }
    const std::string& ClientNamespace() const noexcept { return client_; }
    const std::filesystem::path& Folder() const noexcept { return dir_.Path(); }

    // argv run inside the client namespace ("ip netns exec <client> argv...").
    std::vector<std::string> ClientCommand(std::vector<std::string> argv) const;
    CommandResult RunInClient(std::vector<std::string> argv) const;

    // "upnpc -l" run in the client namespace (on the description URL, without a search), and the forwardings it lists.
    CommandResult UpnpcList() const;
    std::vector<UpnpcMapping> Mappings() const;

    // What miniupnpd wrote so far.
    std::string DaemonLog() const;
    bool DaemonRunning() const;

    // Whether CI=true is set: then a refused fixture is a failure, not a skip.
    static bool RequiredByCi();

private:
    MiniupnpdRouter();
    bool Build(std::string& whyNot);

    TempDir dir_;
    std::string router_;
    std::string client_;
    bool routerMade_ = false;
    bool clientMade_ = false;
    pid_t daemon_ = -1;
};

// Parses the listing of "upnpc -l".
std::vector<UpnpcMapping> ParseUpnpcList(const std::string& output);

}  // namespace Rivulo::Testing

// Declares `name` as the started router, or skips the test (fails it under CI=true).
#define RIVULO_START_NAT_ROUTER(name)                                                              \
    std::string name##WhyNot;                                                                      \
    auto name = ::Rivulo::Testing::MiniupnpdRouter::Start(name##WhyNot);                          \
    if (!name) {                                                                                   \
        if (::Rivulo::Testing::MiniupnpdRouter::RequiredByCi()) {                                  \
            FAIL() << "the namespace router is required under CI=true: " << name##WhyNot;          \
        }                                                                                          \
        GTEST_SKIP() << "no namespace router: " << name##WhyNot;                                  \
    }
