// Web-seed requests without a network: the GETs a range of the torrent becomes, the addresses of
// its files, and sends that ask nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/peers/Uri.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/connections/HttpConnection.h"

using Zelvano::Client::Uri;
using Zelvano::Client::Connections::HttpConnection;
using WebRequest = HttpConnection::WebRequest;

namespace {

// Builds small torrents in memory as bencoded text and checks what HttpConnection makes of them,
// then drives connections directly. B writes a bencoded string, its byte count, a colon and the
// bytes, so B("name") gives 4:name; MakeTorrent joins these and has Torrent::Load parse the
// result. The range tests pass that torrent, a base address and a byte range to the static
// CreateWebRequests; the range's end is exclusive, while a WebRequest's last byte is inclusive.
// The later tests set no torrent on their connections and look at when SendAsync and ReceiveAsync
// complete, wait or fail.
std::string B(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A torrent of the files (one file: single-file); paths use '/' between components.
std::shared_ptr<Zelvano::Common::Torrent> MakeTorrent(const std::string& name, int32_t pieceLength,
                                                      const std::vector<std::pair<std::string, int64_t>>& files) {
    int64_t total = 0;
    for (const auto& file : files) {
        total += file.second;
    }
    // Rounds up, so a short last piece counts too: 9000 bytes in pieces of 16384 give 25383 /
    // 16384 = 1, and 4 * 262144 bytes in pieces of 262144 give exactly 4.
    const auto pieces = static_cast<size_t>((total + pieceLength - 1) / pieceLength);
    // Bencoded dictionaries need their keys in sorted order, so the keys must be appended as files
    // or length, name, piece length, pieces.
    std::string info = "d";
    // A single file is described by its length and the torrent's name alone; the path given in
    // files[0] is not written anywhere.
    if (files.size() == 1) {
        info += B("length") + "i" + std::to_string(files[0].second) + "e";
    } else {
        info += B("files") + "l";
        for (const auto& [path, length] : files) {
            info += "d" + B("length") + "i" + std::to_string(length) + "e" + B("path") + "l";
            size_t start = 0;
            for (;;) {
                const size_t slash = path.find('/', start);
                // On the last component slash is npos, and npos - start still exceeds what is
                // left, so substr stops at the end of the path. "dir/b.bin" becomes 3:dir and then
                // 5:b.bin.
                info += B(path.substr(start, slash - start));
                if (slash == std::string::npos) {
                    break;
                }
                start = slash + 1;
            }
            // Closes two levels, the path list and then this file's dictionary; the files list
            // itself is closed after the loop.
            info += "ee";
        }
        info += "e";
    }
    // The pieces string must hold 20 bytes, one SHA-1 hash, per piece. Filler is enough here
    // because no piece data is ever hashed.
    info += B("name") + B(name) + B("piece length") + "i" + std::to_string(pieceLength) + "e" + B("pieces") +
            B(std::string(pieces * 20, 'x')) + "e";
    const std::string text = "d" + B("info") + info + "e";
    return Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

TEST(WebSeedRequests, ABlockOfASingleFileIsOneRangedGet) {
    const auto torrent = MakeTorrent("one.bin", 262144, {{"one.bin", 4 * 262144}});
    // Piece 2, offset 16384, 16384 bytes.
    const int64_t start = 2 * 262144 + 16384;
    // The start is 524288 + 16384 = 540672. The exclusive end 557056 becomes the inclusive last
    // byte 557055, and Expected counts both ends: 557055 - 540672 + 1 = 16384.
    const auto requests = HttpConnection::CreateWebRequests("http://h/files/one.bin", *torrent, start, start + 16384);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (WebRequest{"http://h/files/one.bin", 540672, 557055, 4 * 262144}));
    EXPECT_EQ(requests[0].Expected(), 16384);
}

TEST(WebSeedRequests, RangesAcrossFilesAreSplitPerFile) {
    const auto torrent = MakeTorrent("T", 16384, {{"a.bin", 1000}, {"dir/b.bin", 5000}, {"c.bin", 3000}});
    struct Case {
        const char* name;
        int64_t start, end;
        std::vector<WebRequest> expected;
    };
    // In the torrent a.bin covers bytes 0 to 999, dir/b.bin 1000 to 5999 and c.bin 6000 to 8999.
    // So 900 to 1500 takes the last 100 bytes of a.bin and the first 500 of dir/b.bin. The last
    // case starts and ends exactly on file borders and must not yield empty requests for the
    // neighbours.
    const std::vector<Case> cases = {
        {"into the second file", 900, 1500,
         {{"http://h/T/a.bin", 900, 999, 1000}, {"http://h/T/dir/b.bin", 0, 499, 5000}}},
        {"inside one file", 1100, 1200, {{"http://h/T/dir/b.bin", 100, 199, 5000}}},
        {"all three", 0, 9000,
         {{"http://h/T/a.bin", 0, 999, 1000},
          {"http://h/T/dir/b.bin", 0, 4999, 5000},
          {"http://h/T/c.bin", 0, 2999, 3000}}},
        {"ending on a file's end", 1000, 6000, {{"http://h/T/dir/b.bin", 0, 4999, 5000}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpConnection::CreateWebRequests("http://h/", *torrent, c.start, c.end), c.expected) << c.name;
    }
}

TEST(WebSeedRequests, TheBaseAddressDecidesWhereFilesAre) {
    const auto multi = MakeTorrent("T", 16384, {{"a.bin", 10}, {"sub/b.bin", 10}});
    const auto single = MakeTorrent("s.bin", 16384, {{"s.bin", 10}});
    struct Case {
        std::string base;
        bool multiFile;
        std::string expected;  // the address of the last file
    };
    const std::vector<Case> cases = {
        {"http://h/seed/", true, "http://h/seed/T/sub/b.bin"},  // "/": name and path appended
        {"http://h/seed/T", true, "http://h/seed/sub/b.bin"},   // resolved: the last segment goes
        {"http://h:81", true, "http://h:81/sub/b.bin"},
        {"http://h/seed/", false, "http://h/seed/s.bin"},
        {"http://h/seed/other.bin", false, "http://h/seed/other.bin"},  // the file itself
    };
    for (const auto& c : cases) {
        // The range spans the whole torrent, 10 + 10 bytes or 10, so the last request belongs to
        // the last file.
        const auto requests = HttpConnection::CreateWebRequests(c.base, c.multiFile ? *multi : *single, 0,
                                                                c.multiFile ? 20 : 10);
        ASSERT_FALSE(requests.empty()) << c.base;
        EXPECT_EQ(requests.back().Url, c.expected) << c.base;
    }
}

TEST(WebSeedRequests, NamesAndPathsArePercentEncodedAsUtf8) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"plain-name_1.2~x", "plain-name_1.2~x"},
        {"50%.txt", "50%25.txt"},
        {"a#b", "a%23b"},
        {"a?b", "a%3Fb"},
        {"x:y", "x%3Ay"},
        {"with space", "with%20space"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"a/b", "a%2Fb"},
    };
    for (const auto& [text, encoded] : table) {
        EXPECT_EQ(HttpConnection::PercentEncode(text), encoded) << text;
    }
    // In a torrent: each component on its own, the name too.
    const auto torrent = MakeTorrent("my files", 16384, {{"50%.txt", 5}, {"d ir/a#b", 5}, {"x:y", 5}});
    // The slash between d ir and a#b survives because the components are encoded separately;
    // PercentEncode on the joined path would turn it into %2F, as the table shows.
    const auto requests = HttpConnection::CreateWebRequests("http://h/s/", *torrent, 0, 15);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Url, "http://h/s/my%20files/50%25.txt");
    EXPECT_EQ(requests[1].Url, "http://h/s/my%20files/d%20ir/a%23b");
    EXPECT_EQ(requests[2].Url, "http://h/s/my%20files/x%3Ay");
    // A name of dots is no step up.
    const auto dots = MakeTorrent("..", 16384, {{"f", 5}});
    // Dots inside a longer name stay as they are, as in 50%25.txt, but a name of just two dots is
    // encoded. With one file the address ends in the torrent's name, so f does not appear.
    EXPECT_EQ(HttpConnection::CreateWebRequests("http://h/s/", *dots, 0, 5).front().Url, "http://h/s/%2E%2E");
}

TEST(WebSeedRequests, ASendWithoutRequestsCompletesAtOnceAndAsksNothing) {
    auto connection = std::make_shared<HttpConnection>(Uri("http://127.0.0.1:1/a"));
    // interested (id 2), a keep-alive, have 5 (id 4): sent as one bundle.
    const std::vector<uint8_t> bytes = {0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0, 5};
    auto task = connection->SendAsync(bytes, 0, static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Get(), bytes.size());
    // A message cut at the end of a send is kept for the next one.
    auto first = connection->SendAsync(bytes, 0, 7);
    ASSERT_TRUE(first.IsCompleted());
    EXPECT_EQ(first.Get(), 7u);
    auto rest = connection->SendAsync(bytes, 7, static_cast<int32_t>(bytes.size()) - 7);
    ASSERT_TRUE(rest.IsCompleted());
    EXPECT_EQ(rest.Get(), bytes.size() - 7);
}

TEST(WebSeedRequests, ASecondReceiveWhileOneWaitsIsRefused) {
    auto connection = std::make_shared<HttpConnection>(Uri("http://127.0.0.1:1/a"));
    std::vector<uint8_t> buffer(16);
    auto waiting = connection->ReceiveAsync(buffer, 0, 16);
    EXPECT_FALSE(waiting.IsCompleted());  // nothing was asked yet
    try {
        // The refusal is thrown by the call itself, not stored in the returned task, so no Get is
        // needed to see it.
        connection->ReceiveAsync(buffer, 0, 16);
        ADD_FAILURE() << "a second receive was taken";
    } catch (const Zelvano::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Cannot call BeginReceive twice");
    }
    connection->Dispose();
    // After Dispose a receive gives 0 bytes instead of the refusal, even though the first one was
    // never answered.
    EXPECT_EQ(connection->ReceiveAsync(buffer, 0, 16).Get(), 0u);
}

TEST(WebSeedRequests, FixedShapeAndOnlyHttpAddresses) {
    // The upper-case scheme is accepted, so its case does not matter.
    auto connection = std::make_shared<HttpConnection>(Uri("HTTP://127.0.0.1:8080/files/"));
    EXPECT_TRUE(connection->Connected());
    EXPECT_FALSE(connection->CanReconnect());
    EXPECT_FALSE(connection->IsIncoming());
    EXPECT_EQ(connection->AddressBytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(connection->ConnectionTimeout(), std::chrono::seconds(10));
    // The https entry shows that the scheme must match as a whole, not just begin with http.
    for (const char* address : {"https://127.0.0.1/a", "udp://127.0.0.1/a", "ftp://127.0.0.1/a"}) {
        try {
            HttpConnection{Uri(address)};
            ADD_FAILURE() << address << " was taken";
        } catch (const Zelvano::ArgumentException& e) {
            EXPECT_STREQ(e.what(), "Scheme is not http");
        }
    }
    // A request with no torrent behind the connection fails the send, and every later one.
    const std::vector<uint8_t> request = {0, 0, 0, 13, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0};
    // A request message: length 13, id 6, piece 0, offset 0 and 0x4000 = 16384 bytes. The error is
    // held in the completed task and comes out at Get.
    auto task = connection->SendAsync(request, 0, static_cast<int32_t>(request.size()));
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_ANY_THROW(task.Get());
    std::vector<uint8_t> buffer(16);
    EXPECT_ANY_THROW(connection->ReceiveAsync(buffer, 0, 16).Get());
    connection->Dispose();
    EXPECT_TRUE(connection->Disposed());
    // Disposal takes precedence over the earlier failure: the same receive that threw above now
    // ends with 0.
    EXPECT_EQ(connection->ReceiveAsync(buffer, 0, 16).Get(), 0u);
}
