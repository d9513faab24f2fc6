// Piece frames through a loopback socket pair between two I/O pools (one thread each): the peer
// wire path (encode, chunked send, framed receive, decode, with traffic monitors) beside a plain
// Asio copy of the same bytes (16397-byte writes, 64 KiB reads) in the same run. Counters: MB/s
// and the process's CPU seconds per GiB moved (both pools, user and system).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/core/ConnectionMonitor.h"
#include "engine/core/MainLoop.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/net/IoThreadPool.h"
#include "platform/net/TcpListener.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/detail/IoContext.h"

namespace {

using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using Rivulo::Platform::Net::IoThreadPool;
namespace asio = boost::asio;

constexpr int32_t Block = 16384;
constexpr int64_t FramesPerRound = 4096;  // 64 MiB of blocks
// A piece frame adds 13 bytes to its block: 4 of length, 1 of message id, 4 of piece index and 4
// of offset, so 16384 + 13 = 16397.
constexpr int64_t FrameBytes = Block + 13;

// RUSAGE_SELF sums the threads of the whole process, so the difference of two readings includes
// both pools and also the benchmark and main loop threads. A time of 1 s and 250000 us becomes
// 1.25.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Created on first use and never deleted, so its thread outlives both benchmarks and no shutdown
// order matters at exit. Both benchmarks share it, which keeps their threading the same.
IoThreadPool& SenderPool() {
    static auto* pool = new IoThreadPool(1);
    return *pool;
}

IoThreadPool& ReceiverPool() {
    static auto* pool = new IoThreadPool(1);
    return *pool;
}

// Turns the summed CPU time into a cost per GiB. One round moves 4096 * 16397 = 67162112 bytes,
// about 0.0625 GiB, so 0.05 s of CPU would be reported as about 0.8.
void Report(benchmark::State& state, int64_t bytes, double cpuSeconds) {
    state.SetBytesProcessed(bytes);
    const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    state.counters["cpu_s_per_GiB"] = benchmark::Counter(cpuSeconds / gib);
}

// A reusable one-shot signal from an I/O thread to the benchmark thread. A Signal() that comes
// before Wait() is remembered in the flag, and Wait() clears it so the same object serves the next
// round. Several signals before one Wait() count as one.
class Done {
public:
    void Signal() {
        std::lock_guard lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
        done_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// A connected pair of engine connections over loopback: the sender runs on the sender pool, and
// the receiver wraps the socket taken by a listener on the receiver pool. Construction blocks
// until both ends exist.
struct EnginePair {
    std::shared_ptr<TCPConnection> sender;
    std::shared_ptr<TCPConnection> receiver;

    EnginePair() {
        // The benchmark function may be entered several times while the library looks for an
        // iteration count, so the loop is static: NetworkIO gets the same one each time, and it
        // stays valid after this pair is gone.
        static auto* loop = new MainLoop();
        NetworkIO::SetMainLoop(loop);
        auto listener = Rivulo::Platform::Net::TcpListener::Create(ReceiverPool());
        listener->Listen("127.0.0.1", 0);
        std::mutex mutex;
        std::condition_variable cv;
        std::shared_ptr<Rivulo::Platform::Net::TcpSocket> accepted;
        listener->StartAccepting([&](std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket) {
            std::lock_guard lock(mutex);
            accepted = std::move(socket);
            cv.notify_all();
        });
        sender = std::make_shared<TCPConnection>(
            Zelvano::Client::Uri("tcp://127.0.0.1:" + std::to_string(listener->LocalPort())), std::string(),
            SenderPool());
        // Get() blocks until the connect finishes. The accept callback runs on another thread and
        // may come later, hence the separate wait below.
        sender->ConnectAsync({}).Get();
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return accepted != nullptr; });
        receiver = std::make_shared<TCPConnection>(accepted, true);
        // One connection is enough. The accept callback refers to locals of this constructor, so
        // the listener is closed before they go away.
        listener->Close();
    }
    ~EnginePair() {
        sender->Dispose();
        receiver->Dispose();
    }
};

void BM_PeerIOPieceFrames(benchmark::State& state) {
    EnginePair pair;
    auto plain = std::make_shared<Encryption::PlainTextEncryption>();
    auto peerUp = std::make_shared<ConnectionMonitor>();
    auto peerDown = std::make_shared<ConnectionMonitor>();
    auto torrentDown = std::make_shared<ConnectionMonitor>();
    Messages::Standard::PieceMessage piece(1, 0, Block);
    // Gives the message a pooled block of 16 KiB. The same message is sent for each frame, so it
    // must stay alive and unchanged while sends are running.
    BufferManager::Shared().GetBuffer(piece.Data(), Block);

    std::atomic<int64_t> sendsLeft{0};
    std::atomic<int64_t> receivesLeft{0};
    std::atomic<bool> failed{false};
    Done done;
    // Sends one frame and queues the next from its completion, so a chain has one send
    // outstanding. The lambda captures itself by reference, which needs the named std::function to
    // outlive the callbacks.
    std::function<void()> sendNext = [&] {
        PeerIO::EnqueueSendMessage(pair.sender, plain, piece, nullptr, peerUp, nullptr,
                                   [&](bool ok, int32_t, const std::any&) {
                                       if (!ok) {
                                           failed = true;
                                       } else if (sendsLeft.fetch_sub(1) > 1) {
                                           sendNext();
                                       }
                                   });
    };
    // The receiving chain works like the sending one, but it also ends the round: the last frame
    // received proves the data has arrived, while a completed send may still have bytes in the
    // socket buffers.
    std::function<void()> receiveNext = [&] {
        PeerIO::EnqueueReceiveMessage(
            pair.receiver, plain, nullptr, peerDown, nullptr, torrentDown,
            [&](bool ok, std::shared_ptr<Messages::PeerMessage> message, const std::any&) {
                benchmark::DoNotOptimize(message.get());
                if (!ok) {
                    failed = true;
                    // A failure signals too, since no further receive is queued and the benchmark
                    // thread would otherwise keep waiting.
                    done.Signal();
                } else if (receivesLeft.fetch_sub(1) > 1) {
                    receiveNext();
                } else {
                    done.Signal();
                }
            });
    };

    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        sendsLeft = FramesPerRound;
        receivesLeft = FramesPerRound;
        // CPU time is read just around the transfer, so connecting and tearing down the pair stay
        // out of the reported cost.
        const double before = ProcessCpuSeconds();
        receiveNext();
        sendNext();
        done.Wait();
        cpu += ProcessCpuSeconds() - before;
        if (failed) {
            // SkipWithError does not leave the loop by itself, so the break is required. The
            // failed round's bytes are not added.
            state.SkipWithError("a transfer failed");
            break;
        }
        bytes += FramesPerRound * FrameBytes;
    }
    Report(state, bytes, cpu);
}
// The work happens on the pool threads while this thread sleeps in Wait(), so wall time is the
// meaningful measure and this thread's own CPU time would be close to nothing.
BENCHMARK(BM_PeerIOPieceFrames)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The yardstick: raw Asio sockets on the contexts of the same two pools, moving the same number of
// bytes per round without the engine's framing, monitors or message objects.
void BM_PlainAsioCopy(benchmark::State& state) {
    asio::io_context& sendContext = Rivulo::Platform::Net::Detail::Context(SenderPool());
    asio::io_context& receiveContext = Rivulo::Platform::Net::Detail::Context(ReceiverPool());
    asio::ip::tcp::acceptor acceptor(receiveContext,
                                     asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket sender(sendContext);
    asio::ip::tcp::socket receiver(receiveContext);
    // The acceptor is already listening once constructed, so the kernel can complete this blocking
    // connect from its backlog before accept() is called on the same thread.
    sender.connect(acceptor.local_endpoint());
    acceptor.accept(receiver);
    // Turns off Nagle's algorithm, which could otherwise hold back the short tail of a frame until
    // earlier data is acknowledged.
    sender.set_option(asio::ip::tcp::no_delay(true));
    receiver.set_option(asio::ip::tcp::no_delay(true));

    // The same bytes the peer wire path sends: piece frames of 16397 bytes.
    std::vector<uint8_t> frame(FrameBytes, 0x5A);
    std::vector<uint8_t> readBuffer(64 * 1024);
    int64_t framesLeft = 0;
    int64_t bytesLeft = 0;
    std::atomic<bool> failed{false};
    Done done;
    std::function<void()> writeNext = [&] {
        // async_write completes after the whole frame is written or an error occurs, so one
        // completion stands for one frame. The buffer is not copied, so frame must outlive the
        // write.
        asio::async_write(sender, asio::buffer(frame), [&](const boost::system::error_code& error, size_t) {
            if (error) {
                failed = true;
            } else if (--framesLeft > 0) {
                writeNext();
            }
        });
    };
    std::function<void()> readNext = [&] {
        // async_read_some returns whatever is there, up to 64 KiB, with no regard to frame
        // borders. The end of a round is therefore found by counting down 67162112 bytes and not
        // by counting reads.
        receiver.async_read_some(asio::buffer(readBuffer),
                                 [&](const boost::system::error_code& error, size_t n) {
                                     bytesLeft -= static_cast<int64_t>(n);
                                     if (error) {
                                         failed = true;
                                         done.Signal();
                                     } else if (bytesLeft > 0) {
                                         readNext();
                                     } else {
                                         done.Signal();
                                     }
                                 });
    };

    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        framesLeft = FramesPerRound;
        bytesLeft = FramesPerRound * FrameBytes;
        const double before = ProcessCpuSeconds();
        // Posting starts each chain on the thread that runs its socket's handlers. post() takes a
        // copy of the std::function, but the lambda inside still refers to the locals here.
        asio::post(receiveContext, readNext);
        asio::post(sendContext, writeNext);
        done.Wait();
        cpu += ProcessCpuSeconds() - before;
        if (failed) {
            state.SkipWithError("a transfer failed");
            break;
        }
        bytes += FramesPerRound * FrameBytes;
    }
    Report(state, bytes, cpu);
    // Closed on their own threads, where their handlers ran.
    std::promise<void> closed;
    // The receiver is closed from within the sender's close, so the promise is set only after both
    // are done.
    asio::post(sendContext, [&] {
        sender.close();
        asio::post(receiveContext, [&] {
            receiver.close();
            closed.set_value();
        });
    });
    // Those closing handlers use the sockets and the promise by reference, so the function must
    // not return before they have run.
    closed.get_future().wait();
}
// Same clock, unit and minimum time as the engine benchmark, so the two results can be compared
// directly.
BENCHMARK(BM_PlainAsioCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
