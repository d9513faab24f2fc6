// Tiers, the scheme registry and the manager's bookkeeping without an engine.

#include <gtest/gtest.h>

#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/tracker/TrackerManager.h"

using namespace Zelvano::Client::Tracker;
using EngineTest::FakeTrackers;
using Zelvano::RawTrackerTier;
using Zelvano::Common::TorrentEvent;

namespace {

// Checks how a TrackerManager turns raw tiers into trackers and what its announce and scrape
// handles do when no engine is attached. Tiers builds the raw lists that most of the tests hand to
// the manager. The manager then makes its trackers through TrackerFactory, whose scheme rules have
// a test of their own. Requests that reach the fake trackers are looked up in the shared
// FakeTrackers instance by address.
std::vector<RawTrackerTier> Tiers(const std::vector<std::vector<std::string>>& tiers) {
    std::vector<RawTrackerTier> raw;
    for (const auto& tier : tiers) {
        raw.emplace_back(tier);
    }
    return raw;
}

class Trackers : public ::testing::Test {
protected:
    void SetUp() override { FakeTrackers::Instance(); }
    Zelvano::InfoHash hash{Zelvano::InfoHash::Bytes{1, 2, 3}};
};

}  // namespace

TEST_F(Trackers, SchemesAreReadFromAbsoluteAddressesOnly) {
    struct Case {
        const char* uri;
        std::optional<std::string> scheme;
    };
    const Case cases[] = {
        {"http://tracker.test/announce", "http"},
        {"UDP://tracker.test:80", "udp"},
        {"fake://x", "fake"},
        {"tracker.test/announce", std::nullopt},
        {"://tracker.test", std::nullopt},
        {"http:///announce", std::nullopt},
        {"1http://x", std::nullopt},
        {"http://has space", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrackerFactory::SchemeOf(c.uri), c.scheme) << c.uri;
    }
    // An unknown scheme gives null and does not throw, unlike the empty address below.
    EXPECT_EQ(TrackerFactory::Create("nosuch://x/announce"), nullptr);
    EXPECT_NE(TrackerFactory::Create("FAKE://x/announce"), nullptr);
    EXPECT_THROW(TrackerFactory::Create(""), Zelvano::ArgumentNullException);
    EXPECT_THROW(TrackerFactory::Register("fake", [](const std::string& u) { return TrackerFactory::Create(u); }),
                 Zelvano::ArgumentException);
    EXPECT_THROW(TrackerFactory::Register("", [](const std::string&) { return nullptr; }), Zelvano::ArgumentException);
    EXPECT_THROW(TrackerFactory::Register("other", nullptr), Zelvano::ArgumentNullException);
}

TEST_F(Trackers, UnusableAddressesAndEmptyTiersDisappear) {
    // Of four raw tiers two remain: the second loses its one address, the third was empty, so the
    // fourth moves up to index 1.
    TrackerManager manager({}, hash,
                           Tiers({{"fake://a/1", "not a uri"}, {"nosuch://b/1"}, {}, {"fake://c/1", "fake://c/2"}}));
    ASSERT_EQ(manager.TrackerTiers().size(), 2u);
    EXPECT_EQ(manager.TrackerTiers()[0]->Trackers().size(), 1u);
    EXPECT_EQ(manager.TrackerTiers()[0]->Trackers()[0]->Uri(), "fake://a/1");
    EXPECT_EQ(manager.TrackerTiers()[1]->Trackers().size(), 2u);
    EXPECT_EQ(manager.CurrentTracker(), manager.TrackerTiers()[0]->Trackers()[0]);
}

TEST_F(Trackers, NothingToAnnounceIsSignalledAtOnce) {
    TrackerManager manager({}, hash, Tiers({{"nosuch://x/announce"}}));
    EXPECT_EQ(manager.CurrentTracker(), nullptr);
    const auto group = manager.Announce(TorrentEvent::Started);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Count(), 0u);
    // A wait of zero passes only if the group is already set, so a caller waiting on an empty
    // announce is not held up.
    EXPECT_TRUE(group->WaitFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(manager.Scrape()->WaitFor(std::chrono::milliseconds(0)));
    EXPECT_FALSE(manager.LastUpdated().has_value());
}

TEST_F(Trackers, WithoutAnEngineNothingIsSentAndTheHandlesAreSet) {
    TrackerManager manager({}, hash, Tiers({{"fake://solo.test/a"}}));
    const auto group = manager.Announce(TorrentEvent::Started);
    EXPECT_EQ(group->Count(), 1u);
    EXPECT_TRUE(group->WaitFor(std::chrono::milliseconds(0)));
    // The attempt is recorded even though no request went out; UpdateSucceeded is what tells the
    // two apart.
    EXPECT_TRUE(manager.LastUpdated().has_value());
    EXPECT_FALSE(manager.UpdateSucceeded());
    EXPECT_TRUE(FakeTrackers::Instance().Find("fake://solo.test/a")->Requests().empty());
}

TEST_F(Trackers, ShuffleKeepsEveryAddressOfTheTier) {
    RawTrackerTier tier(std::vector<std::string>{"fake://s/1", "fake://s/2", "fake://s/3", "fake://s/4"});
    // The braces copy the tier into a vector, yet the loop at the end compares the manager's order
    // with this variable, so the test counts on copies of a raw tier sharing one list.
    TrackerManager manager({}, hash, {tier});
    auto urls = tier.ToVector();
    // The shuffled order is random, so the addresses are sorted before the comparison.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"fake://s/1", "fake://s/2", "fake://s/3", "fake://s/4"}));
    // The tier of trackers follows the shuffled list.
    ASSERT_EQ(manager.TrackerTiers()[0]->Trackers().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(manager.TrackerTiers()[0]->Trackers()[i]->Uri(), tier[i]);
    }
}
