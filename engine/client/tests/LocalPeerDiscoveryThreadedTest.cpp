// Local peer discovery without the network: the announcement's exact bytes, and what a received
// datagram does to the engine's torrents. The engine here never listens (local peer discovery
// off); datagrams are handed to the listener's receive path directly. The sockets, the group and
// the switch are tested inside a network namespace of their own (tests/swarm).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/client/LocalPeerManager.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/core/EventArgs.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/MagnetLink.h"
#include "tests/support/TempDir.h"

namespace {

using namespace EngineTest;
using Zelvano::InfoHash;
using Zelvano::Client::LocalAnnouncementGate;
using Zelvano::Client::LocalPeerListener;
using Zelvano::Client::LocalPeerManager;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The braces pick the iterator-range constructor, because string iterators do not convert to
// uint8_t.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Port and hash are plain text, so that tests can also build malformed announcements such as port
// 68x8 or a hash with a G in it.
std::string Announce(const std::string& port, const std::string& hash, const std::string& host = "239.192.152.143:6771") {
    return "BT-SEARCH * HTTP/1.1\r\nHost: " + host + "\r\nPort: " + port + "\r\nInfohash: " + hash + "\r\n\r\n\r\n";
}

// Name and seed differ between the torrents of a test, which keeps their info hashes apart.
std::shared_ptr<Zelvano::Common::Torrent> Made(const std::string& name, uint32_t seed, bool isPrivate) {
    TorrentLayout layout;
    layout.name = name;
    layout.files = {{name + ".bin", 16384}};
    layout.seed = seed;
    layout.isPrivate = isPrivate;
    return MakeTorrent(layout).torrent;
}

std::string Lower(std::string text) {
    for (auto& c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(LocalPeerManager, TheAnnouncementIsExact) {
    // The array starts as zeros and only the first 8 of its 20 bytes are set. The expected text
    // therefore ends in 24 zeros, and the letters A to F in the head pin the hex to upper case.
    InfoHash::Bytes hash{};
    const uint8_t head[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::copy(std::begin(head), std::end(head), hash.begin());
    const auto datagram = LocalPeerManager::Announcement(InfoHash(hash), 52138);
    EXPECT_EQ(Text(datagram), "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: 52138\r\n"
                              "Infohash: 0123456789ABCDEF000000000000000000000000\r\n\r\n\r\n");
    // The lines take 22, 28, 13 and 52 bytes with their line ends, and the two empty lines add 4,
    // which makes 119.
    EXPECT_EQ(datagram.size(), 119u);
    // What we send, we read back.
    const auto parsed = LocalPeerListener::Parse(Text(datagram));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, 52138u);
    EXPECT_EQ(parsed->infoHash, InfoHash(hash));
}

TEST(LocalPeerListener, FindsTheAnnouncementAnywhereAndTakesTheLongestPort) {
    const std::string hash(40, 'a');
    // Text before it and a cookie line after it do not matter.
    auto found = LocalPeerListener::Parse("junk\r\n" + Announce("7000", hash) + "cookie: x\r\n");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, 7000u);
    // The dots of the pattern match any character but a line feed.
    EXPECT_TRUE(LocalPeerListener::Parse(Announce("7000", hash, "239x192x152x143:6771")));
    EXPECT_FALSE(LocalPeerListener::Parse(Announce("7000", hash, "239\n192.152.143:6771")));
    // A second hash line makes the port run up to it: no number, so nothing.
    EXPECT_FALSE(LocalPeerListener::Parse("BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: 7000\r\n"
                                          "Infohash: " + hash + "\r\nInfohash: " + hash + "\r\n"));
    // An '@' ends the port.
    EXPECT_FALSE(LocalPeerListener::Parse(Announce("70@0", hash)));
    // The hash has the right length of 40 characters, but its last one is not a hex digit.
    EXPECT_FALSE(LocalPeerListener::Parse(Announce("7000", std::string(39, 'a') + "@")));
    EXPECT_FALSE(LocalPeerListener::Parse(""));
}

// Gives each test an engine of its own with three registered torrents: a public one, a private
// one, and one known only by its magnet link. Time stands still unless a test advances the clock,
// so limits that depend on time give the same result on every run.
class LocalPeers : public ::testing::Test {
protected:
    static constexpr int32_t OurPort = 52138;

    LocalPeers() {
        auto settings = std::make_shared<Zelvano::Client::EngineSettings>();
        settings->SetListenPort(OurPort);
        ClientEngine::Options options;
        options.LocalPeerDiscovery = false;
        // The engine gets only the address of the clock, so the clock has to outlive it.
        options.Clock = &clock;
        // Never started: nothing binds the port.
        engine = ClientEngine::Create(settings,
                                      std::make_shared<Zelvano::Client::SocketListener>(
                                          Zelvano::Client::EndPoint("127.0.0.1", 0)),
                                      std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), options);
        open = Made("open", 11, false);
        secret = Made("secret", 12, true);
        // Only the hash of this torrent is kept. Its manager is built from the magnet link below
        // and so starts without metadata.
        magnetHash = Made("magnet", 13, false)->InfoHash();
        openManager = MakeManager({open, {}, {}}, dir.Path());
        secretManager = MakeManager({secret, {}, {}}, dir.Path());
        magnetManager = TorrentManager::Create(
            std::make_shared<Zelvano::MagnetLink>("magnet:?xt=urn:btih:" + magnetHash.ToHex()), dir.Path(),
            std::make_shared<Zelvano::Client::TorrentSettings>(), dir.Path());
        // Only registered torrents can be found by the info hash of a datagram.
        for (const auto& manager : {openManager, secretManager, magnetManager}) {
            engine->Register(manager);
        }
    }
    ~LocalPeers() override {
        for (const auto& manager : {openManager, secretManager, magnetManager}) {
            engine->Unregister(manager);
        }
        engine->Dispose();
    }

    // The available peers of the manager, as address texts.
    std::vector<std::string> PeersOf(TorrentManager& manager) {
        // The peer list is read on the engine loop, where it is also changed, and the copied texts
        // are then compared on the test's thread.
        return OnLoop([&] {
            std::vector<std::string> out;
            for (const auto& peer : manager.Peers().AvailablePeers) {
                out.push_back(peer->ConnectionUri().ToString());
            }
            return out;
        });
    }
    // Hands the datagram to the listener and lets the engine loop add what it adds.
    void Receive(const std::string& text, const std::string& sender) {
        engine->LocalPeerListener().OnReceive(Bytes(text), sender);
        // The empty call waits its turn on the loop, so the work that OnReceive queued before it
        // is done when Receive returns.
        OnLoop([] {});
    }

    // Members are destroyed in reverse order, so the clock and the directory, declared first,
    // outlive the engine and the managers that use them.
    Rivulo::Platform::ManualClock clock;
    Rivulo::Testing::TempDir dir;
    std::shared_ptr<ClientEngine> engine;
    std::shared_ptr<Zelvano::Common::Torrent> open;
    std::shared_ptr<Zelvano::Common::Torrent> secret;
    InfoHash magnetHash{InfoHash::Bytes{}};
    std::shared_ptr<TorrentManager> openManager;
    std::shared_ptr<TorrentManager> secretManager;
    std::shared_ptr<TorrentManager> magnetManager;
};

// Every case looks at all three torrents, so a peer that lands in the wrong one fails the test
// just like a missing peer.
TEST_F(LocalPeers, ADatagramAddsItsSenderToTheAnnouncedTorrent) {
    const std::string openHash = open->InfoHash().ToHex();
    struct Case {
        const char* what;
        std::string text;
        std::string sender;
        TorrentManager* gets;  // null: no torrent gets a peer
        std::string peer;
    };
    // The cases that expect a peer each have a sender of their own, because the clock stands still
    // and a source is let through only once per hash and interval. The truncated case keeps 90
    // characters, of which the first 72 reach up to the hash, so only 18 of its 40 digits are
    // left.
    const std::vector<Case> cases = {
        {"upper-case hash", Announce("6881", openHash), "192.0.2.1", openManager.get(), "tcp://192.0.2.1:6881"},
        {"lower-case hash", Announce("6882", Lower(openHash)), "192.0.2.2", openManager.get(), "tcp://192.0.2.2:6882"},
        {"torrent still without metadata", Announce("6883", magnetHash.ToHex()), "192.0.2.3", magnetManager.get(),
         "tcp://192.0.2.3:6883"},
        {"another engine on this host", Announce(std::to_string(OurPort + 1), openHash), "127.0.0.1",
         openManager.get(), "tcp://127.0.0.1:" + std::to_string(OurPort + 1)},
        {"our own announcement", Announce(std::to_string(OurPort), openHash), "127.0.0.1", nullptr, ""},
        {"our port from another host", Announce(std::to_string(OurPort), openHash), "192.0.2.4", openManager.get(),
         "tcp://192.0.2.4:" + std::to_string(OurPort)},
        {"private torrent", Announce("6884", secret->InfoHash().ToHex()), "192.0.2.5", nullptr, ""},
        {"unknown torrent", Announce("6885", std::string(40, 'F')), "192.0.2.6", nullptr, ""},
        {"another group", Announce("6886", openHash, "239.192.152.144:6771"), "192.0.2.7", nullptr, ""},
        {"another group port", Announce("6887", openHash, "239.192.152.143:6772"), "192.0.2.8", nullptr, ""},
        {"port 70000", Announce("70000", openHash), "192.0.2.9", nullptr, ""},
        {"port 0", Announce("0", openHash), "192.0.2.10", nullptr, ""},
        {"port not a number", Announce("68x8", openHash), "192.0.2.11", nullptr, ""},
        {"hash not hex", Announce("6888", std::string(39, '0') + "G"), "192.0.2.12", nullptr, ""},
        {"garbage", "\x01\x02 GET / HTTP/1.1\r\n\r\n", "192.0.2.13", nullptr, ""},
        {"truncated", Announce("6889", openHash).substr(0, 90), "192.0.2.14", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lists grow from case to case, so each case is measured against a fresh copy instead
        // of an empty list.
        const auto before = std::vector{PeersOf(*openManager), PeersOf(*secretManager), PeersOf(*magnetManager)};
        Receive(c.text, c.sender);
        const std::vector<TorrentManager*> managers{openManager.get(), secretManager.get(), magnetManager.get()};
        for (size_t i = 0; i < managers.size(); ++i) {
            auto expected = before[i];
            // A null target matches none of the managers, so all three lists must then stay as
            // they were. A new peer is expected at the end of its list.
            if (managers[i] == c.gets) {
                expected.push_back(c.peer);
            }
            EXPECT_EQ(PeersOf(*managers[i]), expected) << i;
        }
    }
    // The same announcement again adds nothing new.
    const auto known = PeersOf(*openManager);
    Receive(Announce("6881", openHash), "192.0.2.1");
    EXPECT_EQ(PeersOf(*openManager), known);
}

TEST_F(LocalPeers, PeersFoundTellsTheyCameFromTheLocalNetwork) {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> seen;
    // Declared after the mutex and the list that its handler uses, so it is destroyed before them.
    Subscription<TorrentManager, std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>> subscription(
        openManager->PeersFound, openManager->Events(),
        [&](TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            // The event also carries other kinds of added peers. The cast lets only those from
            // local discovery through.
            if (std::dynamic_pointer_cast<const Zelvano::Client::LocalPeersAdded>(e)) {
                std::lock_guard lock(mutex);
                seen.emplace_back(e->NewPeers(), e->ExistingPeers());
            }
        });
    const auto text = Announce("6990", open->InfoHash().ToHex());
    Receive(text, "192.0.2.20");
    // Without this step the second datagram would be held back as a repeat from the same source,
    // and the second event would never come.
    clock.Advance(LocalAnnouncementGate::SourceInterval);
    Receive(text, "192.0.2.20");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    std::lock_guard lock(mutex);
    // Each pair holds new and already known peers: the first datagram adds one, and the second
    // finds the same address and port already there.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {0, 1}}));
}

TEST_F(LocalPeers, AFloodOfAnnouncementsReachesTheTorrentsOncePerSourceAndHashAndFiveHundredASecond) {
    std::atomic<int> events{0};
    std::atomic<int> added{0};
    Subscription<TorrentManager, std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>> subscription(
        openManager->PeersFound, openManager->Events(),
        [&](TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            if (std::dynamic_pointer_cast<const Zelvano::Client::LocalPeersAdded>(e)) {
                ++events;
                added += e->NewPeers();
            }
        });
    const std::string hash = open->InfoHash().ToHex();
    // 200 000 announcements over two seconds: 2 000 sources, each announcing a hundred times on
    // ports of its own.
    constexpr int Sources = 2000;
    // Dividing by the 2000 sources gives 100 rounds, in which round 0 uses port 10000 and round 99
    // uses port 10099. The changing port makes every datagram a new peer address, so only the
    // limit per source and hash can hold back the repeats.
    constexpr int Total = 200000;
    auto& listener = engine->LocalPeerListener();
    for (int i = 0; i < Total; ++i) {
        // The clock moves once, after 100000 datagrams, so each half falls into a single second
        // with its own allowance. Sources admitted in the first half are still remembered in the
        // second, which leaves the turn to others.
        if (i == Total / 2) {
            clock.Advance(std::chrono::seconds(1));
        }
        const int source = i % Sources;
        listener.OnReceive(Bytes(Announce(std::to_string(10000 + i / Sources), hash)),
                           "10.9." + std::to_string(source / 250) + "." + std::to_string(source % 250 + 1));
    }
    OnLoop([] {});
    ASSERT_TRUE(Eventually([&] { return events.load() == 2 * static_cast<int>(LocalAnnouncementGate::MaxPerSecond); }));
    // Every admitted datagram raised one event with one new peer. A source let through twice would
    // still add a peer because of its new port, so the total is what bounds the admissions.
    EXPECT_EQ(added.load(), events.load()) << "each source and hash at most once";
    EXPECT_LE(OnLoop([&] { return openManager->Peers().Available(); }), 2 * static_cast<int>(LocalAnnouncementGate::MaxPerSecond));

    // Five seconds on, a source that was let through announces again and is heard.
    clock.Advance(LocalAnnouncementGate::SourceInterval);
    // This is source 0, the first one admitted in the flood. Its interval is over and port 7777 is
    // new for it, so exactly one more event follows.
    Receive(Announce("7777", hash), "10.9.0.1");
    EXPECT_TRUE(Eventually([&] { return events.load() == 2 * static_cast<int>(LocalAnnouncementGate::MaxPerSecond) + 1; }));
}

// Both datagrams share source, hash and moment. If our own one were remembered by the gate before
// being dropped, the other engine on port 52140 would be refused as a repeat.
TEST_F(LocalPeers, OurOwnAnnouncementLeavesTheTurnToAnotherEngineOnThisHost) {
    const std::string hash = open->InfoHash().ToHex();
    Receive(Announce(std::to_string(OurPort), hash), "127.0.0.1");
    Receive(Announce(std::to_string(OurPort + 2), hash), "127.0.0.1");
    EXPECT_EQ(PeersOf(*openManager), std::vector<std::string>{"tcp://127.0.0.1:" + std::to_string(OurPort + 2)});
}

TEST(LocalAnnouncementGate, RemembersBoundedSourcesForTheirInterval) {
    Rivulo::Platform::ManualClock clock;
    LocalAnnouncementGate gate(clock);
    const InfoHash one(InfoHash::Bytes{1});
    const InfoHash two(InfoHash::Bytes{2});
    // The gate keys on source and hash together, so changing either one makes a new entry. The
    // three entries admitted here all carry the same time.
    EXPECT_TRUE(gate.Admit("10.0.0.1", one));
    EXPECT_FALSE(gate.Admit("10.0.0.1", one));
    EXPECT_TRUE(gate.Admit("10.0.0.1", two)) << "another hash is another announcement";
    EXPECT_TRUE(gate.Admit("10.0.0.2", one));
    clock.Advance(LocalAnnouncementGate::SourceInterval - std::chrono::milliseconds(1));
    // One millisecond before the end the source is still refused. This refused try must not renew
    // the entry, or the next one, exactly at the interval, would fail as well.
    EXPECT_FALSE(gate.Admit("10.0.0.1", one));
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(gate.Admit("10.0.0.1", one));
    // All three entries ran out at the same moment, so only the one just admitted again is left.
    EXPECT_EQ(gate.Sources(), 1u) << "the others were forgotten";

    // The table stays within its bound, a second at a time.
    for (size_t i = 0; i < 20 * LocalAnnouncementGate::MaxPerSecond; ++i) {
        // This is also true for i = 0, so the first batch starts in a fresh second and does not
        // share the allowance with the call above.
        if (i % LocalAnnouncementGate::MaxPerSecond == 0) {
            clock.Advance(std::chrono::seconds(1));
        }
        // Every i gives a different address, so no call is refused as a repeat and each batch can
        // fill its second completely.
        gate.Admit("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), one);
        ASSERT_LE(gate.Sources(), LocalAnnouncementGate::MaxSources);
    }
    // Twenty batches went in, one per second. When the twentieth arrives, the fifteenth is exactly
    // one interval old and drops out, which leaves batches 16 to 20.
    EXPECT_EQ(gate.Sources(), LocalAnnouncementGate::MaxSources) << "five seconds' worth";
}

}  // namespace
