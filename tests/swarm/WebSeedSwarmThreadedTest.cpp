// Web seeds in a download: a torrent fetched only from an HTTP server on 127.0.0.1 through its
// url-list, and servers that answer wrongly, which lose their web seed while a seeder beside them
// completes the download with no bad piece.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/connections/HttpConnection.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/swarm/support/SwarmNode.h"

namespace Rivulo::Swarm {
namespace {

using json = nlohmann::json;
using Zelvano::Client::Connections::HttpConnection;

NodeOptions WebSeedNode(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    NodeOptions options = At("127.0.0.1");
    options.webSeedDelay = std::chrono::milliseconds(0);
    options.webSeedTimeout = timeout;
    return options;
}

// The URL path of each file as the web seed asks for it: `prefix` + the encoded components.
std::string Encoded(const std::string& path) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        out += HttpConnection::PercentEncode(path.substr(start, slash - start));
        if (slash == std::string::npos) {
            return out;
        }
        out += "/";
        start = slash + 1;
    }
}

int WebSeedsConnected(SwarmNode& node) {
    return Zelvano::Client::ClientEngine::MainLoop().QueueWait([&] {
        int count = 0;
        for (const auto& id : node.Manager().Peers().ConnectedPeers) {
            count += node.Manager().IsWebSeed(*id) ? 1 : 0;
        }
        return count;
    });
}

TEST(WebSeedSwarmThreadedTest, ADownloadServedOnlyByAWebSeedIsByteIdentical) {
    struct Case {
        const char* name;
        bool multiFile;
        std::string base;  // after the server's address
    };
    const std::vector<Case> cases = {
        {"single file, the file's address", false, "/w/other-name.bin"},
        {"single file, a folder", false, "/w/"},
        {"several files, a folder", true, "/w/"},
        {"several files, no slash", true, "/w/T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TempDir dir("webseed-swarm");
        TorrentSpec layout;
        layout.name = "T";
        layout.pieceLength = 32 * 1024;
        layout.seed = 61;
        if (c.multiFile) {
            // Names a URL must encode.
            layout.files = {{"50%.txt", 70000}, {"a#b", 33333}, {"a?b", 1000}, {"x:y", 50000}, {"sub dir/f.bin", 90000}};
        } else {
            layout.files = {{"T", 300000}};
        }
        Testing::TempDir serverDir("webseed-swarm-server");
        const auto made = Generate(layout, dir / "web");
        json script = json::object();
        for (size_t i = 0; i < made.files.size(); ++i) {
            const auto file = (dir / "web" / made.relativePaths[i]).string();
            std::string path;
            if (!c.multiFile) {
                path = c.base.back() == '/' ? c.base + "T" : c.base;
            } else {
                path = (c.base.back() == '/' ? c.base + "T/" : std::string("/w/")) + Encoded(made.files[i].path);
            }
            script[path] = {{{"file", file}}};
        }
        Testing::ScriptedHttpServer server(serverDir.Path(), script);
        layout.webSeeds = {server.Url(c.base)};
        const auto t = Describe(layout);

        SwarmNode leecher(t, dir / "leech", WebSeedNode());
        leecher.Start();
        ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(60)))) << leecher.Describe();
        std::string why;
        EXPECT_TRUE(SameFiles(t, dir / "leech", &why)) << why;
        EXPECT_EQ(leecher.HashFailures(), 0);
        for (const auto& [path, answers] : script.items()) {
            EXPECT_FALSE(server.Requests(path).empty()) << path << " was never asked for";
        }
        // Counted as a peer's blocks are (a short last block counts as overhead).
        EXPECT_GT(leecher.Manager().Monitor().DataBytesDownloaded(), t.totalLength - 16384);
    }
}

// One seeder for every case: a leecher of its own meets a faulty web seed first, then the seeder.
class WebSeedFaults : public ::testing::TestWithParam<std::pair<const char*, json>> {
protected:
    static void SetUpTestSuite() {
        dir_ = new Testing::TempDir("webseed-faults");
        layout_ = new TorrentSpec();
        // Over the 2 MiB a web seed is asked for at once: its range is a part of the file.
        layout_->name = "f.bin";
        layout_->files = {{"f.bin", (2 << 20) + 64 * 1024}};
        layout_->pieceLength = 32 * 1024;
        layout_->seed = 62;
        const auto seeded = Generate(*layout_, *dir_ / "seed");
        file_ = new std::string((*dir_ / "seed" / seeded.relativePaths[0]).string());
        seeder_ = new SwarmNode(seeded, *dir_ / "seed", At("127.0.0.1"));
        seeder_->Start();
    }
    static void TearDownTestSuite() {
        delete seeder_;
        delete file_;
        delete layout_;
        delete dir_;
    }

    static Testing::TempDir* dir_;
    static TorrentSpec* layout_;
    static std::string* file_;
    static SwarmNode* seeder_;
};
Testing::TempDir* WebSeedFaults::dir_ = nullptr;
TorrentSpec* WebSeedFaults::layout_ = nullptr;
std::string* WebSeedFaults::file_ = nullptr;
SwarmNode* WebSeedFaults::seeder_ = nullptr;

TEST_P(WebSeedFaults, TheWebSeedIsDroppedAndTheSeederCompletesTheDownload) {
    ASSERT_TRUE(seeder_->WaitComplete(BuildScale::Wait(Seconds(30)))) << seeder_->Describe();
    json answer = GetParam().second;
    if (answer.contains("file")) {
        answer["file"] = *file_;
    }
    Testing::TempDir serverDir("webseed-faults-server");
    Testing::ScriptedHttpServer server(serverDir.Path(), {{"/f.bin", {answer}}});
    TorrentSpec layout = *layout_;
    layout.webSeeds = {server.Url("/f.bin")};
    const auto t = Describe(layout);
    Testing::TempDir leechDir("webseed-faults-leech");
    SwarmNode leecher(t, leechDir.Path(), WebSeedNode(std::chrono::milliseconds(300)));
    leecher.Start();
    // The web seed asks first; the seeder joins once it has been dropped for its failure.
    ASSERT_TRUE(server.WaitForLog([](const json& e) { return e.value("path", "") == "/f.bin"; },
                                  std::chrono::seconds(BuildScale::Wait(Seconds(20)))));
    EXPECT_TRUE(leecher.WaitFor([&] { return WebSeedsConnected(leecher) == 0; }, BuildScale::Wait(Seconds(10))));
    leecher.AddPeer(*seeder_);
    ASSERT_TRUE(leecher.WaitComplete(BuildScale::Wait(Seconds(60)))) << leecher.Describe();
    std::string why;
    EXPECT_TRUE(SameFiles(t, leecher.SaveFolder(), &why)) << why;
    EXPECT_EQ(leecher.HashFailures(), 0);
    EXPECT_FALSE(leecher.SawState(SwarmNode::State::Error));
    // Dropped for good: it was asked once.
    EXPECT_EQ(server.Requests("/f.bin").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WebSeedFaults,
    ::testing::Values(
        std::pair<const char*, json>{"NotFound", {{"status", 404}, {"raw", "<html>missing</html>"}}},
        std::pair<const char*, json>{"ShortBody", {{"file", ""}, {"fault", "short"}}},
        std::pair<const char*, json>{"WholeFileForAPart", {{"file", ""}, {"fault", "whole"}}},
        std::pair<const char*, json>{"LongerBody", {{"file", ""}, {"fault", "oversize"}}},
        std::pair<const char*, json>{"WrongContentRange", {{"file", ""}, {"fault", "bad_range"}}},
        std::pair<const char*, json>{"StallAfterHeaders", {{"file", ""}, {"fault", "stall_headers"}}},
        std::pair<const char*, json>{"StallMidBody", {{"file", ""}, {"fault", "stall_mid"}}},
        std::pair<const char*, json>{"RedirectToHttps",
                                     {{"status", 302}, {"location", "https://127.0.0.1:1/f.bin"}, {"raw", ""}}}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace Rivulo::Swarm
