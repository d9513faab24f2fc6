// Web seeds against Debian's nginx on 127.0.0.1: downloads served only by it through the url-list,
// and a missing file and too many redirects, which lose the web seed while a seeder completes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/peer/PeerId.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/NginxServer.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

NodeOptions WebSeedNode() {
    NodeOptions options = At("127.0.0.1");
    options.webSeedDelay = std::chrono::milliseconds(0);
    options.webSeedTimeout = std::chrono::seconds(5);
    return options;
}

// The peer list is read on the engine's main loop, not on the test's thread. QueueWait hands back
// the count, so the captured reference outlives the call.
int WebSeedsConnected(SwarmNode& node) {
    return Zelvano::Client::ClientEngine::MainLoop().QueueWait([&] {
        int count = 0;
        for (const auto& id : node.Manager().Peers().ConnectedPeers) {
            count += node.Manager().IsWebSeed(*id) ? 1 : 0;
        }
        return count;
    });
}

class WebSeedNginx : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so machines without nginx report a
    // skip and not a failure.
    void SetUp() override {
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps)";
        }
    }
};

TEST_F(WebSeedNginx, ADownloadServedOnlyByNginxIsByteIdentical) {
    struct Case {
        const char* name;
        bool multiFile;
        std::string base;  // the web seed's path
    };
    const std::vector<Case> cases = {
        {"single file, the file's address", false, "/w/T"},
        {"single file, a folder", false, "/w/"},
        {"several files, a folder", true, "/w/"},
        {"several files, no slash", true, "/w/T"},  // the files are looked for in /w/
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TempDir dir("webseed-nginx");
        TorrentSpec layout;
        layout.name = "T";
        layout.pieceLength = 32 * 1024;
        layout.seed = 71;
        if (c.multiFile) {
            // Left unencoded, "#" or "?" would end the URL's path after "a". The sizes also make
            // pieces cross files: piece 3, bytes 98304 to 131071, takes the end of "a#b", all of
            // "a?b" and the start of "x:y".
            layout.files = {{"50%.txt", 70000}, {"a#b", 33333}, {"a?b", 1000}, {"x:y", 50000}, {"sub dir/f.bin", 90000}};
        } else {
            layout.files = {{"T", 300000}};
        }
        // The files of several are written below the folder without the name: the name is part of
        // the address only when the base ends in "/".
        const auto root = dir / "root";
        Generate(layout, c.multiFile && c.base.back() == '/' ? root / "w" / "T" : root / "w");
        NginxServer server(dir / "nginx", root);
        // The address is known only once the server exists, so the torrent is described a second
        // time with its web seed. The same layout and seed give the same contents, so the files
        // already written still match.
        layout.webSeeds = {server.Url(c.base)};
        const auto t = Describe(layout);
        SwarmNode leecher(t, dir / "leech", WebSeedNode());
        leecher.Start();
        ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(60)))) << leecher.Describe() << server.AccessLog();
        std::string why;
        EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
        EXPECT_EQ(leecher.HashFailures(), 0);
        // Status 206 is partial content: nginx served byte ranges, not just whole files.
        EXPECT_NE(server.AccessLog().find(" 206 "), std::string::npos);
    }
}

TEST_F(WebSeedNginx, AMissingFileAndSixRedirectsDropTheWebSeed) {
    Testing::TempDir dir("webseed-nginx-faults");
    TorrentSpec layout;
    layout.name = "f.bin";
    layout.files = {{"f.bin", 256 * 1024}};
    layout.pieceLength = 32 * 1024;
    layout.seed = 72;
    // The seeder's torrent has no web seed while the leechers' have one. The url-list lies outside
    // the info dictionary, so the info hash is the same and they can still trade.
    const auto seeded = Generate(layout, dir / "seed");
    std::string redirects;
    for (int i = 1; i <= 6; ++i) {
        redirects += "    location = /r" + std::to_string(i) + " { return 302 /r" + std::to_string(i + 1) + "; }\n";
    }
    // The chain ends at the real file, so a client that followed every redirect would succeed.
    // Only a limit on redirects can make /r1 fail.
    redirects += "    location = /r7 { return 302 /f.bin; }\n";
    NginxServer server(dir / "nginx", dir / "seed", redirects);
    SwarmNode seeder(seeded, dir / "seed", At("127.0.0.1"));
    seeder.Start();
    ASSERT_TRUE(seeder.WaitComplete(BuildScale::Wait(Seconds(30)))) << seeder.Describe();
    int index = 0;
    for (const char* path : {"/missing.bin", "/r1"}) {
        SCOPED_TRACE(path);
        layout.webSeeds = {server.Url(path)};
        const auto t = Describe(layout);
        SwarmNode leecher(t, dir / ("leech" + std::to_string(index++)), WebSeedNode());
        leecher.Start();
        // The count of connected web seeds is also zero before the web seed has joined, so the
        // request must show in the log before a zero can mean that it was dropped.
        ASSERT_TRUE(leecher.WaitFor([&] { return server.AccessLog().find(std::string("GET ") + path) != std::string::npos; },
                                    BuildScale::Wait(Seconds(20))));
        EXPECT_TRUE(leecher.WaitFor([&] { return WebSeedsConnected(leecher) == 0; }, BuildScale::Wait(Seconds(10))));
        // Nothing was stored before the seeder is added, so the whole download must come from it.
        EXPECT_EQ(leecher.StoredPieces(), 0);
        leecher.AddPeer(seeder);
        ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(60)))) << leecher.Describe();
        std::string why;
        EXPECT_TRUE(SameFiles(t, leecher.SaveFolder(), &why)) << why;
        EXPECT_EQ(leecher.HashFailures(), 0);
        EXPECT_FALSE(leecher.SawState(SwarmNode::State::Error));
    }
    // Five redirects were followed, the sixth was not.
    const auto log = server.AccessLog();
    // The log covers both cases. /r1 leads through /r2 to /r6, which makes five redirects; the
    // answer from /r6 would be the sixth, so /r7 must not appear.
    EXPECT_NE(log.find("GET /r6 "), std::string::npos);
    EXPECT_EQ(log.find("GET /r7 "), std::string::npos);
    EXPECT_EQ(log.find("GET /f.bin "), std::string::npos);
}

}  // namespace
}  // namespace Rivulo::Swarm
