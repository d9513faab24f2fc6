// Our own HTTP tracker client against the tracker server on 127.0.0.1.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

#include "engine/core/peers/Peer.h"
#include "engine/tracker/HTTPTracker.h"
#include "engine/tracker/server/Tracker.h"
#include "engine/tracker/server/listeners/HttpTrackerListener.h"

using namespace std::chrono_literals;
namespace Client = Zelvano::Client::Tracker;
namespace Server = Zelvano::Tracker;
using Zelvano::Common::TorrentEvent;

namespace {

// Client and server side must name the same torrent, so both take this fixed hash.
Zelvano::InfoHash Hash() {
    Zelvano::InfoHash::Bytes bytes{};
    bytes.fill(0x42);
    return Zelvano::InfoHash(bytes);
}

struct Outcome {
    bool successful = false;
    std::vector<std::string> peers;
};

// One announce or scrape of the client, run to its completion.
class Driver {
public:
    // Both completion handlers capture this and feed Deliver, so one driver turns the client's
    // events into a result that the test can wait for.
    explicit Driver(std::shared_ptr<Client::HTTPTracker> tracker) : tracker_(std::move(tracker)) {
        announce_ = tracker_->AnnounceComplete.Add([this](Client::Tracker&, const Client::AnnounceResponseEventArgs& e) {
            Outcome outcome{e.Successful(), {}};
            for (const auto& peer : e.Peers()) {
                outcome.peers.push_back(peer->ToString());
            }
            Deliver(outcome);
        });
        scrape_ = tracker_->ScrapeComplete.Add(
            [this](Client::Tracker&, const Client::ScrapeResponseEventArgs& e) { Deliver(Outcome{e.Successful(), {}}); });
    }
    // The tracker is shared and can outlive the driver, so the handlers that point at this driver
    // are taken off first.
    ~Driver() {
        tracker_->AnnounceComplete.Remove(announce_);
        tracker_->ScrapeComplete.Remove(scrape_);
    }

    Outcome Announce(TorrentEvent event, int port, int64_t left) {
        // Arming comes before the request is sent; a completion that arrived with nothing armed
        // would be dropped by Deliver, and the wait would then run into its time limit.
        auto future = Arm();
        Client::AnnounceParameters p(0, 0, left, event, Hash(), false, "-RV0001-abcdefghijkl", std::nullopt, port);
        tracker_->Announce(p, Id(event));
        return Wait(future);
    }
    Outcome Scrape() {
        auto future = Arm();
        tracker_->Scrape(Client::ScrapeParameters{Hash()}, Id(TorrentEvent::None));
        return Wait(future);
    }

private:
    // A promise can be fulfilled only once, so each request gets a new one. The lock keeps a late
    // completion from seeing the promise half replaced.
    std::future<Outcome> Arm() {
        std::lock_guard lock(mutex_);
        pending_ = std::promise<Outcome>();
        armed_ = true;
        return pending_.get_future();
    }
    std::shared_ptr<Client::TrackerConnectionID> Id(TorrentEvent event) {
        return std::make_shared<Client::TrackerConnectionID>(tracker_, event,
                                                             std::make_shared<Zelvano::Common::ManualResetEvent>(false));
    }
    // A completion that never comes is recorded as a test failure, and the empty Outcome has
    // successful false, so the caller's own assertion fails too instead of the test hanging.
    static Outcome Wait(std::future<Outcome>& future) {
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {};
        }
        return future.get();
    }
    // The first completion after Arm clears armed_ and takes the promise; a second one finds
    // nothing armed and is ignored. The value is set after the lock is released, so the woken test
    // thread can arm again without waiting for it.
    void Deliver(const Outcome& outcome) {
        std::optional<std::promise<Outcome>> ready;
        {
            std::lock_guard lock(mutex_);
            if (armed_) {
                armed_ = false;
                ready.emplace(std::move(pending_));
            }
        }
        if (ready) {
            ready->set_value(outcome);
        }
    }

    std::shared_ptr<Client::HTTPTracker> tracker_;
    uint64_t announce_ = 0, scrape_ = 0;
    std::mutex mutex_;
    std::promise<Outcome> pending_;
    bool armed_ = false;
};

}  // namespace

TEST(HTTPTrackerAgainstServer, AnnounceScrapeAndStop) {
    Rivulo::Platform::ManualClock clock;
    Zelvano::Client::MainLoop loop{clock};
    Server::Tracker server(loop, clock);
    // Port 0 lets the system pick a free port, so the real one can be read only after Start.
    Server::Listeners::HttpTrackerListener listener("127.0.0.1", 0);
    server.RegisterListener(listener);
    server.Add(std::make_shared<Server::InfoHashTrackable>("file", Hash()));
    std::mutex mutex;
    std::vector<std::optional<std::string>> trackerIds;
    // The handler runs while the listener is answering a request, not in the test body, hence the
    // mutex around the vector.
    listener.AnnounceReceived.Add([&](Server::Listeners::ListenerBase&, const Server::AnnounceParameters& e) {
        std::lock_guard lock(mutex);
        trackerIds.push_back(e.TrackerId());
    });
    listener.Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.Port());

    auto seeder = std::make_shared<Client::HTTPTracker>(base + "/announce");
    auto leecher = std::make_shared<Client::HTTPTracker>(base + "/announce");
    Driver seed(seeder);
    Driver leech(leecher);

    // With left 0 this peer counts as complete; the leecher, with 100 left, counts as incomplete.
    ASSERT_TRUE(seed.Announce(TorrentEvent::Started, 7000, 0).successful);
    const auto first = leech.Announce(TorrentEvent::Started, 7001, 100);
    ASSERT_TRUE(first.successful);
    std::vector<std::string> peers = first.peers;
    // The server hands out peers in random order, so they are sorted before the comparison. The
    // announcing peer is itself in the list.
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(peers, (std::vector<std::string>{"tcp://127.0.0.1:7000", "tcp://127.0.0.1:7001"}));
    // These are the tracker's defaults in seconds: 45 minutes is 2700 and 10 minutes is 600.
    EXPECT_EQ(leecher->UpdateInterval(), 2700s);
    EXPECT_EQ(leecher->MinUpdateInterval(), 600s);
    EXPECT_EQ(leecher->TrackerId(), "vazaraviraz-tracker");
    EXPECT_EQ(leecher->Complete(), 1);
    EXPECT_EQ(leecher->Incomplete(), 1);

    // The next announce sends the tracker id back.
    ASSERT_TRUE(leech.Announce(TorrentEvent::None, 7001, 50).successful);
    {
        std::lock_guard lock(mutex);
        // Index 0 is the seeder's announce, 1 the leecher's first, sent before it knew an id, and
        // 2 the leecher's second.
        ASSERT_EQ(trackerIds.size(), 3u);
        EXPECT_EQ(trackerIds[1], std::nullopt);
        EXPECT_EQ(trackerIds[2], "vazaraviraz-tracker");
    }

    ASSERT_TRUE(leech.Scrape().successful);
    EXPECT_EQ(leecher->Complete(), 1);
    EXPECT_EQ(leecher->Incomplete(), 1);
    // A seeder that starts with nothing left does not add to the downloaded count.
    EXPECT_EQ(leecher->Downloaded(), 0);

    ASSERT_TRUE(seed.Announce(TorrentEvent::Stopped, 7000, 0).successful);
    // Torrents are keyed by info hash, so a newly made trackable with the same hash finds the
    // registered one.
    const auto manager = server.GetManager(Server::InfoHashTrackable("file", Hash()));
    EXPECT_EQ(manager->Count(), 1u);
    const auto after = leech.Announce(TorrentEvent::None, 7001, 50);
    // Stopped removed the seeder, which leaves the leecher with only its own address.
    EXPECT_EQ(after.peers, (std::vector<std::string>{"tcp://127.0.0.1:7001"}));
    ASSERT_TRUE(leech.Scrape().successful);
    EXPECT_EQ(leecher->Complete(), 0);
    EXPECT_EQ(leecher->Incomplete(), 1);
    listener.Stop();
}
