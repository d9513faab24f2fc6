#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/IoThreadPool.h"
#include "platform/net/TcpListener.h"
#include "platform/net/TcpSocket.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform::Net;

namespace {

struct Accepted {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::shared_ptr<TcpSocket>> sockets;

    TcpListener::AcceptHandler Handler() {
        return [this](std::shared_ptr<TcpSocket> socket) {
            std::lock_guard lock(mutex);
            sockets.push_back(std::move(socket));
            cv.notify_all();
        };
    }
    std::shared_ptr<TcpSocket> Wait(size_t index = 0) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 10s, [&] { return sockets.size() > index; })) {
            return nullptr;
        }
        return sockets[index];
    }
};

std::error_code Connect(const std::shared_ptr<TcpSocket>& socket, const std::string& host, uint16_t port,
                        const std::string& local = {}) {
    std::promise<std::error_code> done;
    socket->AsyncConnect(host, port, local, [&](std::error_code error) { done.set_value(error); });
    return done.get_future().get();
}

std::pair<std::error_code, size_t> Read(const std::shared_ptr<TcpSocket>& socket,
                                        std::vector<uint8_t>& buffer) {
    std::promise<std::pair<std::error_code, size_t>> done;
    socket->AsyncReadSome(buffer, [&](std::error_code error, size_t n) { done.set_value({error, n}); });
    return done.get_future().get();
}

void WriteAll(const std::shared_ptr<TcpSocket>& socket, const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        std::promise<std::pair<std::error_code, size_t>> done;
        socket->AsyncWriteSome(std::span<const uint8_t>(bytes).subspan(written),
                               [&](std::error_code error, size_t n) {
                                   done.set_value({error, n});
                               });
        auto [error, n] = done.get_future().get();
        ASSERT_FALSE(error) << error.message();
        written += n;
    }
}

}  // namespace

TEST(Address, TellsAddressLiteralsFromNames) {
    for (const char* literal : {"127.0.0.1", "10.0.0.5", "::1", "::", "2001:db8::7", "::ffff:1.2.3.4"}) {
        EXPECT_TRUE(IsNumericAddress(literal)) << literal;
    }
    for (const char* name :
         {"", "localhost", "peer.example", "1.2.3", "1.2.3.4.5", "[::1]", "fe80::1%eth0", "1.2.3.4 "}) {
        EXPECT_FALSE(IsNumericAddress(name)) << name;
    }
    EXPECT_TRUE(IsUnspecifiedAddress(""));
    EXPECT_TRUE(IsUnspecifiedAddress("0.0.0.0"));
    EXPECT_TRUE(IsUnspecifiedAddress("::"));
    EXPECT_FALSE(IsUnspecifiedAddress("127.0.0.1"));
    EXPECT_TRUE(IsIPv6Address("::1"));
    EXPECT_FALSE(IsIPv6Address("127.0.0.1"));
}

TEST(TcpSocket, ConnectsAcceptsAndMovesBytes) {
    auto listener = TcpListener::Create();
    ASSERT_FALSE(listener->Listen("127.0.0.1", 0));
    ASSERT_NE(listener->LocalPort(), 0);
    Accepted accepted;
    listener->StartAccepting(accepted.Handler());

    auto client = TcpSocket::Create();
    ASSERT_FALSE(Connect(client, "127.0.0.1", listener->LocalPort(), "127.0.0.3"));
    auto server = accepted.Wait();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->RemoteAddress(), "127.0.0.3");
    EXPECT_EQ(server->RemotePort(), client->LocalPort());
    EXPECT_EQ(client->RemotePort(), listener->LocalPort());
    EXPECT_TRUE(client->QueryNoDelay());
    EXPECT_TRUE(server->QueryNoDelay());

    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 31);
    }
    std::thread writer([&] { WriteAll(client, bytes); });
    std::vector<uint8_t> received;
    std::vector<uint8_t> buffer(65536);
    while (received.size() < bytes.size()) {
        auto [error, n] = Read(server, buffer);
        ASSERT_FALSE(error) << error.message();
        received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    writer.join();
    EXPECT_EQ(received, bytes);

    client->Close();
    auto [error, n] = Read(server, buffer);
    EXPECT_TRUE(TcpSocket::IsEndOfStream(error)) << error.message();
    EXPECT_EQ(n, 0u);
    listener->Close();
}

TEST(TcpSocket, RefusesHostNamesWithoutLookingThemUp) {
    auto socket = TcpSocket::Create();
    EXPECT_EQ(Connect(socket, "localhost", 80), std::errc::invalid_argument);
    EXPECT_EQ(Connect(socket, "peer.example", 6881), std::errc::invalid_argument);
}

TEST(TcpSocket, CloseEndsPendingOperationsOnceAndTheSocketOutlivesItsOwner) {
    auto listener = TcpListener::Create();
    ASSERT_FALSE(listener->Listen("127.0.0.1", 0));
    Accepted accepted;
    listener->StartAccepting(accepted.Handler());
    auto client = TcpSocket::Create();
    ASSERT_FALSE(Connect(client, "127.0.0.1", listener->LocalPort()));
    ASSERT_NE(accepted.Wait(), nullptr);

    std::weak_ptr<TcpSocket> weak = client;
    auto buffer = std::make_shared<std::vector<uint8_t>>(16);
    std::promise<std::error_code> done;
    std::atomic<int> calls{0};
    client->AsyncReadSome(*buffer, [&, buffer](std::error_code error, size_t) {
        ++calls;
        // The handler runs with the socket still there although its owner let go.
        EXPECT_FALSE(weak.expired());
        done.set_value(error);
    });
    client->Close();
    client->Close();
    client.reset();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(TcpSocket::IsAborted(future.get()));
    for (int i = 0; i < 200 && !weak.expired(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(calls.load(), 1);
}

TEST(TcpSocket, OperationsAfterCloseFailWithoutTouchingTheBuffer) {
    auto socket = TcpSocket::Create();
    socket->Close();
    std::vector<uint8_t> buffer(8, 0xAA);
    auto [error, n] = Read(socket, buffer);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xAA));
    EXPECT_EQ(Connect(socket, "127.0.0.1", 1), std::errc::bad_file_descriptor);
}

TEST(TcpListener, ListenFailuresAreReported) {
    auto first = TcpListener::Create();
    ASSERT_FALSE(first->Listen("127.0.0.1", 0));
    EXPECT_TRUE(first->Listen("127.0.0.1", 0)) << "a second Listen must fail";
    auto second = TcpListener::Create();
    EXPECT_EQ(second->Listen("127.0.0.1", first->LocalPort()), std::errc::address_in_use);
    EXPECT_EQ(TcpListener::Create()->Listen("localhost", 0), std::errc::invalid_argument);
    first->Close();
}

TEST(TcpListener, ADualStackListenerShowsIPv4PeersAsIPv4) {
    auto listener = TcpListener::Create();
    if (listener->Listen("::", 0)) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    Accepted accepted;
    listener->StartAccepting(accepted.Handler());
    auto client = TcpSocket::Create();
    ASSERT_FALSE(Connect(client, "127.0.0.2", listener->LocalPort()));
    auto server = accepted.Wait();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->RemoteAddress(), client->LocalAddress());
    EXPECT_EQ(server->RemoteAddress().find(':'), std::string::npos) << server->RemoteAddress();
    listener->Close();
}

TEST(TcpListener, StopsAcceptingWhenClosed) {
    auto listener = TcpListener::Create();
    ASSERT_FALSE(listener->Listen("127.0.0.1", 0));
    const uint16_t port = listener->LocalPort();
    Accepted accepted;
    listener->StartAccepting(accepted.Handler());
    listener->Close();
    listener->Close();
    std::this_thread::sleep_for(20ms);
    auto client = TcpSocket::Create();
    EXPECT_EQ(Connect(client, "127.0.0.1", port), std::errc::connection_refused);
    std::lock_guard lock(accepted.mutex);
    EXPECT_TRUE(accepted.sockets.empty());
}
