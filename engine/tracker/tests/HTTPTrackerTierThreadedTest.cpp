// Real HTTP trackers inside a torrent's tier: the one that answers moves to the front.

#include <gtest/gtest.h>

#include "engine/client/tests/EngineTestSupport.h"
#include "engine/tracker/HTTPTracker.h"
#include "engine/tracker/TrackerManager.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

using namespace EngineTest;
using json = nlohmann::json;

// Puts a torrent with one tier of three HTTP trackers on a real engine and checks how the tier is
// rearranged when two fail and the last one answers. The server starts with an empty script, and
// the replies are assigned after the shuffled order has been read, so the failures fall on the
// first two places whatever the shuffle did. Start then sets off the announces, and the tier is
// read again on the loop to compare it with the earlier order.
TEST(HttpTrackerTier, TheAnsweringTrackerBecomesFirstOfItsTier) {
    Rivulo::Testing::TempDir dir;
    Rivulo::Testing::TempDir serverDir;
    // Nothing answers until the test knows the order the shuffle left.
    Rivulo::Testing::ScriptedHttpServer server(serverDir.Path(), json::object());
    auto engine = MakeEngine();
    TorrentLayout layout;
    layout.seed = 46;
    layout.files = {{"tier.bin", 3 * 16384}};
    layout.tiers = {{server.Url("/t1"), server.Url("/t2"), server.Url("/t3")}};
    const auto t = MakeTorrent(layout);
    WriteFiles(dir.Path(), t);
    auto manager = MakeManager(t, dir.Path());
    engine->Register(manager);

    auto& trackers = manager->TrackerManager();
    // The lambda returns by value, so this is a copy that keeps the old order once the tier itself
    // changes.
    const auto order = OnLoop([&] { return trackers.TrackerTiers()[0]->Trackers(); });
    ASSERT_EQ(order.size(), 3u);
    for (const auto& tracker : order) {
        ASSERT_TRUE(std::dynamic_pointer_cast<Zelvano::Client::Tracker::HTTPTracker>(tracker));
    }
    const auto path = [&](const auto& tracker) { return tracker->Uri().substr(tracker->Uri().rfind('/')); };
    json script = json::object();
    script[path(order[0])] = {{{"status", 503}}};
    script[path(order[1])] = {{{"status", 404}}};
    script[path(order[2])] = {{{"body", {{"interval", 1800}}}}};
    server.SetScript(script);

    manager->Start(false);
    using Zelvano::Common::TrackerState;
    ASSERT_TRUE(Eventually([&] {
        return order[0]->Status() == TrackerState::Offline && order[1]->Status() == TrackerState::Offline &&
               OnLoop([&] { return trackers.CurrentTracker() == order[2]; });
    }));
    OnLoop([&] {
        const auto& now = trackers.TrackerTiers()[0]->Trackers();
        EXPECT_EQ(now[0], order[2]);
        // The answering tracker and the first one trade places: 0, 1, 2 becomes 2, 1, 0, where a
        // rotation would give 2, 0, 1.
        EXPECT_EQ(now[1], order[1]);
        EXPECT_EQ(now[2], order[0]);
    });
    EXPECT_EQ(order[0]->FailureMessage(), "HTTP response code = ServiceUnavailable");
    EXPECT_EQ(order[1]->FailureMessage(), "HTTP response code = NotFound");
    EXPECT_EQ(order[2]->Status(), TrackerState::Ok);
    EngineTest::TearDown(engine);
}
