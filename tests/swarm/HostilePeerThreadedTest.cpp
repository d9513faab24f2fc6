// Hostile peers against a downloading engine: each one is dropped or refused, while the torrent
// goes on downloading from a good peer, completes byte for byte and never enters its error state.
// The good peer is a raw seeder held to a slow pace while the hostile peer acts.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "engine/client/ClientEngine.h"
#include "engine/client/ConnectionManager.h"
#include "engine/core/EventArgs.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/PeerId.h"
#include "platform/core/Clock.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/RawPeer.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using State = Zelvano::Common::TorrentState;

class HostilePeerThreadedTest : public ::testing::Test {
protected:
    void SetUp() override {
        TorrentSpec layout;
        layout.name = "target";
        layout.files = MixedFiles(int64_t{8} << 20);
        layout.pieceLength = 256 * 1024;
        layout.seed = 13;
        torrent_ = Generate(layout, dir_ / "seed");
        infoHash_ = torrent_.torrent->InfoHash().ToArray();
        pieceCount_ = torrent_.torrent->Pieces().Count();
        seeder_ = std::make_unique<RawSeeder>(torrent_, dir_ / "seed");
        seeder_->SetPacing(std::chrono::milliseconds(BuildScale::kTsan ? 40 : 20));
        auto options = At("127.0.0.2");
        Configure(options);
        leecher_ = std::make_unique<SwarmNode>(torrent_, dir_ / "leech", options);
        leecher_->Start();
        leecher_->AddPeer(seeder_->Host(), seeder_->Port());
        // Hostile peers meet a torrent that is already downloading and has pieces to serve.
        ASSERT_TRUE(leecher_->WaitStored(2, BuildScale::Wait(Seconds(60)))) << "the download never started";
        storedBefore_ = leecher_->StoredPieces();
    }

    // What a test changes in the leecher.
    virtual void Configure(NodeOptions&) {}

    // The download went on while the hostile peer acted, then completes at full speed.
    void ExpectDownloadGoesOn() {
        EXPECT_TRUE(leecher_->WaitStored(storedBefore_ + 1, BuildScale::Wait(Seconds(60))))
            << "no piece was stored while the hostile peer acted";
        seeder_->SetPacing(std::chrono::microseconds(0));
        ASSERT_TRUE(leecher_->WaitComplete(BuildScale::Wait(Seconds(120))))
            << leecher_->Describe();
        std::string why;
        EXPECT_TRUE(SameFiles(torrent_, dir_ / "leech", &why)) << why;
        EXPECT_FALSE(leecher_->SawState(State::Error)) << "the torrent entered its error state";
        EXPECT_EQ(leecher_->HashFailures(), 0);
    }

    RawSocket Connect() { return RawSocket::Connect(leecher_->Host(), leecher_->Port(), "127.0.0.9"); }

    // A connection whose handshake the engine answered, with the opening messages read up to the
    // bit field (or have-all / have-none).
    RawSocket Handshaken(bool fastPeer) {
        auto socket = Connect();
        EXPECT_TRUE(socket.Send(Handshake(infoHash_, MakePeerId(), fastPeer)));
        const auto reply = socket.ReadHandshake(kAnswer);
        EXPECT_TRUE(reply) << "the engine did not answer a good handshake";
        if (reply) {
            EXPECT_TRUE(std::equal(infoHash_.begin(), infoHash_.end(), reply->begin() + 28));
        }
        return socket;
    }

    // Reads until the connection closes or the time runs out; every piece message is checked
    // against the torrent's data and noted.
    struct Seen {
        bool closed = false;
        int pieces = 0;
        int rejects = 0;
        std::vector<uint32_t> pieceIndices;
    };
    // It stops early once `answered` pieces and rejects have come: the peer answered everything.
    Seen Drain(RawSocket& socket, Millis limit, int answered = 0) {
        Seen seen;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline &&
               (answered == 0 || seen.pieces + seen.rejects < answered)) {
            ReadResult why;
            auto message = socket.ReadMessage(Millis(250), &why, 1u << 17);
            if (!message) {
                if (why == ReadResult::Closed) {
                    seen.closed = true;
                    break;
                }
                continue;
            }
            if (message->keepAlive) {
                continue;
            }
            if (message->id == Wire::Piece) {
                ++seen.pieces;
                seen.pieceIndices.push_back(GetU32(message->payload, 0));
            } else if (message->id == Wire::RejectRequest) {
                ++seen.rejects;
            }
        }
        return seen;
    }

    static constexpr Millis kAnswer{20000};
    static constexpr Millis kDrop{30000};

    Rivulo::Testing::TempDir dir_{"swarm-hostile"};
    GeneratedTorrent torrent_;
    std::vector<uint8_t> infoHash_;
    int32_t pieceCount_ = 0;
    std::unique_ptr<RawSeeder> seeder_;
    std::unique_ptr<Rivulo::Platform::ManualClock> manualClock_;  // outlives the leecher
    std::unique_ptr<SwarmNode> leecher_;
    int32_t storedBefore_ = 0;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

TEST_F(HostilePeerThreadedTest, BadHandshakesAreDroppedUnanswered) {
    struct Case {
        std::string what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        auto garbage = RandomBytes(200, 1);
        garbage[0] = 19;  // even a plausible first byte does not help
        const auto handshake = Handshake(infoHash_, MakePeerId());
        garbage.insert(garbage.end(), handshake.begin(), handshake.end());
        cases.push_back({"garbage before the handshake", std::move(garbage)});
    }
    for (const std::string protocol : {"BitTorrent protocol", "VazErozave protocoL", "VazErozave"}) {
        cases.push_back({"protocol \"" + protocol + "\"", Handshake(infoHash_, MakePeerId(), false, protocol)});
    }
    cases.push_back({"unknown info hash", Handshake(RandomBytes(20, 2), MakePeerId())});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto socket = Connect();
        ASSERT_TRUE(socket.Send(c.bytes));
        ReadResult why = ReadResult::Ok;
        EXPECT_FALSE(socket.ReadHandshake(kDrop, &why)) << "the engine answered";
        EXPECT_EQ(why, ReadResult::Closed);
    }
    ExpectDownloadGoesOn();
}

TEST_F(HostilePeerThreadedTest, OversizedFrameIsDropped) {
    for (const uint32_t length : {65537u + 13u, 1u << 24, 0xFFFFFFFFu}) {
        auto socket = Handshaken(false);
        Bytes frame;
        PutU32(frame, length);
        frame.push_back(Wire::Piece);
        frame.resize(frame.size() + 4096, 0x11);
        socket.Send(frame);  // the engine may hang up while we still send
        EXPECT_TRUE(Drain(socket, kDrop).closed) << "a frame of " << length << " bytes was not refused";
    }
    ExpectDownloadGoesOn();
}

TEST_F(HostilePeerThreadedTest, RequestsOutOfRangeAreRefused) {
    struct Case {
        const char* what;
        uint32_t piece, offset, length;
    };
    const uint32_t pieceLength = static_cast<uint32_t>(torrent_.torrent->PieceLength());
    const Case cases[] = {
        {"piece past the end", static_cast<uint32_t>(pieceCount_) + 3, 0, 16384},
        {"piece index -1", 0xFFFFFFFFu, 0, 16384},
        {"offset past the piece", 0, pieceLength, 16384},
        {"block crossing the piece end", 0, pieceLength - 8192, 16384},
        {"offset near 2^32", 0, 0xFFFFC000u, 16384},
        {"length 0", 0, 0, 0},
        {"length 2^31", 0, 0, 0x80000000u},
    };
    // Every case on a connection of its own, all watched over the same 1.5 seconds.
    struct Probe {
        std::string what;
        RawSocket socket;
        Seen seen;
    };
    std::vector<Probe> probes;
    for (const auto& c : cases) {
        for (const bool fast : {false, true}) {
            const std::string what = std::string(c.what) + (fast ? " (fast peer)" : "");
            SCOPED_TRACE(what);
            auto socket = Handshaken(fast);
            socket.Send(Frame(Wire::Interested));
            socket.Send(RequestFrame(c.piece, c.offset, c.length));
            probes.push_back({what, std::move(socket), {}});
        }
    }
    std::vector<std::thread> drains;
    for (auto& probe : probes) {
        drains.emplace_back([&] { probe.seen = Drain(probe.socket, Millis(1500)); });
    }
    for (auto& drain : drains) {
        drain.join();
    }
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.seen.pieces, 0) << probe.what;
    }
    ExpectDownloadGoesOn();
}

TEST_F(HostilePeerThreadedTest, RequestsForPiecesWeLackAreRefused) {
    // As a fast peer, so that the engine answers requests it will not serve with rejects, and the
    // allowed-fast pieces it grants cannot be used to read what it does not have.
    auto socket = Handshaken(true);
    socket.Send(Frame(Wire::Interested));
    const auto have = leecher_->Manager().GetBitfield();
    std::vector<uint32_t> lacking;
    for (int32_t p = 0; p < pieceCount_; ++p) {
        if (!have.Get(p)) {
            lacking.push_back(static_cast<uint32_t>(p));
        }
    }
    ASSERT_FALSE(lacking.empty());
    for (const auto p : lacking) {
        socket.Send(RequestFrame(p, 0, 16384));
    }
    const auto seen = Drain(socket, Millis(5000), static_cast<int>(lacking.size()));
    for (const auto p : seen.pieceIndices) {
        EXPECT_TRUE(std::find(lacking.begin(), lacking.end(), p) == lacking.end())
            << "piece " << p << " was sent although the engine lacked it when asked";
    }
    ExpectDownloadGoesOn();
}

TEST_F(HostilePeerThreadedTest, SilentConnectionsAreDroppedAndDoNotLockOthersOut) {
    // More silent connections from one address than the engine lets wait for their handshakes
    // at once (64).
    const int count = 100;
    std::vector<RawSocket> silent;
    for (int i = 0; i < count; ++i) {
        silent.push_back(Connect());
    }
    // A good peer from an address of its own is answered on its first try.
    auto good = RawSocket::Connect(leecher_->Host(), leecher_->Port(), "127.0.2.1");
    ASSERT_TRUE(good.Send(Handshake(infoHash_, MakePeerId())));
    EXPECT_TRUE(good.ReadHandshake(kAnswer).has_value()) << "silent connections locked a good peer out";
    // And every silent one is dropped in the end.
    int open = 0;
    for (auto& socket : silent) {
        if (!socket.WaitClosed(BuildScale::Wait(Seconds(90)))) {
            ++open;
        }
    }
    EXPECT_EQ(open, 0) << open << " of " << silent.size() << " silent connections are still open";
    ExpectDownloadGoesOn();
}

TEST_F(HostilePeerThreadedTest, RequestFloodIsDroppedOrRefused) {
    auto socket = Handshaken(true);
    socket.Send(Frame(Wire::Interested));
    // Far more requests than any peer may have outstanding, for blocks the engine has.
    const auto have = leecher_->Manager().GetBitfield();
    int32_t piece = 0;
    while (piece < pieceCount_ && !have.Get(piece)) {
        ++piece;
    }
    ASSERT_LT(piece, pieceCount_);
    Bytes flood;
    constexpr int kRequests = 20000;
    for (int i = 0; i < kRequests; ++i) {
        const auto block = RequestFrame(static_cast<uint32_t>(piece), static_cast<uint32_t>((i % 16) * 16384), 16384);
        flood.insert(flood.end(), block.begin(), block.end());
    }
    std::thread sender([&] { socket.Send(flood); });
    auto seen = Drain(socket, Millis(15000), kRequests);
    // Whatever comes after an answer to every request is counted too.
    if (!seen.closed) {
        const auto more = Drain(socket, Millis(500));
        seen.closed = more.closed;
        seen.pieces += more.pieces;
        seen.rejects += more.rejects;
    }
    // The engine may hang up on us; else it must not take the whole flood.
    socket.Shutdown();
    sender.join();
    // Dropped, or refused beyond what one peer may have queued: most of the flood is rejected
    // (a peer it unchoked meanwhile may be served a bounded share).
    EXPECT_TRUE(seen.closed || seen.rejects >= kRequests / 2)
        << seen.pieces << " blocks served, " << seen.rejects << " rejected";
    EXPECT_LE(seen.pieces + seen.rejects, kRequests);
    ExpectDownloadGoesOn();
}

class PeerExchangeThreadedTest : public HostilePeerThreadedTest {
protected:
    void Configure(NodeOptions& options) override { options.peerExchange = true; }
};

TEST_F(PeerExchangeThreadedTest, OneMessageAddsAtMostFiftyPeers) {
    // The listed peers are never dialled: a ban hook refuses them (no traffic leaves the test).
    auto& connections = leecher_->Engine().ConnectionManager();
    const auto ban = connections.BanPeer.Add([](auto&, const Zelvano::Client::AttemptConnectionEventArgs& e) {
        if (e.Peer()->ConnectionUri().Host().rfind("127.1.", 0) == 0) {
            e.SetBanPeer(true);
        }
    });
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> found;  // new, existing; under mutex
    const auto token = leecher_->Manager().PeersFound.Add(
        [&](auto&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            if (dynamic_cast<const Zelvano::Client::PeerExchangePeersAdded*>(e.get()) != nullptr) {
                std::lock_guard lock(mutex);
                found.emplace_back(e->NewPeers(), e->ExistingPeers());
                changed.notify_all();
            }
        });

    auto socket = Connect();
    auto handshake = Handshake(infoHash_, MakePeerId(), true);
    handshake[1 + 19 + 5] |= 0x10;  // the extension protocol
    ASSERT_TRUE(socket.Send(handshake));
    ASSERT_TRUE(socket.ReadHandshake(kAnswer));
    const std::string supports = "d1:md6:ut_pexi4eee";
    Bytes extended{0};
    extended.insert(extended.end(), supports.begin(), supports.end());
    ASSERT_TRUE(socket.Send(Frame(Wire::Extended, extended)));

    // As many compact peers as one frame holds; among the first 50 each address comes twice.
    constexpr int kPeers = 10900;
    Bytes compact;
    for (int i = 0; i < kPeers; ++i) {
        const int n = i < 50 ? i / 2 : i;
        const uint8_t entry[6] = {127, 1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x1A, 0xE1};
        compact.insert(compact.end(), entry, entry + 6);
    }
    const std::string head = "d5:added" + std::to_string(compact.size()) + ":";
    Bytes pex{3};  // the engine's own id for "ut_pex"
    pex.insert(pex.end(), head.begin(), head.end());
    pex.insert(pex.end(), compact.begin(), compact.end());
    pex.push_back('e');
    ASSERT_LE(pex.size() + 1, 65536u);
    ASSERT_TRUE(socket.Send(Frame(Wire::Extended, pex)));

    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, BuildScale::Wait(Seconds(20)), [&] { return !found.empty(); }))
            << "the peer-exchange message was not taken";
        // The first 50 entries are taken (25 addresses, each once); the rest are ignored.
        EXPECT_EQ(found.front().first, 25);
        EXPECT_EQ(found.front().first + found.front().second, 50);
    }
    // None of the peers past the first 50 is known to the torrent.
    const int32_t unknown = Zelvano::Client::ClientEngine::MainLoop().QueueWait([&] {
        int32_t late = 0;
        auto& peers = leecher_->Manager().Peers();
        auto records = peers.AllPeers();
        records.insert(records.end(), peers.ConnectingToPeers.begin(), peers.ConnectingToPeers.end());
        for (const auto& record : records) {
            const auto& host = record->ConnectionUri().Host();
            if (host.rfind("127.1.", 0) == 0 &&
                std::stoi(host.substr(host.rfind('.') + 1)) + 256 * std::stoi(host.substr(6, host.rfind('.') - 6)) >= 25) {
                ++late;
            }
        }
        return late;
    });
    EXPECT_EQ(unknown, 0);
    leecher_->Manager().PeersFound.Remove(token);
    connections.BanPeer.Remove(ban);
    ExpectDownloadGoesOn();
}

TEST_F(HostilePeerThreadedTest, ThreeHundredConnectionsAtOnce) {
    // From 40 addresses, so that the cap per address is not what refuses them.
    std::vector<RawSocket> sockets;
    sockets.reserve(300);
    for (int i = 0; i < 300; ++i) {
        sockets.push_back(RawSocket::Connect(leecher_->Host(), leecher_->Port(), "127.0.3." + std::to_string(i % 40 + 1)));
    }
    // Half of them hand over a handshake too.
    for (size_t i = 0; i < sockets.size(); i += 2) {
        sockets[i].Send(Handshake(infoHash_, MakePeerId()));
    }
    // Each is answered or closed; one deadline for all of them.
    int answered = 0;
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + BuildScale::Wait(Seconds(20));
    for (size_t i = 0; i < sockets.size(); i += 2) {
        const auto left = std::max(Millis(50), std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()));
        ReadResult why = ReadResult::Ok;
        if (sockets[i].ReadHandshake(left, &why)) {
            ++answered;
        } else if (why == ReadResult::Closed) {
            ++closed;
        }
    }
    const auto limit = leecher_->Engine().Settings().GlobalMaxConnections();
    EXPECT_GT(answered, 0) << "no connection was accepted";
    EXPECT_LE(answered, limit) << "more connections accepted than the engine's limit";
    EXPECT_EQ(answered + closed, 150) << "some handshakes were neither answered nor refused";
    ExpectDownloadGoesOn();
}

}  // namespace
}  // namespace Rivulo::Swarm

namespace Rivulo::Swarm {
namespace {

using Zelvano::Client::PeerId;

// A peer that asks for the torrent's metadata over and over and never reads an answer, on an
// engine whose timeouts run on a manual clock.
class NeverReadingPeerThreadedTest : public HostilePeerThreadedTest {
protected:
    // The leecher's engine measures its timeouts on a manual clock.
    void Configure(NodeOptions& options) override {
        manualClock_ = std::make_unique<Rivulo::Platform::ManualClock>();
        options.clock = manualClock_.get();
    }

    struct QueueView {
        bool connected = false;
        int64_t queuedBytes = 0;
        std::optional<Rivulo::Platform::IClock::TimePoint> fullSince;
    };
    // What the engine holds for the peer with this id, read on the engine loop.
    QueueView View(const Bytes& peerId) {
        return Zelvano::Client::ClientEngine::MainLoop().QueueWait([&] {
            QueueView view;
            for (const auto& id : leecher_->Manager().Peers().ConnectedPeers) {
                if (id && id->PeerID() == peerId) {
                    view.connected = true;
                    view.queuedBytes = id->QueuedBytes();
                    view.fullSince = id->QueueFullSince();
                }
            }
            return view;
        });
    }

    static Bytes MetadataRequests(int count) {
        const std::string request = "d8:msg_typei0e5:piecei0ee";
        Bytes payload{2};  // the engine's own id for "ut_metadata"
        payload.insert(payload.end(), request.begin(), request.end());
        const auto frame = Frame(Wire::Extended, payload);
        Bytes all;
        all.reserve(frame.size() * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            all.insert(all.end(), frame.begin(), frame.end());
        }
        return all;
    }
};

// Peak resident memory of this process, for the log.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(NeverReadingPeerThreadedTest, ItsQueueStaysBoundedAndItIsClosedAtItsDeadline) {
    const auto peerId = MakePeerId();
    auto socket = Connect();
    auto handshake = Handshake(infoHash_, peerId, true);
    handshake[1 + 19 + 5] |= 0x10;  // the extension protocol
    ASSERT_TRUE(socket.Send(handshake));
    ASSERT_TRUE(socket.ReadHandshake(kAnswer));
    const std::string supports = "d1:md11:ut_metadatai3eee";
    Bytes extended{0};
    extended.insert(extended.end(), supports.begin(), supports.end());
    ASSERT_TRUE(socket.Send(Frame(Wire::Extended, extended)));

    // Enough requests that their answers are several times the bound, beyond what the kernel's
    // socket buffers take in.
    const int64_t answer = static_cast<int64_t>(torrent_.torrent->Metadata().size()) + 40;
    const int count = static_cast<int>(std::max<int64_t>(20000, 4 * (PeerId::MaxQueuedBytes + (16 << 20)) / answer));
    const auto flood = MetadataRequests(count);
    ASSERT_TRUE(socket.Send(flood));

    // The bound is reached and never passed (the engine's own haves and keep-alives aside).
    const int64_t ownMessages = int64_t{pieceCount_} * 9 + 4096;
    int64_t most = 0;
    QueueView view;
    ASSERT_TRUE(leecher_->WaitFor(
        [&] {
            view = View(peerId);
            most = std::max(most, view.queuedBytes);
            return view.fullSince.has_value();
        },
        BuildScale::Wait(Seconds(30))))
        << "the queue never filled: " << view.queuedBytes << " bytes";
    const auto fullSince = *view.fullSince;
    EXPECT_LE(most, PeerId::MaxQueuedBytes + ownMessages);
    EXPECT_GE(view.queuedBytes, PeerId::MaxQueuedBytes / 2);
    std::printf("peak resident memory with the never-reading peer: %ld KiB\n", PeakKiB());

    // A trickle of reading and more requests do not end the full spell.
    manualClock_->Advance(PeerId::QueueFullTimeout - Seconds(10));
    Bytes trickle(64 * 1024);
    ASSERT_EQ(socket.ReadExactly(trickle, kAnswer), ReadResult::Ok);
    ASSERT_TRUE(socket.Send(MetadataRequests(2000)));
    ASSERT_TRUE(leecher_->WaitFor(
        [&] {
            view = View(peerId);
            most = std::max(most, view.queuedBytes);
            return view.connected && view.queuedBytes >= PeerId::MaxQueuedBytes - 64 * 1024;
        },
        BuildScale::Wait(Seconds(30))));
    EXPECT_EQ(view.fullSince, fullSince) << "a trickle of reading restarted the deadline";
    EXPECT_LE(most, PeerId::MaxQueuedBytes + ownMessages);

    // Past its deadline it is closed, on the next tick (still without a byte read).
    manualClock_->Advance(Seconds(11));
    EXPECT_TRUE(leecher_->WaitFor([&] { return !View(peerId).connected; }, BuildScale::Wait(Seconds(30))))
        << "a peer that never reads stayed connected";
    EXPECT_TRUE(socket.WaitClosed(BuildScale::Wait(Seconds(30))));
    ExpectDownloadGoesOn();
}

}  // namespace
}  // namespace Rivulo::Swarm
