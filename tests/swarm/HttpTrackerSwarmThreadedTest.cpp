// Two engines on 127.0.0.1 that find each other only through an HTTP tracker on loopback.

#include <gtest/gtest.h>

#include <set>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using json = nlohmann::json;

// Collects the distinct ports from the announce requests the tracker has logged. The set folds
// repeated announces of one node into one entry, and a query without the parameter adds nothing.
std::set<int> AnnouncedPorts(const Testing::ScriptedHttpServer& tracker) {
    std::set<int> ports;
    for (const auto& request : tracker.Requests("/announce")) {
        const std::string query = request["query"];
        const auto at = query.find("&port=");
        if (at != std::string::npos) {
            // The 6 is the length of "&port=", and stoi stops at the first non-digit, so
            // "&port=6881&left=0" gives 6881.
            ports.insert(std::stoi(query.substr(at + 6)));
        }
    }
    return ports;
}

TEST(HttpTrackerSwarmThreadedTest, ALeecherFindsTheSeederThroughTheTracker) {
    Testing::TempDir dir("tracker-swarm");
    Testing::TempDir trackerDir("tracker-swarm-server");
    Testing::ScriptedHttpServer tracker(trackerDir.Path(), json{{"/announce", {{{"swarm", true}}}}});

    TorrentSpec layout;
    layout.name = "tracked";
    layout.files = MixedFiles(int64_t{4} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 46;
    layout.announce = tracker.Url("/announce");
    const auto t = Generate(layout, dir / "seed");

    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    // Both nodes sit on the same address, so the port is what tells their announces apart in the
    // checks below.
    SwarmNode leecher(t, dir / "leech", At("127.0.0.1"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();
    // The seeder's announce is in before the leecher asks.
    ASSERT_TRUE(tracker.WaitForLog(
        [&](const json& e) { return e.value("path", "") == "/announce" && AnnouncedPorts(tracker).count(seeder.Port()); },
        std::chrono::seconds(BuildScale::Wait(Seconds(20)))));
    // Started only now, and without any AddPeer call, so the address of the seeder has to come
    // from the tracker's reply.
    leecher.Start();

    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
    const auto ports = AnnouncedPorts(tracker);
    EXPECT_TRUE(ports.count(seeder.Port())) << "the seeder announced another port than it bound";
    EXPECT_TRUE(ports.count(leecher.Port())) << "the leecher announced another port than it bound";
    // A 0 here would mean that a node announced before it knew its bound port.
    EXPECT_FALSE(ports.count(0));
    EXPECT_NE(seeder.Port(), 0);
}

}  // namespace
}  // namespace Rivulo::Swarm
