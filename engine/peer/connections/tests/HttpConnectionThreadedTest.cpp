// The web-seed connection against a scripted HTTP server on 127.0.0.1: how blocks are framed, a
// block across two files, and the answers that must fail the connection and never become data.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/EngineSettings.h"
#include "engine/core/peers/Uri.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/connections/HttpConnection.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Zelvano::Client::IPeerTorrent;
using Zelvano::Client::PeerId;
using Zelvano::Client::Uri;
using Zelvano::Client::Connections::HttpConnection;
using json = nlohmann::json;

namespace {

// A torrent manager reduced to the metadata and default settings. Messages are dropped, and
// QueueWait runs its work on the calling thread, so no loop is needed.
class TestTorrent final : public IPeerTorrent {
public:
    explicit TestTorrent(std::shared_ptr<const Zelvano::Common::Torrent> torrent) : torrent_(std::move(torrent)) {}
    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const override { return torrent_; }
    const Zelvano::Client::EngineSettings& EngineSettings() const override { return settings_; }
    void HandleMessage(PeerId&, Zelvano::Client::Messages::PeerMessage&) override {}
    void ProcessQueue(PeerId&) override {}
    void QueueWait(const std::function<void()>& work) override { work(); }

private:
    std::shared_ptr<const Zelvano::Common::Torrent> torrent_;
    Zelvano::Client::EngineSettings settings_;
};

std::string B(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// Writes a bencoded torrent by hand and loads it. One file gives the form with a "length" key,
// several give a "files" list. The dictionary keys are in sorted order (length or files, name,
// piece length, pieces), as bencoding demands. The torrent's name is "T", which is why the
// two-file test serves its files under /s/T/.
std::shared_ptr<const Zelvano::Common::Torrent> MakeTorrent(const std::vector<std::pair<std::string, int64_t>>& files) {
    int64_t total = 0;
    std::string info = "d";
    if (files.size() == 1) {
        total = files[0].second;
        info += B("length") + "i" + std::to_string(total) + "e";
    } else {
        info += B("files") + "l";
        for (const auto& [path, length] : files) {
            total += length;
            info += "d" + B("length") + "i" + std::to_string(length) + "e" + B("path") + "l" + B(path) + "ee";
        }
        info += "e";
    }
    // Rounds up, so that a short last piece counts too: 10000 + 39152 bytes give 49152, and (49152
    // + 16383) / 16384 is 3.
    const auto pieces = static_cast<size_t>((total + 16383) / 16384);
    // A SHA-1 hash takes 20 bytes for each piece, so the number of hashes fits the length. Their
    // content is filler: the tests compare the delivered bytes themselves.
    info += B("name") + B("T") + B("piece length") + "i16384e" + B("pieces") + B(std::string(pieces * 20, 'x')) + "e";
    const std::string text = "d" + B("info") + info + "e";
    return Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary and closes at the end of this statement, before a server is set up
    // to serve the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Builds a request message as it goes over the wire: the length 13 (one id byte and three 4-byte
// numbers), id 6, then piece, offset and length, big-endian. Request(1, 0, 16384) is 17 bytes and
// ends in 00 00 40 00.
std::vector<uint8_t> Request(int32_t piece, int32_t offset, int32_t length) {
    std::vector<uint8_t> bytes = {0, 0, 0, 13, 6};
    for (const int32_t v : {piece, offset, length}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
        }
    }
    return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each byte is widened before the shift; left as uint8_t it would be promoted to int, and a first
// byte of 128 or more would reach the sign bit.
uint32_t BigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Connects web seeds for the tests and reads their answers as peer messages. torrent_ holds the
// torrent of the latest Connect; a second Connect in one test replaces it, so finish with the
// earlier connection first.
class WebSeedConnections : public ::testing::Test {
protected:
    std::shared_ptr<HttpConnection> Connect(const std::string& url, std::shared_ptr<const Zelvano::Common::Torrent> t) {
        auto connection = std::make_shared<HttpConnection>(Uri(url));
        torrent_ = std::make_shared<TestTorrent>(std::move(t));
        connection->SetManager(torrent_);
        connection->SetConnectionTimeout(2s);
        connection->SetProgressTimeout(2s);
        return connection;
    }

    // Receives one whole piece message, as peer I/O asks: the length first, then the rest.
    static std::vector<uint8_t> ReceiveMessage(HttpConnection& connection, std::vector<int32_t>* sizes = nullptr) {
        std::vector<uint8_t> message(4);
        // The four bytes have to come in one receive, since the length is decoded right after
        // without a loop.
        const auto first = connection.ReceiveAsync(message, 0, 4).Get();
        if (sizes) {
            sizes->push_back(static_cast<int32_t>(first));
        }
        const uint32_t length = BigEndian(message.data());
        // The prefix does not count itself: a 16384-byte block has length 16393, and the buffer
        // grows to 16397.
        message.resize(4 + length);
        size_t have = 4;
        while (have < message.size()) {
            const auto n = connection.ReceiveAsync(message, static_cast<int32_t>(have),
                                                   static_cast<int32_t>(message.size() - have))
                               .Get();
            if (sizes) {
                sizes->push_back(static_cast<int32_t>(n));
            }
            // Without this a receive of 0 bytes would leave `have` unchanged and the loop would
            // never end.
            if (n == 0) {
                throw std::runtime_error("nothing received");
            }
            have += n;
        }
        return message;
    }

    Rivulo::Testing::TempDir dir_;
    std::shared_ptr<TestTorrent> torrent_;
};

}  // namespace

TEST_F(WebSeedConnections, ABlockComesAsLengthThenHeaderAndBytes) {
    const auto data = RandomBytes(4 * 16384, 1);
    WriteFile(dir_.Path() / "one.bin", data);
    Rivulo::Testing::ScriptedHttpServer server(dir_.Path(), {{"/one.bin", {{{"file", (dir_.Path() / "one.bin").string()}}}}});
    auto connection = Connect(server.Url("/one.bin"), MakeTorrent({{"one.bin", 4 * 16384}}));

    // An offset may reach past the 16384-byte piece: the position is piece * 16384 + offset, so
    // (1, 16384) starts at 32768, right behind the first block.
    const auto request = Concat(Request(1, 0, 16384), Request(1, 16384, 16384));
    auto send = connection->SendAsync(request, 0, static_cast<int32_t>(request.size()));
    EXPECT_FALSE(send.IsCompleted());  // until the blocks are in
    std::vector<int32_t> sizes;
    const auto message = ReceiveMessage(*connection, &sizes);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 4);
    // The second receive must bring at least the 9 header bytes (id, piece index, offset)
    // together, not in parts.
    EXPECT_GE(sizes[1], 9);
    EXPECT_EQ(BigEndian(message.data()), 16384u + 9);
    EXPECT_EQ(message[4], 7);
    EXPECT_EQ(BigEndian(message.data() + 5), 1u);
    EXPECT_EQ(BigEndian(message.data() + 9), 0u);
    EXPECT_TRUE(std::equal(message.begin() + 13, message.end(), data.begin() + 16384));
    // Piece 1 is in pieces 1 and 2 of the file: one GET for both blocks.
    const auto second = ReceiveMessage(*connection);
    EXPECT_EQ(BigEndian(second.data() + 9), 16384u);
    EXPECT_TRUE(std::equal(second.begin() + 13, second.end(), data.begin() + 32768));
    EXPECT_EQ(send.Get(), request.size());
    const auto requests = server.Requests("/one.bin");
    ASSERT_EQ(requests.size(), 1u);
    // Range ends are inclusive: two blocks from 16384 end at 16384 + 32768 - 1 = 49151.
    EXPECT_EQ(requests[0]["headers"]["Range"], "bytes=16384-49151");
}

// The torrent is 49152 bytes, three pieces, with the file border at 10000 inside piece 0. The base
// URL ends in a slash, and the torrent's name and the file's path are added to it.
TEST_F(WebSeedConnections, ABlockAcrossTwoFilesIsOneMessageAndGapsAreSeparateGets) {
    const auto a = RandomBytes(10000, 2);
    const auto b = RandomBytes(3 * 16384 - 10000, 3);
    WriteFile(dir_.Path() / "a.bin", a);
    WriteFile(dir_.Path() / "b.bin", b);
    Rivulo::Testing::ScriptedHttpServer server(dir_.Path(),
                                               {{"/s/T/a.bin", {{{"file", (dir_.Path() / "a.bin").string()}}}},
                                                {"/s/T/b.bin", {{{"file", (dir_.Path() / "b.bin").string()}}}}});
    auto connection = Connect(server.Url("/s/"), MakeTorrent({{"a.bin", 10000}, {"b.bin", 3 * 16384 - 10000}}));
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());

    // Block 0 crosses the files; block (2, 0) is not next to it.
    const auto request = Concat(Request(0, 0, 16384), Request(2, 0, 16384));
    auto send = connection->SendAsync(request, 0, static_cast<int32_t>(request.size()));
    const auto first = ReceiveMessage(*connection);
    ASSERT_EQ(first.size(), 16384u + 13);
    EXPECT_TRUE(std::equal(first.begin() + 13, first.end(), all.begin()));
    const auto second = ReceiveMessage(*connection);
    EXPECT_EQ(BigEndian(second.data() + 5), 2u);
    EXPECT_TRUE(std::equal(second.begin() + 13, second.end(), all.begin() + 32768));
    EXPECT_EQ(send.Get(), request.size());

    ASSERT_EQ(server.Requests("/s/T/a.bin").size(), 1u);
    EXPECT_EQ(server.Requests("/s/T/a.bin")[0]["headers"]["Range"], "bytes=0-9999");
    const auto bs = server.Requests("/s/T/b.bin");
    ASSERT_EQ(bs.size(), 2u);
    // Block 0 takes 10000 bytes from a.bin and its other 6384 from b.bin. Block (2, 0) starts at
    // 32768, which is 32768 - 10000 = 22768 in b.bin, and ends at that file's last byte, 39151.
    // The two parts do not touch, hence two GETs.
    EXPECT_EQ(bs[0]["headers"]["Range"], "bytes=0-6383");
    EXPECT_EQ(bs[1]["headers"]["Range"], "bytes=22768-39151");
}

TEST_F(WebSeedConnections, RedirectsAreFollowedWithTheirRangeUpToFive) {
    const auto data = RandomBytes(2 * 16384, 4);
    WriteFile(dir_.Path() / "f.bin", data);
    json script = {{"/f.bin", {{{"file", (dir_.Path() / "f.bin").string()}}}}};
    for (int i = 1; i <= 6; ++i) {
        // "r3" sent from /d/r2 has to resolve to /d/r3; the last hop gives a path from the root
        // instead.
        const std::string next = i == 6 ? "/f.bin" : "r" + std::to_string(i + 1);  // relative
        script["/d/r" + std::to_string(i)] = {{{"status", 302}, {"location", next}, {"raw", ""}}};
    }
    Rivulo::Testing::ScriptedHttpServer server(dir_.Path(), script);
    const auto torrent = MakeTorrent({{"f.bin", 2 * 16384}});

    // r2 ... r6 and the file: five redirects.
    auto connection = Connect(server.Url("/d/r2"), torrent);
    const auto request = Request(1, 0, 16384);
    auto send = connection->SendAsync(request, 0, static_cast<int32_t>(request.size()));
    const auto message = ReceiveMessage(*connection);
    EXPECT_TRUE(std::equal(message.begin() + 13, message.end(), data.begin() + 16384));
    EXPECT_EQ(send.Get(), request.size());
    ASSERT_EQ(server.Requests("/f.bin").size(), 1u);
    EXPECT_EQ(server.Requests("/f.bin")[0]["headers"]["Range"], "bytes=16384-32767");

    // From r1: six.
    auto six = Connect(server.Url("/d/r1"), torrent);
    auto failed = six->SendAsync(request, 0, static_cast<int32_t>(request.size()));
    std::vector<uint8_t> buffer(64);
    // The failure must reach both sides: the receive waiting for a block and the send waiting for
    // its completion.
    EXPECT_ANY_THROW(six->ReceiveAsync(buffer, 0, 4).Get());
    EXPECT_ANY_THROW(failed.Get());
    // Still the one request from the first connection: the chain was given up before the file was
    // asked for again.
    EXPECT_EQ(server.Requests("/f.bin").size(), 1u);
}

// Each case gives the connection one faulty answer and checks that no whole block is delivered,
// that the failure names its cause, and that the pending send and a later receive fail as well.
TEST_F(WebSeedConnections, BadAnswersFailAndNeverBecomeABlock) {
    const auto data = RandomBytes(4 * 16384, 5);
    const auto file = (dir_.Path() / "f.bin").string();
    WriteFile(file, data);
    struct Case {
        const char* name;
        json answer;
        const char* message;  // part of the failure's text
    };
    const std::vector<Case> cases = {
        {"404", {{"status", 404}, {"raw", "<html>not here</html>"}}, "404"},
        {"short body", {{"file", file}, {"fault", "short"}}, "No futher data is available"},
        {"200 for a part", {{"file", file}, {"fault", "whole"}}, "the whole file for a part"},
        {"longer body", {{"file", file}, {"fault", "oversize"}}, "more than was asked"},
        {"wrong Content-Range", {{"file", file}, {"fault", "bad_range"}}, "Content-Range"},
        {"stall after the headers", {{"file", file}, {"fault", "stall_headers"}}, "stalled"},
        {"stall mid-body", {{"file", file}, {"fault", "stall_mid"}}, "stalled"},
        {"no answer", {{"stall", "accept"}}, "in time"},
        {"redirect to https", {{"status", 302}, {"location", "https://127.0.0.1:1/f.bin"}, {"raw", ""}}, "refused"},
    };
    const auto torrent = MakeTorrent({{"f.bin", 4 * 16384}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rivulo::Testing::ScriptedHttpServer server(dir_.Path(), {{"/f.bin", {c.answer}}});
        auto connection = Connect(server.Url("/f.bin"), torrent);
        connection->SetConnectionTimeout(300ms);
        connection->SetProgressTimeout(300ms);
        // Bytes 16384 to 32767 lie in the middle of the file, so an answer with the whole file
        // cannot pass for the right part.
        const auto request = Request(0, 16384, 16384);
        auto send = connection->SendAsync(request, 0, static_cast<int32_t>(request.size()));
        std::vector<uint8_t> message(4 + 16393);
        size_t have = 0;
        std::string failure;
        try {
            while (have < message.size()) {
                // Reads in the same steps as ReceiveMessage, but `have` keeps its count when a
                // receive throws, so the checks below can tell a partial block from a whole one.
                const auto n = connection->ReceiveAsync(message, static_cast<int32_t>(have),
                                                         have == 0 ? 4 : static_cast<int32_t>(message.size() - have))
                                   .Get();
                ASSERT_GT(n, 0u);
                have += n;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Some bytes may come before the failure, as when the body stalls midway; only a complete
        // message is ruled out.
        EXPECT_LT(have, 4u + 16393u) << "a whole block was delivered";
        // If nothing was thrown the text is empty, and the search for the expected part fails too.
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
        EXPECT_ANY_THROW(send.Get());
        // Every later transfer fails too.
        EXPECT_ANY_THROW(connection->ReceiveAsync(message, 0, 4).Get());
    }
}
