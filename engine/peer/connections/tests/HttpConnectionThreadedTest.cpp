// The web-seed connection as it stands: made only for "http" addresses, fixed properties, no
// connect step, and transfers that end at once with nothing moved, so peer I/O fails the receive.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <vector>

#include "engine/core/peers/Uri.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/connections/HttpConnection.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/encryption/PlainTextEncryption.h"

using Zelvano::Client::Uri;
using Zelvano::Client::Connections::HttpConnection;
using Zelvano::Client::Connections::PeerIO;

TEST(HttpConnections, TakeOnlyHttpAddresses) {
    EXPECT_NO_THROW(HttpConnection(Uri("http://127.0.0.1:8080/files/")));
    EXPECT_NO_THROW(HttpConnection(Uri("HTTP://127.0.0.1/a")));
    try {
        HttpConnection(Uri("https://127.0.0.1/a"));
        FAIL() << "an https address was taken";
    } catch (const Zelvano::ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Scheme is not http");
    }
}

TEST(HttpConnections, TransfersEndAtOnceWithNothingMoved) {
    HttpConnection connection(Uri("http://127.0.0.1:1/a"));
    EXPECT_TRUE(connection.Connected());
    EXPECT_FALSE(connection.CanReconnect());
    EXPECT_FALSE(connection.IsIncoming());
    EXPECT_EQ(connection.AddressBytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_TRUE(connection.Uri().has_value());
    EXPECT_EQ(connection.Uri()->ToString(), "http://127.0.0.1:1/a");
    connection.ConnectAsync({}).Get();
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(connection.ReceiveAsync(buffer, 0, 16).Get(), 0u);
    EXPECT_EQ(connection.SendAsync(buffer, 4, 12).Get(), 0u);
    EXPECT_THROW(static_cast<void>(connection.ReceiveAsync(buffer, 8, 16)), Zelvano::ArgumentOutOfRangeException);
    connection.Dispose();
    EXPECT_TRUE(connection.Disposed());
}

TEST(HttpConnections, PeerIOReportsTheReceiveAsFailed) {
    auto connection = std::make_shared<HttpConnection>(Uri("http://127.0.0.1:1/a"));
    std::atomic<int> calls{0};
    std::atomic<bool> failed{false};
    PeerIO::EnqueueReceiveMessage(connection, std::make_shared<Zelvano::Client::Encryption::PlainTextEncryption>(),
                                  nullptr, nullptr, nullptr, nullptr,
                                  [&](bool succeeded, std::shared_ptr<Zelvano::Client::Messages::PeerMessage> message,
                                      const std::any&) {
                                      failed = !succeeded && message == nullptr;
                                      ++calls;
                                  });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(calls.load(), 1);
    EXPECT_TRUE(failed);
}
