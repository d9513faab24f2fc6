// Local peer discovery end to end: two engines that know nothing of each other find each other by
// their announcements on 239.192.152.143:6771 and connect. Multicast never leaves a network
// namespace that the test makes: the engines run in a child process that first moves into a
// namespace of its own, with nothing but its loopback, and routes the multicast range there.

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/LocalPeerManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/EventArgs.h"
#include "engine/core/NetworkFlags.h"
#include "engine/core/peers/Peer.h"
#include "platform/net/NetworkState.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

extern char** environ;

namespace Rivulo::Swarm {
namespace {

namespace fs = std::filesystem;
using Zelvano::Client::ClientEngine;
using Zelvano::Client::TorrentManager;

constexpr const char* kChildVariable = "RIVULO_LPD_NAMESPACE_CHILD";
// The child's exit code when it may not make a namespace.
constexpr int kNoNamespace = 77;

// The addresses a torrent learned, in the order it learned them.
class FoundPeers {
public:
    explicit FoundPeers(TorrentManager& manager) : manager_(manager) {
        token_ = manager.PeerFound.Add([this](TorrentManager&, const Zelvano::Client::PeerAddedEventArgs& e) {
            std::lock_guard lock(mutex_);
            uris_.push_back(e.Peer()->ConnectionUri().ToString());
        });
    }
    ~FoundPeers() { manager_.PeerFound.Remove(token_); }

    bool Has(const std::string& uri) const {
        std::lock_guard lock(mutex_);
        return std::find(uris_.begin(), uris_.end(), uri) != uris_.end();
    }

private:
    TorrentManager& manager_;
    uint64_t token_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> uris_;
};

// Binds 0.0.0.0:6771 the way a program that will not share the port does.
bool PortIsFree() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Zelvano::Client::LocalPeerListener::MulticastPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Only the loopback interface exists, as in a namespace just made.
bool OnlyLoopback() {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) {
        return false;
    }
    bool onlyLo = true;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
        onlyLo = onlyLo && std::string(n->if_name) == "lo";
    }
    ::if_freenameindex(names);
    return onlyLo;
}

// Every thread of the process is in this thread's network namespace: none was started before it.
bool AllThreadsHere() {
    const auto ours = fs::read_symlink("/proc/thread-self/ns/net");
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::error_code error;
        const auto theirs = fs::read_symlink(task.path() / "ns" / "net", error);
        if (!error && theirs != ours) {
            return false;
        }
    }
    return true;
}

GeneratedTorrent SmallTorrent(const fs::path& folder) {
    TorrentSpec layout;
    layout.name = "local";
    layout.files = MixedFiles(int64_t{1} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 143;
    return Generate(layout, folder);
}

NodeOptions Discovering(bool on) {
    NodeOptions options = At("127.0.0.1");
    options.localPeerDiscovery = on;
    return options;
}

void Settle() {
    ClientEngine::MainLoop().QueueWait([] {});
}

// The engines' part, run only in the child and only once it stands in a namespace of its own.
TEST(LocalPeerDiscoveryChild, DISABLED_InANamespaceOfItsOwn) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "only run by LocalPeerDiscoverySwarmThreadedTest in a network namespace";
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        std::_Exit(kNoNamespace);
    }
    // Nowhere but in a fresh namespace may anything be announced.
    ASSERT_TRUE(OnlyLoopback()) << "not in a namespace of our own";
    ASSERT_TRUE(AllThreadsHere()) << "a thread started before the namespace";
    ASSERT_EQ(std::system("ip link set lo up multicast on"), 0);
    // With no source named, a datagram to the group would leave from 0.0.0.0 (127.0.0.1 is of host
    // scope only), and the peers would learn no address to dial.
    ASSERT_EQ(std::system("ip route add 224.0.0.0/4 dev lo src 127.0.0.1"), 0);

    // A namespace with nothing but its loopback counts as offline, and an offline engine dials no one.
    Zelvano::Common::Toolbox::SetNetworkStateProvider(std::make_shared<Rivulo::Platform::Net::ManualNetworkState>());

    Rivulo::Testing::TempDir dir("local-peers");
    const auto t = SmallTorrent(dir / "seed");

    // The switch off holds, whatever the engine is told later: no socket, no announcement.
    {
        SwarmNode quiet(t, dir / "seed", Discovering(false));
        quiet.Engine().SetLocalPeerSearchEnabled(true);
        EXPECT_FALSE(quiet.Engine().LocalPeerSearchEnabled());
        quiet.Start();
        ASSERT_TRUE(quiet.WaitComplete(BuildScale::Wait(Seconds(30)))) << quiet.Describe();
        Settle();
        EXPECT_EQ(quiet.Engine().LocalPeerManager().Broadcasts(), 0);
        EXPECT_TRUE(PortIsFree());
    }

    // Both are registered and listening before either starts: each start announces once.
    SwarmNode seeder(t, dir / "seed", Discovering(true));
    SwarmNode leecher(t, dir / "leech", Discovering(true));
    FoundPeers seederFound(seeder.Manager());
    FoundPeers leecherFound(leecher.Manager());
    ASSERT_TRUE(seeder.WaitFor([&] { return seeder.Engine().LocalPeerSearchEnabled(); }, Seconds(10)));
    ASSERT_TRUE(leecher.WaitFor([&] { return leecher.Engine().LocalPeerSearchEnabled(); }, Seconds(10)));
    EXPECT_FALSE(PortIsFree());

    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(30)))) << seeder.Describe();
    Settle();
    EXPECT_EQ(seeder.Engine().LocalPeerManager().Broadcasts(), 1);
    leecher.Start();
    EXPECT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(60)))) << leecher.Describe();

    const auto at = [](const SwarmNode& node) { return "tcp://127.0.0.1:" + std::to_string(node.Port()); };
    EXPECT_TRUE(leecherFound.Has(at(seeder)));
    EXPECT_TRUE(seeder.WaitFor([&] { return seederFound.Has(at(leecher)); }, Seconds(10)));
    // Neither took its own announcement for another peer.
    EXPECT_FALSE(seederFound.Has(at(seeder)));
    EXPECT_FALSE(leecherFound.Has(at(leecher)));
}

TEST(LocalPeerDiscoverySwarmThreadedTest, TwoEnginesFindEachOtherInANetworkNamespace) {
    const bool ci = [] {
        const char* value = std::getenv("CI");
        return value != nullptr && std::string(value) == "true";
    }();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LocalPeerDiscoveryChild.DISABLED_InANamespaceOfItsOwn";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + BuildScale::Wait(Seconds(120));
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the namespace child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the namespace child died, status " << status;
    if (WEXITSTATUS(status) == kNoNamespace) {
        if (ci) {
            FAIL() << "CI runs as root, yet no network namespace could be made";
        }
        GTEST_SKIP() << "no rights to make a network namespace (needs root): local peer discovery not tried";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the namespace child failed (its output is above)";
}

}  // namespace
}  // namespace Rivulo::Swarm
