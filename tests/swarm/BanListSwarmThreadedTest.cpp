// The ban list through the connection manager's BanPeer event, on loopback engines: a banned peer is
// refused at the listener, and a banned address is never dialled.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "engine/client/ClientEngine.h"
#include "engine/client/ConnectionEventArgs.h"
#include "engine/client/ConnectionManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/peers/BanList.h"
#include "engine/core/EndPoint.h"
#include "engine/core/peers/Peer.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/RawPeer.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using Zelvano::Client::AttemptConnectionEventArgs;
using Zelvano::Client::BanList;
using Zelvano::Client::ConnectionManager;
using Zelvano::Client::EndPoint;

// Answers BanPeer from a ban list and records every answer by host.
class BanHandler {
public:
    // The handler keeps references to both the manager and the list, so both must outlive it; the
    // tests declare them first, and locals are destroyed in reverse order. Build it before the
    // node starts, or connections made earlier would go unjudged and unrecorded.
    BanHandler(ConnectionManager& connections, BanList& list) : connections_(connections) {
        token_ = connections.BanPeer.Add([this, &list](ConnectionManager&, const AttemptConnectionEventArgs& e) {
            // The lookup uses port 0 whatever port the peer has, so the ban is decided by host.
            const auto host = e.Peer()->ConnectionUri().Host();
            const bool banned = list.IsBanned(EndPoint(host, 0));
            e.SetBanPeer(banned);
            // The mutex guards the map alone: the event writes it while the test thread polls
            // AnswerFor. A second answer for the same host replaces the first.
            std::lock_guard lock(mutex_);
            answers_[host] = banned;
        });
    }
    // Unhooks the lambda, which captures this object, while the connection manager still exists.
    ~BanHandler() { connections_.BanPeer.Remove(token_); }

    // Nothing means the host has not been asked about yet, which differs from false, asked about
    // and allowed. The tests wait for a value before they compare it.
    std::optional<bool> AnswerFor(const std::string& host) const {
        std::lock_guard lock(mutex_);
        const auto it = answers_.find(host);
        // The explicit optional gives both branches a common type; a plain bool next to nullopt
        // would not compile.
        return it == answers_.end() ? std::nullopt : std::optional<bool>(it->second);
    }

private:
    ConnectionManager& connections_;
    uint64_t token_ = 0;
    // Mutable so that the const AnswerFor can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, bool> answers_;
};

GeneratedTorrent SmallTorrent(const std::filesystem::path& folder) {
    TorrentSpec layout;
    layout.name = "banned";
    layout.files = MixedFiles(int64_t{2} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = 182;
    return Generate(layout, folder);
}

TEST(BanListSwarmThreadedTest, ABannedLeecherIsRefusedAtTheListener) {
    Rivulo::Testing::TempDir dir("ban-listen");
    const auto t = SmallTorrent(dir / "seed");
    SwarmNode seeder(t, dir / "seed", At("127.0.0.1"));
    BanList list;
    list.Add(EndPoint("127.0.0.2"));
    // The handler sits on the seeder, the side being dialled: both leechers are given its address
    // further down.
    BanHandler handler(seeder.Engine().ConnectionManager(), list);
    seeder.Start();
    // The seeder must hold the whole torrent before the leechers start, else a leecher without
    // pieces would prove nothing about the ban.
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(60)))) << seeder.Describe();

    SwarmNode banned(t, dir / "banned", At("127.0.0.2"));
    SwarmNode welcome(t, dir / "welcome", At("127.0.0.3"));
    banned.Start();
    welcome.Start();
    banned.AddPeer(seeder);
    welcome.AddPeer(seeder);

    // The welcome leecher finishing shows that the seeder does serve, so the banned one's zero
    // pieces cannot be blamed on a dead seeder.
    ASSERT_TRUE(welcome.WaitComplete(BuildScale::Wait(Seconds(120)))) << welcome.Describe();
    // The welcome download may finish before the banned peer has been judged, so its answer is
    // waited for separately.
    ASSERT_TRUE(seeder.WaitFor([&] { return handler.AnswerFor("127.0.0.2").has_value(); },
                               BuildScale::Wait(Seconds(30))));
    EXPECT_EQ(handler.AnswerFor("127.0.0.2"), true);
    EXPECT_EQ(handler.AnswerFor("127.0.0.3"), false);
    EXPECT_EQ(banned.StoredPieces(), 0) << banned.Describe();
    EXPECT_EQ(banned.Manager().Monitor().DataBytesDownloaded(), 0);
}

TEST(BanListSwarmThreadedTest, ABannedAddressIsNeverDialled) {
    Rivulo::Testing::TempDir dir("ban-dial");
    const auto t = SmallTorrent(dir / "seed");
    RawSeeder bannedSeeder(t, dir / "seed", "127.0.0.3");
    RawSeeder openSeeder(t, dir / "seed", "127.0.0.4");
    SwarmNode leecher(t, dir / "leech", At("127.0.0.1"));
    BanList list;
    // A range whose two ends are equal covers that single address, so this test bans through a
    // range where the other one adds an end point.
    list.Add(Zelvano::Client::AddressRange(EndPoint("127.0.0.3"), EndPoint("127.0.0.3")));
    BanHandler handler(leecher.Engine().ConnectionManager(), list);
    leecher.Start();
    leecher.AddPeer(bannedSeeder.Host(), bannedSeeder.Port());
    leecher.AddPeer(openSeeder.Host(), openSeeder.Port());

    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(120)))) << leecher.Describe();
    ASSERT_TRUE(leecher.WaitFor([&] { return handler.AnswerFor("127.0.0.3").has_value(); },
                                BuildScale::Wait(Seconds(30))));
    EXPECT_EQ(handler.AnswerFor("127.0.0.3"), true);
    EXPECT_GE(openSeeder.Connections(), 1);
    // Zero connections, not merely zero blocks: the ban has to act before the dial, as a
    // connection dropped afterwards would still count here.
    EXPECT_EQ(bannedSeeder.Connections(), 0);
    EXPECT_EQ(bannedSeeder.BlocksServed(), 0);
}

}  // namespace
}  // namespace Rivulo::Swarm
