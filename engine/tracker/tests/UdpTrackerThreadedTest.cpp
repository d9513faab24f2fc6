// The UDP tracker against a scripted tracker on 127.0.0.1, with retransmissions and connection-id
// ages on a loop driven by a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/MainLoop.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/tracker/TrackerTier.h"
#include "engine/tracker/UdpTracker.h"
#include "platform/net/HostResolver.h"
#include "tests/support/FakeUdpTracker.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client::Tracker;
using Rivulo::Testing::FakeUdpTracker;
using Zelvano::Common::TorrentEvent;
using Zelvano::Common::TrackerState;

namespace {

using PeerAddress = FakeUdpTracker::PeerAddress;

// Drives a real UdpTracker over the loopback socket against a fake tracker whose replies each test
// can script. Announce and Scrape return before the answer is in; the outcome arrives through the
// tracker's events, which Completions stores in order of arrival for the test thread to wait on.
// Time for resends and connection ids comes from the fixture's manual clock, shared by the loop,
// the tracker and the fake. A timing test therefore first waits until a datagram has arrived and
// then advances the clock. The fake's log of received datagrams shows what was really sent.
struct Completion {
    bool announce = true;
    bool successful = false;
    // Peers are kept as address strings, so the tests can compare them with plain literals.
    std::vector<std::string> peers;
    // The same pointer that was passed to Announce or Scrape, which lets a test match a completion
    // to its request.
    std::shared_ptr<TrackerConnectionID> id;
};

// Collects a tracker's completions.
class Completions {
public:
    explicit Completions(Tracker& tracker) : tracker_(tracker) {
        // The handler captures this, so it has to be removed before the object goes; the
        // destructor does that. The tracker is held by reference and must outlive this object.
        announceToken_ = tracker.AnnounceComplete.Add([this](Tracker&, const AnnounceResponseEventArgs& e) {
            Completion c{true, e.Successful(), {}, e.Id()};
            for (const auto& peer : e.Peers()) {
                c.peers.push_back(peer->ToString());
            }
            Push(std::move(c));
        });
        scrapeToken_ = tracker.ScrapeComplete.Add([this](Tracker&, const ScrapeResponseEventArgs& e) {
            Push(Completion{false, e.Successful(), {}, e.Id()});
        });
    }
    ~Completions() {
        tracker_.AnnounceComplete.Remove(announceToken_);
        tracker_.ScrapeComplete.Remove(scrapeToken_);
    }

    // The n-th completion (0-based), waiting for it.
    Completion Wait(size_t index) {
        std::unique_lock lock(mutex_);
        // The limit of 10 s is real time, not the manual clock. On a timeout the test is marked as
        // failed and a default Completion, with successful false, goes back to the caller.
        if (!changed_.wait_for(lock, 10s, [&] { return done_.size() > index; })) {
            ADD_FAILURE() << "no completion #" << index;
            return {};
        }
        // Returned as a copy, since a later Push may move the vector's elements.
        return done_[index];
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return done_.size();
    }

private:
    void Push(Completion c) {
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(c));
        // Notified with the lock held, so a waiting test cannot go on and destroy this object
        // before the call has returned.
        changed_.notify_all();
    }

    Tracker& tracker_;
    uint64_t announceToken_ = 0;
    uint64_t scrapeToken_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion> done_;
};

AnnounceParameters Parameters(TorrentEvent event, int32_t port = 6881) {
    Zelvano::InfoHash::Bytes hash{};
    // One byte that isn't zero, so the hash differs from a default one.
    hash[0] = 0xAB;
    return AnnounceParameters(100, 200, 300, event, Zelvano::InfoHash(hash), false, "-ZV0100-000000000001",
                              std::nullopt, port);
}

std::shared_ptr<TrackerConnectionID> Id(const std::shared_ptr<Tracker>& tracker, TorrentEvent event = TorrentEvent::None) {
    // The event starts unset and a new id is made for each call, so ids can be told apart by
    // pointer.
    return std::make_shared<TrackerConnectionID>(tracker, event, std::make_shared<Zelvano::Common::ManualResetEvent>(false));
}

class UdpTrackerTest : public ::testing::Test {
protected:
    std::shared_ptr<UdpTracker> Make(const std::string& uri) {
        return std::make_shared<UdpTracker>(uri, loop, clock);
    }
    std::shared_ptr<UdpTracker> Make() { return Make(fake.AnnounceUrl()); }

    Completion AnnounceAndWait(const std::shared_ptr<UdpTracker>& tracker, Completions& completions,
                               TorrentEvent event = TorrentEvent::None) {
        // Taken before the announce, so it is the index of this request's completion, provided no
        // earlier request is still open.
        const size_t index = completions.Count();
        tracker->Announce(Parameters(event), Id(tracker, event));
        return completions.Wait(index);
    }

    // Moves the clock on once the loop has run everything queued so far.
    void Advance(std::chrono::seconds by) {
        // A send still waiting in the queue would otherwise start its 15 s from the later time,
        // and the resend the test expects would not come.
        loop.Drain();
        clock.Advance(by);
    }

    // Declared first because the loop and the fake are constructed with it, and so destroyed after
    // both.
    Rivulo::Platform::ManualClock clock;
    Zelvano::Client::MainLoop loop{clock};
    FakeUdpTracker fake{clock};
};

}  // namespace

TEST_F(UdpTrackerTest, TheFactoryMakesUdpTrackersAndAnAddressWithoutPortUsesPort80) {
    auto made = TrackerFactory::Create("udp://127.0.0.1/announce");
    auto* udp = dynamic_cast<UdpTracker*>(made.get());
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->Port(), 80);
    EXPECT_EQ(udp->Host(), "127.0.0.1");
    EXPECT_TRUE(udp->CanAnnounce());
    EXPECT_TRUE(udp->CanScrape());
    EXPECT_EQ(udp->Status(), TrackerState::Unknown);
    // The number is the connection id, still 0 before the first connect.
    EXPECT_EQ(udp->ToString(), "udptracker:0");
    // The brackets of an IPv6 address belong to the URI, not to the host.
    EXPECT_EQ(Make("udp://[::1]:6969/announce")->Host(), "::1");
    EXPECT_EQ(Make("udp://127.0.0.1:6969")->Port(), 6969);
    // Without a host the factory gives null, as it does for a scheme it doesn't know.
    EXPECT_EQ(TrackerFactory::Create("udp://"), nullptr);
    auto tracker = Make();
    // A missing id is thrown back at the caller, not reported through AnnounceComplete.
    EXPECT_THROW(tracker->Announce(Parameters(TorrentEvent::None), nullptr), Zelvano::ArgumentNullException);
}

TEST_F(UdpTrackerTest, ConnectsFirstAnnouncesWithItsIdAndTakesTheAnswer) {
    fake.SetPeers({{"10.1.2.3", 6881}, {"10.1.2.4", 51413}});
    fake.SetInterval(600);
    auto tracker = Make();
    Completions completions(*tracker);
    auto id = Id(tracker, TorrentEvent::Started);
    tracker->Announce(Parameters(TorrentEvent::Started), id);
    EXPECT_EQ(tracker->Status(), TrackerState::Updating);
    const auto done = completions.Wait(0);
    EXPECT_TRUE(done.successful);
    EXPECT_EQ(done.id, id);
    EXPECT_EQ(done.peers, (std::vector<std::string>{"tcp://10.1.2.3:6881", "tcp://10.1.2.4:51413"}));
    EXPECT_EQ(tracker->Status(), TrackerState::Ok);
    EXPECT_EQ(tracker->UpdateInterval(), 10min);
    EXPECT_EQ(tracker->MinUpdateInterval(), 3min) << "a UDP answer names no minimum";
    // The counts are kept as an HTTP answer's are.
    EXPECT_EQ(tracker->Complete(), 2);
    EXPECT_EQ(tracker->Incomplete(), 1);

    const auto received = fake.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].IsConnect());
    ASSERT_TRUE(received[1].IsAnnounce());
    EXPECT_EQ(received[1].bytes.size(), 98u);
    // 2 is the wire code for Started.
    EXPECT_EQ(received[1].Event(), 2);
    EXPECT_EQ(received[1].AnnouncedPort(), 6881);
    // Once connected, the text shows the id that the announce carried.
    EXPECT_EQ(tracker->ToString(), "udptracker:" + std::to_string(received[1].ConnectionId()));
    EXPECT_NE(received[1].ConnectionId(), 0);
}

TEST_F(UdpTrackerTest, TheAnswersIntervalIsTheRegularOneAndIsKeptWithinAMinuteAndADay) {
    struct Case {
        int32_t interval;
        std::chrono::seconds expected;
    };
    // 5 s is raised to 60 s, and so is -1, which must not be taken for a huge unsigned number; ten
    // days, 864000 s, are cut to 24 h. The minimum stays at 3 min even when the regular interval
    // is shorter.
    for (const auto& c : {Case{600, 10min}, Case{5, 60s}, Case{-1, 60s}, Case{10 * 86400, 24h}}) {
        fake.SetInterval(c.interval);
        auto tracker = Make();
        Completions completions(*tracker);
        ASSERT_TRUE(AnnounceAndWait(tracker, completions).successful);
        EXPECT_EQ(tracker->UpdateInterval(), c.expected) << c.interval;
        EXPECT_EQ(tracker->MinUpdateInterval(), 3min) << c.interval;
    }
}

TEST_F(UdpTrackerTest, TheConnectionIdIsUsedFor60SecondsAfterItsAnswer) {
    // The fake honours an id for far longer than the client, so a new connect in this test can
    // come only from the client's own limit.
    fake.SetConnectionIdLifetime(10min);
    auto tracker = Make();
    Completions completions(*tracker);
    ASSERT_TRUE(AnnounceAndWait(tracker, completions, TorrentEvent::Started).successful);
    ASSERT_EQ(fake.ReceivedCount(), 2u);

    Advance(59s);
    ASSERT_TRUE(AnnounceAndWait(tracker, completions, TorrentEvent::Completed).successful);
    auto received = fake.Received();
    ASSERT_EQ(received.size(), 3u) << "no connect at 59 s";
    EXPECT_TRUE(received[2].IsAnnounce());
    EXPECT_EQ(received[2].Event(), 1);
    EXPECT_EQ(received[2].ConnectionId(), received[1].ConnectionId());

    // 59 + 2 = 61 s after the connect answer. The announce at 59 s got an answer too, yet it does
    // not extend the life of the id.
    Advance(2s);
    ASSERT_TRUE(AnnounceAndWait(tracker, completions, TorrentEvent::Stopped).successful);
    received = fake.Received();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_TRUE(received[3].IsConnect()) << "61 s after the connect answer";
    EXPECT_TRUE(received[4].IsAnnounce());
    EXPECT_EQ(received[4].Event(), 3);
    EXPECT_NE(received[4].ConnectionId(), received[1].ConnectionId());
}

TEST_F(UdpTrackerTest, ASilentTrackerGetsFiveSendsFifteenSecondsApartAndFailsAt75Seconds) {
    fake.SetSilent(true);
    auto tracker = Make();
    Completions completions(*tracker);
    tracker->Announce(Parameters(TorrentEvent::Started), Id(tracker));
    // The first send must have happened before the clock moves, as the later times are counted
    // from it.
    ASSERT_TRUE(fake.WaitForDatagrams(1));
    // Sends 2 to 5 fall at 15, 30, 45 and 60 s.
    for (size_t sent = 2; sent <= 5; ++sent) {
        Advance(15s);
        ASSERT_TRUE(fake.WaitForDatagrams(sent)) << "send #" << sent;
    }
    // At 60 s the last send is out but still has its 15 s to be answered, so the failure comes at
    // 75 s.
    EXPECT_EQ(completions.Count(), 0u);
    Advance(15s);
    const auto done = completions.Wait(0);
    EXPECT_FALSE(done.successful);
    EXPECT_TRUE(done.peers.empty());
    EXPECT_EQ(tracker->FailureMessage(), "Tracker did not respond to the connect requests");
    EXPECT_EQ(tracker->Status(), TrackerState::Offline);

    const auto received = fake.Received();
    ASSERT_EQ(received.size(), 5u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_TRUE(received[i].IsConnect());
        // Equal bytes mean an equal transaction id, so an answer to any of the sends would fit the
        // request.
        EXPECT_EQ(received[i].bytes, received[0].bytes) << "the same bytes every time";
        // The fake stamps arrivals with the manual clock, which is why the times can be compared
        // exactly.
        EXPECT_EQ(received[i].at - received[0].at, 15s * static_cast<int>(i));
    }
}

TEST_F(UdpTrackerTest, LostDatagramsAreMadeGoodByTheResend) {
    // The fake still counts what it drops: two lost connects, the third that is answered at 30 s
    // and the announce give the 4 below.
    fake.DropFirst(2);
    auto tracker = Make();
    Completions completions(*tracker);
    tracker->Announce(Parameters(TorrentEvent::Started), Id(tracker));
    ASSERT_TRUE(fake.WaitForDatagrams(1));
    Advance(15s);
    ASSERT_TRUE(fake.WaitForDatagrams(2));
    Advance(15s);
    EXPECT_TRUE(completions.Wait(0).successful);
    EXPECT_EQ(fake.ReceivedCount(), 4u) << "three connects, then the announce";
}

TEST_F(UdpTrackerTest, AnErrorAnswerFailsAndTheNextAnnounceConnectsFirst) {
    // Half of the client's 60 s, so that between 30 and 60 s the client still uses an id the
    // tracker no longer accepts.
    fake.SetConnectionIdLifetime(30s);
    auto tracker = Make();
    Completions completions(*tracker);
    ASSERT_TRUE(AnnounceAndWait(tracker, completions).successful);

    // The tracker forgot the id sooner than the client would.
    Advance(40s);
    auto failed = AnnounceAndWait(tracker, completions);
    EXPECT_FALSE(failed.successful);
    EXPECT_EQ(tracker->FailureMessage(), "Connection ID expired");
    EXPECT_EQ(tracker->Status(), TrackerState::Offline);
    // Connect, announce and the refused announce: the client reports the error and does not retry
    // by itself.
    EXPECT_EQ(fake.ReceivedCount(), 3u);

    // By its own count the client could use the id for another 20 s, but the error made it drop
    // the id, so a connect goes first.
    auto again = AnnounceAndWait(tracker, completions);
    EXPECT_TRUE(again.successful);
    EXPECT_EQ(tracker->Status(), TrackerState::Ok);
    const auto received = fake.Received();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_TRUE(received[3].IsConnect());
    EXPECT_TRUE(received[4].IsAnnounce());
}

TEST_F(UdpTrackerTest, AnErrorAnswerToTheConnectFailsWithTheTrackersText) {
    fake.SetScript([](const FakeUdpTracker::Datagram& request, FakeUdpTracker&) {
        // The answer carries the request's transaction id; with another one it would be dropped
        // and the announce would run into its timeout.
        return std::vector<FakeUdpTracker::Reply>{{FakeUdpTracker::ErrorAnswer(request.TransactionId(), "go away")}};
    });
    auto tracker = Make();
    Completions completions(*tracker);
    EXPECT_FALSE(AnnounceAndWait(tracker, completions).successful);
    EXPECT_EQ(tracker->FailureMessage(), "go away");
    EXPECT_EQ(tracker->Status(), TrackerState::Offline);
}

TEST_F(UdpTrackerTest, ForgedAndBrokenDatagramsAreDroppedAndTheRealAnswerIsTaken) {
    fake.SetScript([](const FakeUdpTracker::Datagram& request, FakeUdpTracker& self) {
        // The regular answer is built first but sent last, so the client has to get past all the
        // false ones before it.
        auto replies = self.Answer(request);
        // Connects get the normal answer, since the test is about the announce that follows.
        if (!request.IsAnnounce()) {
            return replies;
        }
        const int32_t tid = request.TransactionId();
        const std::vector<PeerAddress> forged = {{"10.66.66.66", 666}};
        std::vector<FakeUdpTracker::Reply> out = {
            {FakeUdpTracker::AnnounceAnswer(tid, 60, 0, 0, forged), true},          // right id, other port
            {FakeUdpTracker::AnnounceAnswer(tid + 1, 60, 0, 0, forged)},            // wrong id
            {FakeUdpTracker::ErrorAnswer(tid + 1, "not for you")},                  // wrong id
            {{0, 0, 0, 1, 0, 0}},                                                   // under 8 bytes
            {{0, 0, 0, 7, static_cast<uint8_t>(tid >> 24), static_cast<uint8_t>(tid >> 16),
              static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid)}},          // unknown action
        };
        out.insert(out.end(), replies.begin(), replies.end());
        return out;
    });
    fake.SetPeers({{"10.0.0.9", 7000}});
    auto tracker = Make();
    Completions completions(*tracker);
    const auto done = AnnounceAndWait(tracker, completions);
    EXPECT_TRUE(done.successful);
    EXPECT_EQ(done.peers, std::vector<std::string>{"tcp://10.0.0.9:7000"});
    EXPECT_EQ(tracker->Status(), TrackerState::Ok);
    // An empty text shows that the error answer with the wrong id left no trace either.
    EXPECT_EQ(tracker->FailureMessage(), "");
}

TEST_F(UdpTrackerTest, AnswersTooShortForTheirKindFailAsInvalidResponse) {
    struct Case {
        const char* name;
        bool cutConnect;  // else the announce answer is cut
        size_t length;
        bool successful;
        const char* failure;
        size_t peers;
    };
    // The first case has its action and transaction id but no connection id, so it belongs to the
    // request and fails it instead of being dropped. 19 bytes are one short of the announce
    // header.
    const Case cases[] = {
        {"connect answer of 12 bytes", true, 12, false, "bad transaction id", 0},
        {"announce answer of 19 bytes", false, 19, false, "invalid announce response", 0},
        {"announce answer of 33 bytes", false, 33, true, "", 2},
    };
    // Three peers make a full answer of 20 + 18 = 38 bytes; cut to 33 it keeps two whole entries
    // and one odd byte, which still counts as a success.
    fake.SetPeers({{"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.3", 3}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetScript([&c](const FakeUdpTracker::Datagram& request, FakeUdpTracker& self) {
            auto replies = self.Answer(request);
            // One comparison serves both settings: with cutConnect true it matches the connect,
            // with false the announce.
            if (!replies.empty() && (request.IsConnect() == c.cutConnect)) {
                replies[0].bytes.resize(c.length);
            }
            return replies;
        });
        auto tracker = Make();
        Completions completions(*tracker);
        const auto done = AnnounceAndWait(tracker, completions);
        EXPECT_EQ(done.successful, c.successful);
        EXPECT_EQ(done.peers.size(), c.peers);
        EXPECT_EQ(tracker->FailureMessage(), c.failure);
        // A malformed answer gives InvalidResponse, whereas silence or an error text gives
        // Offline.
        EXPECT_EQ(tracker->Status(), c.successful ? TrackerState::Ok : TrackerState::InvalidResponse);
    }
}

TEST_F(UdpTrackerTest, ATimedOutAnnounceLeavesNothingBehindAndTheNextGetsItsOwnAnswer) {
    fake.SetPeers({{"10.0.0.1", 1000}});
    int announces = 0;
    std::vector<FakeUdpTracker::Datagram> held;
    // The script does not run on the test's thread, so the held requests are guarded, here and in
    // the last check.
    std::mutex heldMutex;
    fake.SetScript([&](const FakeUdpTracker::Datagram& request, FakeUdpTracker& self) {
        std::lock_guard lock(heldMutex);
        if (!request.IsAnnounce()) {
            return self.Answer(request);
        }
        // The first announce is sent five times, so datagrams 1 to 5 belong to it and the sixth is
        // the second announce.
        if (++announces <= 5) {
            held.push_back(request);  // the first announce is never answered in time
            return std::vector<FakeUdpTracker::Reply>{};
        }
        // The late answer to the first announce, with other peers, then the answer to this one.
        auto late = FakeUdpTracker::AnnounceAnswer(held.front().TransactionId(), 60, 0, 0, {{"10.9.9.9", 9}});
        auto replies = self.Answer(request);
        // Placed in front, so the client sees the outdated answer before the right one.
        replies.insert(replies.begin(), FakeUdpTracker::Reply{late});
        return replies;
    });
    auto tracker = Make();
    Completions completions(*tracker);
    tracker->Announce(Parameters(TorrentEvent::None), Id(tracker));
    // The connect and the first send of the announce; the loop then waits for the four resends,
    // which bring the total to six.
    ASSERT_TRUE(fake.WaitForDatagrams(2));
    for (size_t sent = 3; sent <= 6; ++sent) {
        Advance(15s);
        ASSERT_TRUE(fake.WaitForDatagrams(sent));
    }
    // Ends the wait after the fifth send, 75 s after the first, and the announce fails.
    Advance(15s);
    EXPECT_FALSE(completions.Wait(0).successful);

    const auto next = AnnounceAndWait(tracker, completions);
    EXPECT_TRUE(next.successful);
    EXPECT_EQ(next.peers, std::vector<std::string>{"tcp://10.0.0.1:1000"});
    const auto received = fake.Received();
    // A lower bound, because the connection id is now older than 60 s and a new connect joins the
    // connect, the five sends and the second announce.
    ASSERT_GE(received.size(), 7u);
    EXPECT_TRUE(received.back().IsAnnounce());
    std::lock_guard lock(heldMutex);
    // The new transaction id is what lets the client tell the late answer from its own.
    EXPECT_NE(received.back().TransactionId(), held.front().TransactionId());
}

TEST_F(UdpTrackerTest, RequestsRunOneAtATimeInCallOrder) {
    auto tracker = Make();
    Completions completions(*tracker);
    auto first = Id(tracker, TorrentEvent::Started);
    auto second = Id(tracker, TorrentEvent::None);
    auto third = Id(tracker, TorrentEvent::Stopped);
    // Three calls without a wait in between: they queue up in the tracker, and each goes out after
    // the one before it has completed.
    tracker->Announce(Parameters(TorrentEvent::Started), first);
    tracker->Scrape(ScrapeParameters{Parameters(TorrentEvent::None).InfoHash}, second);
    tracker->Announce(Parameters(TorrentEvent::Stopped), third);
    EXPECT_EQ(completions.Wait(0).id, first);
    const auto scraped = completions.Wait(1);
    EXPECT_EQ(scraped.id, second);
    EXPECT_FALSE(scraped.announce);
    EXPECT_TRUE(scraped.successful);
    EXPECT_EQ(completions.Wait(2).id, third);
    const auto received = fake.Received();
    ASSERT_EQ(received.size(), 4u) << "one connect for all three";
    EXPECT_TRUE(received[0].IsConnect());
    EXPECT_TRUE(received[1].IsAnnounce());
    EXPECT_EQ(received[1].Event(), 2);
    EXPECT_TRUE(received[2].IsScrape());
    // 16 bytes of ids and action and one hash of 20.
    EXPECT_EQ(received[2].bytes.size(), 36u);
    EXPECT_EQ(received[3].Event(), 3);
}

TEST_F(UdpTrackerTest, AScrapeAnswersCountsAreKept) {
    auto tracker = Make();
    Completions completions(*tracker);
    tracker->Scrape(ScrapeParameters{Parameters(TorrentEvent::None).InfoHash}, Id(tracker));
    ASSERT_TRUE(completions.Wait(0).successful);
    // The counts are what the fake answers when nothing is set, and they all differ, so swapped
    // fields would show.
    EXPECT_EQ(tracker->Complete(), 5);
    EXPECT_EQ(tracker->Downloaded(), 7);
    EXPECT_EQ(tracker->Incomplete(), 3);
}

TEST_F(UdpTrackerTest, AScrapeErrorRecordsTheTrackersText) {
    fake.SetScript([](const FakeUdpTracker::Datagram& request, FakeUdpTracker& self) {
        // The connect has to succeed for the scrape to be sent at all, so the error is limited to
        // scrapes.
        if (request.IsScrape()) {
            return std::vector<FakeUdpTracker::Reply>{{FakeUdpTracker::ErrorAnswer(request.TransactionId(), "no scrape")}};
        }
        return self.Answer(request);
    });
    auto tracker = Make();
    Completions completions(*tracker);
    tracker->Scrape(ScrapeParameters{Parameters(TorrentEvent::None).InfoHash}, Id(tracker));
    EXPECT_FALSE(completions.Wait(0).successful);
    EXPECT_EQ(tracker->FailureMessage(), "no scrape");
    EXPECT_EQ(tracker->Status(), TrackerState::Offline);
}

TEST_F(UdpTrackerTest, TransactionIdsAndKeysAreUnpredictable) {
    fake.SetConnectionIdLifetime(1h);
    auto tracker = Make();
    Completions completions(*tracker);
    for (int i = 0; i < 200; ++i) {
        tracker->Announce(Parameters(TorrentEvent::None), Id(tracker));
    }
    // Requests complete in call order, so the last index, 199, means that all 200 are done.
    completions.Wait(199);
    std::set<int32_t> ids;
    std::set<uint32_t> keys;
    for (const auto& datagram : fake.Received()) {
        ids.insert(datagram.TransactionId());
        if (datagram.IsAnnounce()) {
            keys.insert(datagram.Key());
        }
    }
    // One connect and 200 announces. The clock stands still, so no resend can add a datagram with
    // a repeated id.
    EXPECT_EQ(fake.ReceivedCount(), 201u);
    // If the ids are drawn at random from 32 bits, 201 of them contain a pair by chance in about
    // five runs out of a million.
    EXPECT_EQ(ids.size(), 201u);
    EXPECT_EQ(keys.size(), 200u);

    // Two trackers made at the same instant of the clock still differ.
    auto a = Make();
    auto b = Make();
    Completions ca(*a);
    Completions cb(*b);
    // Each new tracker adds a connect and an announce, so a's are at before and before + 1, and
    // b's at before + 2 and before + 3.
    const size_t before = fake.ReceivedCount();
    ASSERT_TRUE(AnnounceAndWait(a, ca).successful);
    ASSERT_TRUE(AnnounceAndWait(b, cb).successful);
    const auto received = fake.Received();
    ASSERT_EQ(received.size(), before + 4);
    EXPECT_NE(received[before].TransactionId(), received[before + 2].TransactionId());
    EXPECT_NE(received[before + 1].TransactionId(), received[before + 3].TransactionId());
    EXPECT_NE(received[before + 1].Key(), received[before + 3].Key());
}

TEST_F(UdpTrackerTest, AHostWithoutAnIPv4AddressFailsWithTheResolversText) {
    std::promise<std::string> expected;
    // The expected text is taken from the resolver itself, since the wording of a system error
    // differs between platforms. The future holds the test until the callback has run.
    Rivulo::Platform::Net::ResolveIPv4("::1", [&](std::error_code error, std::vector<std::string>) {
        expected.set_value(error.message());
    });
    const auto text = expected.get_future().get();
    ASSERT_FALSE(text.empty());

    auto tracker = Make("udp://[::1]:" + std::to_string(fake.Port()) + "/announce");
    Completions completions(*tracker);
    EXPECT_FALSE(AnnounceAndWait(tracker, completions).successful);
    EXPECT_EQ(tracker->FailureMessage(), text);
    EXPECT_EQ(tracker->Status(), TrackerState::Offline);
    EXPECT_EQ(fake.ReceivedCount(), 0u);
}
