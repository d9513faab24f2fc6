/*
 * Exercises TCP sockets and listeners over real loopback connections, from address parsing through
 * connecting, transferring and closing to readiness watches. Small helpers turn the asynchronous
 * calls into blocking ones by waiting on a promise that the completion handler fulfils, while the
 * Try calls run directly on the test's thread. Several tests block the single thread of a private
 * I/O pool to keep an asynchronous operation pending, then check that a Try call does not overtake
 * it. Byte patterns with different seeds show whether data was lost, repeated or reordered. Later
 * tests wait on a poller instead of the I/O thread and run its callbacks themselves.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ReadinessPoller.h"
#include "platform/net/IoThreadPool.h"
#include "platform/net/TcpListener.h"
#include "platform/net/TcpSocket.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform::Net;

namespace {

// Gathers accepted sockets from the I/O side and hands them to the waiting test. The handler keeps
// a plain pointer to this object, so no connection may be accepted once it is gone.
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
    // Waits up to 10 seconds for the connection with this zero-based index and returns null if it
    // does not come. The vector keeps its own reference, so an accepted socket stays open even
    // when the caller drops the result.
    std::shared_ptr<TcpSocket> Wait(size_t index = 0) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 10s, [&] { return sockets.size() > index; })) {
            return nullptr;
        }
        return sockets[index];
    }
};

// Blocks until the connect handler has run, which is why the handler may refer to the local
// promise. Called on the thread that has to run that handler, it would wait forever.
std::error_code Connect(const std::shared_ptr<TcpSocket>& socket, const std::string& host, uint16_t port,
                        const std::string& local = {}) {
    std::promise<std::error_code> done;
    socket->AsyncConnect(host, port, local, [&](std::error_code error) { done.set_value(error); });
    return done.get_future().get();
}

// One read, which may bring fewer bytes than the buffer holds. The buffer keeps its size, so
// callers must use only its first n bytes.
std::pair<std::error_code, size_t> Read(const std::shared_ptr<TcpSocket>& socket,
                                        std::vector<uint8_t>& buffer) {
    std::promise<std::pair<std::error_code, size_t>> done;
    socket->AsyncReadSome(buffer, [&](std::error_code error, size_t n) { done.set_value({error, n}); });
    return done.get_future().get();
}

// Repeats partial writes until all bytes are taken: if the first write of 200000 bytes takes
// 65536, the next starts at offset 65536 with 134464 left. A failed assertion leaves only this
// function, and the caller carries on.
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
    // Near misses: too few or too many parts, brackets, a zone suffix or a trailing space. Only a
    // complete, exact literal may count as numeric.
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
    // Port 0 lets the kernel pick a free port, which LocalPort then reports. An error code
    // converts to false when there is no error, so ASSERT_FALSE means success here and below.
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
    // Writing and reading must overlap: the socket buffers may not hold all 200000 bytes, and the
    // writer would then wait for a reader that never starts.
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
    // Everything sent was read above, so the next result must be the end of the stream with no
    // bytes.
    auto [error, n] = Read(server, buffer);
    EXPECT_TRUE(TcpSocket::IsEndOfStream(error)) << error.message();
    EXPECT_EQ(n, 0u);
    listener->Close();
}

TEST(TcpSocket, RefusesHostNamesWithoutLookingThemUp) {
    auto socket = TcpSocket::Create();
    // The refusal arrives through the handler like any other connect result, otherwise this helper
    // would never return.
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
    // The accepted end stays referenced by the recorder and so stays open. The pending read below
    // therefore ends through the client's own close and not through an end of stream.
    ASSERT_NE(accepted.Wait(), nullptr);

    std::weak_ptr<TcpSocket> weak = client;
    // The handler holds a share of the buffer, so the memory lives at least as long as the pending
    // read.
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
    // The second close must not run the read handler again; the call count at the end checks this.
    client->Close();
    client.reset();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(TcpSocket::IsAborted(future.get()));
    // The last reference may be dropped on an I/O thread shortly after the handler has fulfilled
    // the promise, so expiry is polled for about a second (200 times 5 ms).
    for (int i = 0; i < 200 && !weak.expired(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(calls.load(), 1);
}

TEST(TcpSocket, OperationsAfterCloseFailWithoutTouchingTheBuffer) {
    auto socket = TcpSocket::Create();
    socket->Close();
    // The filler value makes any write into the buffer visible in the comparison below.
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
    // The kernel chooses the client's source address, so the expected value is taken from the
    // client. A dual-stack socket sees such a peer as ::ffff:a.b.c.d, and the accepted socket must
    // show the plain dotted form, without a colon.
    EXPECT_EQ(server->RemoteAddress(), client->LocalAddress());
    EXPECT_EQ(server->RemoteAddress().find(':'), std::string::npos) << server->RemoteAddress();
    listener->Close();
}

TEST(TcpListener, StopsAcceptingWhenClosed) {
    auto listener = TcpListener::Create();
    ASSERT_FALSE(listener->Listen("127.0.0.1", 0));
    // Read before closing, while the listener still has a port to report.
    const uint16_t port = listener->LocalPort();
    Accepted accepted;
    listener->StartAccepting(accepted.Handler());
    listener->Close();
    listener->Close();
    std::this_thread::sleep_for(20ms);
    auto client = TcpSocket::Create();
    EXPECT_EQ(Connect(client, "127.0.0.1", port), std::errc::connection_refused);
    // The handler writes this vector under the same mutex on an I/O thread.
    std::lock_guard lock(accepted.mutex);
    EXPECT_TRUE(accepted.sockets.empty());
}

namespace {

// A connected pair: the client, and the accepted end.
struct Pair {
    std::shared_ptr<TcpListener> listener = TcpListener::Create();
    std::shared_ptr<TcpSocket> client;
    std::shared_ptr<TcpSocket> server;

    // Only the client is created on the given pool, so a test can stall that pool's thread and
    // still use the server end. Fatal assertions cannot be used in a constructor; if accepting
    // times out, the server is null, and tests check for that first.
    explicit Pair(IoThreadPool& pool = IoThreadPool::Shared()) : client(TcpSocket::Create(pool)) {
        Accepted accepted;
        EXPECT_FALSE(listener->Listen("127.0.0.1", 0));
        listener->StartAccepting(accepted.Handler());
        EXPECT_FALSE(Connect(client, "127.0.0.1", listener->LocalPort()));
        server = accepted.Wait();
    }
    ~Pair() { listener->Close(); }

    // Reads until `received` holds at least `count` bytes.
    void ReadUntil(std::vector<uint8_t>& received, size_t count) {
        std::vector<uint8_t> buffer(256 * 1024);
        // Bytes already in the vector count towards the total, so a second call with a larger
        // count continues where the first stopped. On an error the loop ends, so a reader thread
        // can still be joined.
        while (received.size() < count) {
            auto [error, n] = Read(server, buffer);
            if (error) {
                ADD_FAILURE() << error.message();
                break;
            }
            received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
};

// Byte i is i * 131 + seed, cut to eight bits: with seed 2 the bytes start 2, 133, 8, the last
// from 264 - 256. The sequence repeats every 256 bytes, and different seeds give different starts.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + seed);
    }
    return bytes;
}

}  // namespace

TEST(TcpSocket, TryWriteGathersOnTheCallingThreadAndNeverOvertakesAPendingWrite) {
    Pair pair;
    ASSERT_NE(pair.server, nullptr);
    const auto header = Pattern(13, 1);
    const auto block = Pattern(16384, 2);
    // The empty span in the middle must neither end the gathering nor add to the count: 13 + 0 +
    // 16384 = 16397 bytes.
    const std::span<const uint8_t> gathered[] = {header, {}, block};
    std::error_code error;
    EXPECT_EQ(pair.client->TryWriteSome(gathered, error), header.size() + block.size());
    EXPECT_FALSE(error) << error.message();

    // Nobody reads: tries fill the socket until it takes nothing more, without an error.
    std::vector<uint8_t> expected(header);
    expected.insert(expected.end(), block.begin(), block.end());
    const auto chunk = Pattern(1 << 20, 3);
    for (int i = 0; i < 1000; ++i) {
        const std::span<const uint8_t> one[] = {chunk};
        // A try may take only part of the chunk, so just the accepted prefix joins the expected
        // stream. Zero without an error means the socket is full.
        const size_t written = pair.client->TryWriteSome(one, error);
        ASSERT_FALSE(error) << error.message();
        expected.insert(expected.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(written));
        if (written == 0) {
            break;
        }
    }
    // A write the strand holds until there is room: a try meanwhile writes nothing.
    const auto tail = Pattern(300000, 4);
    std::promise<std::pair<std::error_code, size_t>> done;
    pair.client->AsyncWriteSome(std::span<const uint8_t>(tail), [&](std::error_code e, size_t n) {
        done.set_value({e, n});
    });
    const auto late = Pattern(100, 5);
    const std::span<const uint8_t> lateOne[] = {late};
    EXPECT_EQ(pair.client->TryWriteSome(lateOne, error), 0u);
    EXPECT_FALSE(error) << error.message();

    std::vector<uint8_t> received;
    // The reader makes the room that the pending write waits for, so it has to run while this
    // thread waits for the write's result.
    std::thread reader([&] { pair.ReadUntil(received, expected.size()); });
    auto [asyncError, asyncWritten] = done.get_future().get();
    reader.join();
    ASSERT_FALSE(asyncError) << asyncError.message();
    // The asynchronous write may also take only part of the tail, so only that part is expected
    // and read. Had the late try written anything, its bytes would show up as a mismatch.
    ASSERT_GT(asyncWritten, 0u);
    // What the strand wrote comes after everything the tries wrote, and the refused try nowhere.
    expected.insert(expected.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(asyncWritten));
    pair.ReadUntil(received, expected.size());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(TcpSocket, ATryWriteAfterAnAsyncWriteWaitsForItEvenWithRoomInTheSocket) {
    // Declared before the pair, so it is destroyed after the sockets that use it.
    IoThreadPool pool(1);
    Pair pair(pool);
    ASSERT_NE(pair.server, nullptr);
    // The client's only I/O thread is held: its strand cannot start the write asked for next.
    std::promise<void> release;
    std::promise<void> holding;
    pool.Post([&] {
        holding.set_value();
        release.get_future().wait();
    });
    // Without this wait the write could reach the I/O thread before it is blocked, and the test
    // would no longer show a write that has not started.
    holding.get_future().wait();
    const auto first = Pattern(5000, 7);
    std::promise<std::pair<std::error_code, size_t>> done;
    pair.client->AsyncWriteSome(std::span<const uint8_t>(first), [&](std::error_code e, size_t n) {
        done.set_value({e, n});
    });
    const auto second = Pattern(3000, 8);
    const std::span<const uint8_t> one[] = {second};
    std::error_code error;
    // The socket is empty and could take these 3000 bytes. The try must still write nothing,
    // because a write counts as pending from the moment it is requested, not from when its strand
    // begins it.
    EXPECT_EQ(pair.client->TryWriteSome(one, error), 0u);
    EXPECT_FALSE(error) << error.message();
    release.set_value();
    auto [asyncError, written] = done.get_future().get();
    ASSERT_FALSE(asyncError) << asyncError.message();
    ASSERT_EQ(written, first.size());
    // Once it completed, tries write again, behind it.
    EXPECT_EQ(pair.client->TryWriteSome(one, error), second.size());
    std::vector<uint8_t> expected(first);
    expected.insert(expected.end(), second.begin(), second.end());
    std::vector<uint8_t> received;
    pair.ReadUntil(received, expected.size());
    EXPECT_TRUE(received == expected);
    pair.client->Close();
}

TEST(TcpSocket, TryWriteFailsOnSocketsNotConnectedClosedOrBroken) {
    const auto bytes = Pattern(64, 6);
    const std::span<const uint8_t> one[] = {bytes};
    std::error_code error;
    auto fresh = TcpSocket::Create();
    EXPECT_EQ(fresh->TryWriteSome(one, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);

    Pair pair;
    ASSERT_NE(pair.server, nullptr);
    pair.client->Close();
    EXPECT_EQ(pair.client->TryWriteSome(one, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);

    // The peer's end goes away: a later try reports the broken connection (and raises no signal).
    Pair broken;
    ASSERT_NE(broken.server, nullptr);
    broken.server->Close();
    // The error left by the closed socket above would end the loop before its first try.
    error.clear();
    // The first writes after the peer's close may still succeed, since the break shows only once
    // the peer's answer has come back. Hence the repetition until an error appears.
    for (int i = 0; i < 100000 && !error; ++i) {
        broken.client->TryWriteSome(one, error);
    }
    EXPECT_TRUE(error == std::errc::broken_pipe || error == std::errc::connection_reset) << error.message();
}

namespace {

// Tries until `count` bytes came (the peer's bytes are on their way through loopback) or a try fails.
size_t TryReadUntil(TcpSocket& socket, std::vector<uint8_t>& received, size_t count, std::error_code& error) {
    std::vector<uint8_t> buffer(64 * 1024);
    // The limit on the rounds turns missing bytes into a short count instead of an endless loop.
    // Zero bytes without an error means that nothing has arrived yet.
    for (int spins = 0; received.size() < count && spins < 1000000; ++spins) {
        const size_t n = socket.TryReadSome(buffer, error);
        if (error) {
            break;
        }
        if (n == 0) {
            std::this_thread::yield();
        }
        received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The total includes what the vector held on entry, so callers compare it with the full
    // expected size and not with the bytes newly read.
    return received.size();
}

}  // namespace

TEST(TcpSocket, TryReadTakesWhatHasArrivedOnTheCallingThreadAndNeverOvertakesAPendingRead) {
    // The client's end reads: its socket is on a pool of its own.
    IoThreadPool pool(1);
    Pair pair(pool);
    ASSERT_NE(pair.server, nullptr);
    std::vector<uint8_t> buffer(64 * 1024);
    std::error_code error;
    // Nothing available is reported as zero bytes without an error, which sets it apart from the
    // end of the stream.
    EXPECT_EQ(pair.client->TryReadSome(buffer, error), 0u) << "nothing has arrived";
    EXPECT_FALSE(error) << error.message();

    const auto first = Pattern(5000, 9);
    const std::span<const uint8_t> firstOne[] = {first};
    ASSERT_EQ(pair.server->TryWriteSome(firstOne, error), first.size());
    std::vector<uint8_t> received;
    EXPECT_EQ(TryReadUntil(*pair.client, received, first.size(), error), first.size());
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(received == first);

    // A read the client's strand cannot start yet (its only I/O thread is held): bytes that arrive
    // meanwhile are that read's, and a try takes none of them.
    std::promise<void> release;
    std::promise<void> holding;
    pool.Post([&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    // The handler shares ownership of the promise, so it can still fulfil it if a failed assertion
    // has already ended the test body.
    auto done = std::make_shared<std::promise<std::pair<std::error_code, size_t>>>();
    auto completed = done->get_future();
    pair.client->AsyncReadSome(buffer, [done](std::error_code e, size_t n) { done->set_value({e, n}); });
    const auto second = Pattern(3000, 10);
    const std::span<const uint8_t> secondOne[] = {second};
    ASSERT_EQ(pair.server->TryWriteSome(secondOne, error), second.size());
    std::vector<uint8_t> other(64 * 1024);
    // These bytes can already be in the socket, but the read requested earlier has the first claim
    // on them.
    EXPECT_EQ(pair.client->TryReadSome(other, error), 0u);
    EXPECT_FALSE(error) << error.message();
    release.set_value();
    if (completed.wait_for(10s) != std::future_status::ready) {
        pair.client->Close();  // the bytes went elsewhere: end the read that waits for them
        FAIL() << "the pending read got nothing";
    }
    auto [asyncError, n] = completed.get();
    ASSERT_FALSE(asyncError) << asyncError.message();
    ASSERT_GT(n, 0u);
    // The pending read got the first of them; tries take the rest, in order.
    received.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    // If the pending read brought all 3000 bytes, this returns at once; if it brought 1000, the
    // tries must supply the other 2000 in order.
    EXPECT_EQ(TryReadUntil(*pair.client, received, second.size(), error), second.size());
    EXPECT_TRUE(received == second);

    // The peer closes: a try reports the end of the stream.
    pair.server->Close();
    received.clear();
    // Asking for one byte that never comes keeps the tries going until the close arrives as an
    // error.
    TryReadUntil(*pair.client, received, 1, error);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(TcpSocket::IsEndOfStream(error)) << error.message();
    pair.client->Close();
}

TEST(TcpSocket, TryReadFailsOnSocketsNotConnectedOrClosed) {
    std::vector<uint8_t> buffer(100);
    std::error_code error;
    auto fresh = TcpSocket::Create();
    EXPECT_EQ(fresh->TryReadSome(buffer, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);

    Pair pair;
    ASSERT_NE(pair.server, nullptr);
    const auto bytes = Pattern(64, 11);
    const std::span<const uint8_t> one[] = {bytes};
    ASSERT_EQ(pair.client->TryWriteSome(one, error), bytes.size());
    pair.server->Close();
    // The client's 64 bytes were sent to this end, yet after its own close the try must report the
    // closed descriptor and deliver none of them.
    EXPECT_EQ(pair.server->TryReadSome(buffer, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

namespace {

// Runs what one wait of the poller hands out; how many there were.
int RunReady(Rivulo::Platform::ReadinessPoller& poller, int timeoutMs) {
    std::vector<Rivulo::Platform::ReadinessPoller::Ready> ready;
    // The wait only collects callbacks; they run afterwards on the calling thread. A timeout of 0
    // checks without blocking.
    poller.Wait(timeoutMs, ready);
    for (auto& callback : ready) {
        callback();
    }
    return static_cast<int>(ready.size());
}

}  // namespace

TEST(TcpSocket, AWatchedSocketWakesItsPollerForBytesForTheEndAndForItsOwnClose) {
    auto poller = Rivulo::Platform::ReadinessPoller::Create();
    Pair pair;
    ASSERT_NE(pair.server, nullptr);
    std::vector<uint8_t> buffer(64 * 1024);
    std::error_code error;
    // Goes to 1 for the bytes, 2 for the peer's end and 3 for the socket's own close. A plain int
    // is enough because RunReady runs the callbacks on this thread.
    int woken = 0;
    ASSERT_TRUE(pair.client->WaitReadable(poller, [&] { ++woken; }));
    EXPECT_EQ(RunReady(*poller, 0), 0) << "nothing has arrived";

    // Bytes arrive: the poller's own thread wakes, and a try there takes them all.
    const auto bytes = Pattern(5000, 12);
    const std::span<const uint8_t> one[] = {bytes};
    ASSERT_EQ(pair.server->TryWriteSome(one, error), bytes.size());
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    EXPECT_EQ(woken, 1);
    std::vector<uint8_t> received;
    EXPECT_EQ(TryReadUntil(*pair.client, received, bytes.size(), error), bytes.size());
    EXPECT_TRUE(received == bytes);

    // The peer's end: readable again, and the try tells the end of the stream.
    ASSERT_TRUE(pair.client->WaitReadable(poller, [&] { ++woken; }));
    pair.server->Close();
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(pair.client->TryReadSome(buffer, error), 0u);
    EXPECT_TRUE(TcpSocket::IsEndOfStream(error)) << error.message();

    // A watch that nothing makes ready ends with the socket's own close, from any thread.
    Pair quiet;
    ASSERT_NE(quiet.server, nullptr);
    ASSERT_TRUE(quiet.client->WaitReadable(poller, [&] { ++woken; }));
    // Closing from another thread must wake the wait below, which would otherwise run to its 20
    // second limit and return 0.
    std::thread closer([&] { quiet.client->Close(); });
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    closer.join();
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(quiet.client->TryReadSome(buffer, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
    // Bytes for the closed socket wake nobody.
    const std::span<const uint8_t> late[] = {bytes};
    quiet.server->TryWriteSome(late, error);
    EXPECT_EQ(RunReady(*poller, 50), 0);
    EXPECT_EQ(woken, 3);
}

TEST(TcpSocket, NothingIsWatchedOnSocketsNotConnectedClosedOrWithAReadPending) {
    auto poller = Rivulo::Platform::ReadinessPoller::Create();
    int woken = 0;
    auto fresh = TcpSocket::Create();
    // A refused watch must not keep its callback: at the end nothing has been woken and the poller
    // watches nothing.
    EXPECT_FALSE(fresh->WaitReadable(poller, [&] { ++woken; }));
    EXPECT_FALSE(fresh->WaitReadable(nullptr, [&] { ++woken; }));

    Pair pair;
    ASSERT_NE(pair.server, nullptr);
    // A pending read has the next bytes: a watch would wake for bytes nobody can try to read.
    std::vector<uint8_t> buffer(1024);
    auto done = std::make_shared<std::promise<size_t>>();
    pair.client->AsyncReadSome(buffer, [done](std::error_code, size_t n) { done->set_value(n); });
    // Refused although no byte has arrived yet: the pending read alone is enough.
    EXPECT_FALSE(pair.client->WaitReadable(poller, [&] { ++woken; }));
    std::error_code error;
    const auto bytes = Pattern(10, 13);
    const std::span<const uint8_t> one[] = {bytes};
    ASSERT_EQ(pair.server->TryWriteSome(one, error), bytes.size());
    auto completed = done->get_future();
    ASSERT_EQ(completed.wait_for(20s), std::future_status::ready);
    EXPECT_GT(completed.get(), 0u);

    pair.client->Close();
    EXPECT_FALSE(pair.client->WaitReadable(poller, [&] { ++woken; }));
    EXPECT_EQ(RunReady(*poller, 0), 0);
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(poller->Watching(), 0u);
}

namespace {

// The voluntary context switches of one thread so far.
long VoluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching at position 0 matters, because the nonvoluntary_ctxt_switches line contains the
        // same text further in. The number after the colon is parsed with its leading whitespace
        // skipped.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    // Reached when the file cannot be read or lacks the line; the caller checks for a negative
    // result before using the count.
    return -1;
}

}  // namespace

TEST(TcpSocket, AWatchedSocketWakesNoIoThreadForItsBytesAndAsioTransfersStillWorkAfterIt) {
    IoThreadPool pool(1);
    std::promise<pid_t> ioThread;
    // The thread reports its own kernel id from inside the pool. With a pool of one, this is the
    // thread whose switches must stay low.
    pool.Post([&] { ioThread.set_value(static_cast<pid_t>(::gettid())); });
    const pid_t tid = ioThread.get_future().get();
    auto poller = Rivulo::Platform::ReadinessPoller::Create();
    Pair pair(pool);
    ASSERT_NE(pair.server, nullptr);
    std::error_code error;
    const auto bytes = Pattern(1000, 14);
    const std::span<const uint8_t> one[] = {bytes};

    // A hundred arrivals, each one waited for by the poller and read by a try: the I/O thread that
    // sleeps in the reactor is not woken for them.
    const long before = VoluntarySwitches(tid);
    ASSERT_GE(before, 0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(pair.client->WaitReadable(poller, [] {}));
        ASSERT_EQ(pair.server->TryWriteSome(one, error), bytes.size());
        ASSERT_EQ(RunReady(*poller, 20000), 1);
        std::vector<uint8_t> received;
        ASSERT_EQ(TryReadUntil(*pair.client, received, bytes.size(), error), bytes.size());
        ASSERT_TRUE(received == bytes);
    }
    // A sleeping thread that wakes and sleeps again adds a voluntary switch, so waking for each
    // arrival would add about 100. The limit of 25 leaves room for a few unrelated ones.
    EXPECT_LT(VoluntarySwitches(tid) - before, 25) << "the I/O thread woke for bytes only the poller waits for";

    // Transfers through the strand find the socket as before, both ways, and so does its option.
    EXPECT_TRUE(pair.client->QueryNoDelay());
    const auto big = Pattern(4 * 1024 * 1024, 15);
    // Four MiB may be more than the socket buffers hold, so writing needs its own thread while
    // this one reads.
    std::thread writer([&] { WriteAll(pair.client, big); });
    std::vector<uint8_t> received;
    pair.ReadUntil(received, big.size());
    writer.join();
    EXPECT_TRUE(received == big);
    ASSERT_EQ(pair.server->TryWriteSome(one, error), bytes.size());
    std::vector<uint8_t> buffer(64 * 1024);
    size_t got = 0;
    while (got < bytes.size()) {
        auto [readError, n] = Read(pair.client, buffer);
        ASSERT_FALSE(readError) << readError.message();
        got += n;
    }
    // Watched once more and closed: the peer sees the end, and the try fails as on any closed socket.
    ASSERT_TRUE(pair.client->WaitReadable(poller, [] {}));
    pair.client->Close();
    // The close itself makes the watch ready, so exactly one callback is handed out even though no
    // bytes came.
    EXPECT_EQ(RunReady(*poller, 20000), 1);
    auto [endError, n] = Read(pair.server, buffer);
    EXPECT_TRUE(TcpSocket::IsEndOfStream(endError)) << endError.message();
    EXPECT_EQ(pair.client->TryReadSome(buffer, error), 0u);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}
