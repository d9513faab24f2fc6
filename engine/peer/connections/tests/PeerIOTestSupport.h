/*
 * Lets a test drive either end of a connection by hand and then look at what the code under test
 * did. FakeConnection needs no socket: the test feeds bytes, holds or releases sends and ends
 * connects, while the code under test sees an ordinary IConnection. RawPair and ConnectedPair use
 * real loopback sockets instead, dial through NetworkIO and wait on an IORecorder before they hand
 * out a usable pair. Completions may arrive on other threads, so the recorders, the fake, the
 * limiter and the cipher each guard their state with a mutex of their own. Callbacks keep bare
 * pointers to a recorder, which therefore has to outlive the operations it was given to.
 */
#pragma once

// Helpers for the peer I/O tests: a scripted connection, a recorder of completions, a raw peer on
// a plain blocking socket, and a connected pair of TCP connections over loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/MainLoop.h"
#include "engine/peer/connections/ConnectionIO.h"
#include "engine/peer/connections/IConnection.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/IEncryption.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/PeerMessage.h"
#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "platform/core/Log.h"
#include "platform/core/Task.h"
#include "platform/net/TcpListener.h"
#include "platform/net/TcpSocket.h"
#include "tests/support/Waits.h"

namespace Zelvano::Client::Connections::Testing {

using Rivulo::Testing::Eventually;

using namespace std::chrono_literals;
using Rivulo::Platform::CancellationToken;
using Rivulo::Platform::CancellationTokenRegistration;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;

// The loop that retries limited transfers, one for the test process.
inline MainLoop& TestLoop() {
    // Allocated once and not deleted, so no static destructor takes the loop away at process exit
    // while something may still be using it.
    static auto* loop = new MainLoop();
    return *loop;
}

// Deadlines on a manual clock for the life of the object. The clock itself lives for the process:
// a connection that outlives the test may still have a timer on it.
class ManualDeadlines {
public:
    // Each object installs the same process-wide clock, so time advanced in one test is still
    // advanced in the next. Lifetimes must not overlap: the first destructor to run sets the clock
    // to null for the other object as well.
    ManualDeadlines() : clock(Clock()) { NetworkIO::SetClock(&clock); }
    ~ManualDeadlines() { NetworkIO::SetClock(nullptr); }
    ManualDeadlines(const ManualDeadlines&) = delete;
    ManualDeadlines& operator=(const ManualDeadlines&) = delete;

    Rivulo::Platform::ManualClock& clock;

private:
    static Rivulo::Platform::ManualClock& Clock() {
        static auto* clock = new Rivulo::Platform::ManualClock();
        return *clock;
    }
};

// Collects the log lines written while it lives (logging switched on for that time).
class LogCapture {
public:
    LogCapture() {
        setenv("RIVULO_DEBUG", "1", 1);
        Rivulo::Platform::Logger::ReloadFromEnvironment();
        // The sink captures this object and can be called from whichever thread logs, hence the
        // lock around the vector.
        Rivulo::Platform::Logger::SetSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() {
        // The sink goes first, because it points to members that are destroyed right after this
        // body.
        Rivulo::Platform::Logger::SetSink({});
        unsetenv("RIVULO_DEBUG");
        Rivulo::Platform::Logger::ReloadFromEnvironment();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Looks inside one line at a time, so a text that spans two log lines is not found. An empty
    // text matches as soon as one line has been captured.
    bool Saw(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Every completion of one kind, in order.
class IORecorder {
public:
    struct Call {
        bool succeeded;
        int32_t transferred;
        std::any state;
    };

    // The returned function holds a bare pointer to this recorder. Destroying the recorder while
    // an operation can still complete leaves the callback writing to dead memory.
    AsyncIOCallback Callback() {
        return [this](bool succeeded, int32_t transferred, const std::any& state) {
            std::lock_guard lock(mutex_);
            calls_.push_back({succeeded, transferred, state});
            // Notified while the lock is held: a waiter cannot return from WaitFor, and perhaps
            // destroy a recorder on its stack, until this call on the condition variable is over.
            cv_.notify_all();
        };
    }

    size_t Count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // Returns false when the limit passes first. More calls than asked for also satisfy it, so a
    // test that wants exactly one completion must check Count as well.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }
    // Returns a copy, since a later completion may reallocate the vector. An index with no call
    // yet throws std::out_of_range.
    Call At(size_t index) const {
        std::lock_guard lock(mutex_);
        return calls_.at(index);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Call> calls_;
};

// The counterpart of IORecorder for received messages, with the same rules on lifetime, waiting
// and indexing. Each call shares ownership of its message, so the message stays readable after the
// receiver has dropped it.
class MessageRecorder {
public:
    struct Call {
        bool succeeded;
        std::shared_ptr<Messages::PeerMessage> message;
        std::any state;
    };

    AsyncMessageReceivedCallback Callback() {
        return [this](bool succeeded, std::shared_ptr<Messages::PeerMessage> message, const std::any& state) {
            std::lock_guard lock(mutex_);
            calls_.push_back({succeeded, std::move(message), state});
            cv_.notify_all();
        };
    }

    size_t Count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }
    Call At(size_t index) const {
        std::lock_guard lock(mutex_);
        return calls_.at(index);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Call> calls_;
};

// A connection whose behaviour the test scripts: connects wait for the test (or the token);
// receives hand out fed bytes, at most `MaxPerReceive` per call, at once or from a pool thread;
// sends are recorded, and held while `HoldSends` is set. Dispose completes whatever waits with 0.
class FakeConnection final : public IConnection {
public:
    // An incoming connection starts out connected whatever the second argument says, and it
    // reports that it cannot reconnect. An outgoing one starts unconnected unless asked otherwise.
    explicit FakeConnection(bool incoming = false, bool connected = false)
        : incoming_(incoming), connected_(connected || incoming), endPoint_("127.0.0.1", 6881) {}

    std::vector<uint8_t> AddressBytes() const override { return {127, 0, 0, 1}; }
    bool Connected() const override { return connected_.load(); }
    bool CanReconnect() const override { return !incoming_; }
    bool IsIncoming() const override { return incoming_; }
    const Client::EndPoint& EndPoint() const override { return endPoint_; }
    const std::optional<Client::Uri>& Uri() const override { return uri_; }

    Task<void> ConnectAsync(CancellationToken token) override {
        std::lock_guard lock(mutex_);
        ++connectCalls;
        // Each connect gets a fresh completion, so a fake can be dialled again after a failed
        // attempt. CompleteConnect acts on the latest one.
        connect_ = TaskCompletionSource<void>();
        auto completion = connect_;
        // The test and the token compete for the same completion, and the Try calls let the later
        // one lose quietly. The registration is kept in a member so that it lasts beyond this
        // call.
        registration_ = token.Register([completion, token] { completion.TrySetCanceled(token); });
        return connect_.GetTask();
    }
    void CompleteConnect(bool succeeded) {
        TaskCompletionSource<void> completion;
        {
            std::lock_guard lock(mutex_);
            completion = connect_;
            if (succeeded) {
                // Set before the completion fires, so code resumed by the connect already sees
                // Connected() return true.
                connected_ = true;
            }
        }
        // Completed outside the lock: a continuation run on this thread may call back into the
        // fake, and the mutex is not recursive.
        if (succeeded) {
            completion.TrySetResult();
        } else {
            completion.TrySetException(std::make_exception_ptr(std::runtime_error("refused")));
        }
    }

    // Answers in a fixed order: a scripted failure first, then 0 bytes if unconnected, then fed
    // bytes or end of stream. With none of these the task stays pending until Feed,
    // FeedEndOfStream or Dispose. There is room for one pending receive, so a caller must not
    // start a second before the first completes.
    Task<uint32_t> ReceiveAsync(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
        std::unique_lock lock(mutex_);
        asked.push_back(count);
        if (failNextReceive) {
            failNextReceive = false;
            return Rivulo::Platform::FromException<uint32_t>(
                std::make_exception_ptr(std::runtime_error("reset")));
        }
        if (!connected_) {
            return Rivulo::Platform::FromResult(uint32_t{0});
        }
        pendingReceive_ =
            Pending{buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)), {}};
        // Copied now because both TakeLocked and ScheduleLocked empty the pending slot, and the
        // task is still needed for the return.
        TaskCompletionSource<uint32_t> completion = pendingReceive_->completion;
        if (!incoming_data_.empty() || zeroNextReceive) {
            if (!AsyncCompletions) {
                uint32_t n = TakeLocked();
                return Rivulo::Platform::FromResult(n);
            }
            ScheduleLocked();
        }
        return completion.GetTask();
    }

    // With TryReceives set: fed bytes at once (at most MaxPerReceive); else the default.
    TryReceiveResult TryReceive(std::span<uint8_t> buffer, uint32_t& received) override {
        received = 0;
        std::lock_guard lock(mutex_);
        if (!TryReceives) {
            return TryReceiveResult::Unsupported;
        }
        // Counts only the calls made with TryReceives set, since the Unsupported answer returns
        // earlier.
        ++tries;
        // The flags are read but not cleared, so the ReceiveAsync that follows an Ended answer
        // still meets the scripted failure or end of stream.
        if (!connected_ || zeroNextReceive || failNextReceive) {
            return TryReceiveResult::Ended;
        }
        // With 5 bytes fed, a 10-byte buffer and MaxPerReceive at 2, successive calls give 2, 2
        // and 1 bytes and then NothingYet.
        const size_t n = std::min({buffer.size(), incoming_data_.size(), static_cast<size_t>(MaxPerReceive)});
        std::copy_n(incoming_data_.begin(), n, buffer.begin());
        incoming_data_.erase(incoming_data_.begin(), incoming_data_.begin() + static_cast<std::ptrdiff_t>(n));
        received = static_cast<uint32_t>(n);
        return n > 0 ? TryReceiveResult::Received : TryReceiveResult::NothingYet;
    }

    Task<uint32_t> SendAsync(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
        std::unique_lock lock(mutex_);
        sendAsked.push_back(count);
        if (!connected_) {
            return Rivulo::Platform::FromResult(uint32_t{0});
        }
        // A short send is reported as such: a count of 10 with MaxPerSend at 4 completes with 4,
        // and the caller has to send the other 6 itself.
        const uint32_t n = static_cast<uint32_t>(std::min(count, MaxPerSend));
        if (HoldSends) {
            // Only a view of the caller's buffer is kept, already cut to MaxPerSend. The memory
            // must stay valid until the send is released or disposed of, and changes made to it
            // before the release show up in the recorded bytes.
            heldSends_.push_back({buffer.subspan(static_cast<size_t>(offset), n), {}});
            return heldSends_.back().completion.GetTask();
        }
        sentBytes += n;
        if (!DiscardSent) {
            sent.insert(sent.end(), buffer.begin() + offset, buffer.begin() + offset + n);
        }
        return Rivulo::Platform::FromResult(n);
    }

    // Records where each buffer of a gathered send starts, then sends them joined.
    Task<uint32_t> SendGatheredAsync(std::span<const std::span<const uint8_t>> buffers) override {
        {
            std::lock_guard lock(mutex_);
            std::vector<const uint8_t*> starts;
            for (const auto& buffer : buffers) {
                starts.push_back(buffer.data());
            }
            // The addresses serve for comparison, such as checking that buffers were passed on
            // without a copy. They may dangle once the send is over, so don't read through them.
            gathered.push_back(std::move(starts));
        }
        // Called after the lock is released, because a send that comes back through SendAsync
        // takes the same mutex.
        return IConnection::SendGatheredAsync(buffers);
    }
    std::vector<std::vector<const uint8_t*>> Gathered() const {
        std::lock_guard lock(mutex_);
        return gathered;
    }

    // Completes the oldest held send with everything it asked for.
    bool ReleaseOneSend() {
        TaskCompletionSource<uint32_t> completion;
        uint32_t n = 0;
        {
            std::lock_guard lock(mutex_);
            if (heldSends_.empty()) {
                return false;
            }
            PendingConst held = heldSends_.front();
            heldSends_.pop_front();
            // Recorded before the completion fires, so code resumed by it finds these bytes in
            // Sent().
            sent.insert(sent.end(), held.bytes.begin(), held.bytes.end());
            n = static_cast<uint32_t>(held.bytes.size());
            completion = held.completion;
        }
        completion.TrySetResult(n);
        return true;
    }
    size_t HeldSends() const {
        std::lock_guard lock(mutex_);
        return heldSends_.size();
    }

    void Feed(const std::vector<uint8_t>& bytes) {
        std::lock_guard lock(mutex_);
        incoming_data_.insert(incoming_data_.end(), bytes.begin(), bytes.end());
        // A waiting receive takes what it can and the rest stays queued for later ones. It
        // completes through the pool even when AsyncCompletions is off. Feeding an empty vector to
        // a waiting receive completes it with 0 bytes, which looks like end of stream.
        if (pendingReceive_) {
            ScheduleLocked();
        }
    }
    // The next receive completes with 0 bytes, as a closed stream does.
    void FeedEndOfStream() {
        std::lock_guard lock(mutex_);
        // The flag wins over bytes still queued: the next receive returns 0 and the queue keeps
        // its content. Let the fed bytes be consumed first if the test needs them delivered before
        // the end.
        zeroNextReceive = true;
        if (pendingReceive_) {
            ScheduleLocked();
        }
    }

    void Dispose() override {
        // The completions are gathered under the lock and fired after it, so a continuation may
        // call the fake again without a deadlock. Emptying the slot and the queue makes a second
        // Dispose harmless to them; it only adds to disposeCalls.
        std::vector<TaskCompletionSource<uint32_t>> waiting;
        {
            std::lock_guard lock(mutex_);
            ++disposeCalls;
            connected_ = false;
            if (pendingReceive_) {
                waiting.push_back(pendingReceive_->completion);
                pendingReceive_.reset();
            }
            for (auto& held : heldSends_) {
                waiting.push_back(held.completion);
            }
            heldSends_.clear();
        }
        for (auto& completion : waiting) {
            completion.TrySetResult(0);
        }
    }

    // The default of 1 << 30 acts as no limit for the sizes used in tests. These plain settings
    // are read under the lock but written without it, so change them while no transfer is running.
    int32_t MaxPerReceive = 1 << 30;
    bool TryReceives = false;  // set before the first receive
    int32_t MaxPerSend = 1 << 30;
    // Governs receives that find data waiting: off, they return a finished task; on, they complete
    // from a pool thread.
    bool AsyncCompletions = false;
    bool HoldSends = false;
    // Sends are only counted (sentBytes), not kept: long streams.
    bool DiscardSent = false;
    std::atomic<int64_t> sentBytes{0};

    // Under the fake's own lock; read them after the transfers are done.
    std::vector<int32_t> asked;
    // Holds the counts as requested, before MaxPerSend cuts them.
    std::vector<int32_t> sendAsked;
    std::vector<uint8_t> sent;
    std::vector<std::vector<const uint8_t*>> gathered;  // the buffers' starts, per gathered send
    int tries = 0;  // TryReceive calls, under the fake's lock
    std::atomic<int> connectCalls{0};
    std::atomic<int> disposeCalls{0};

    int Tries() const {
        std::lock_guard lock(mutex_);
        return tries;
    }
    std::vector<int32_t> Asked() const {
        std::lock_guard lock(mutex_);
        return asked;
    }
    std::vector<uint8_t> Sent() const {
        std::lock_guard lock(mutex_);
        return sent;
    }
    std::vector<int32_t> SendAsked() const {
        std::lock_guard lock(mutex_);
        return sendAsked;
    }
    // The next receive fails with an error.
    void FailNextReceive() {
        std::lock_guard lock(mutex_);
        failNextReceive = true;
    }

private:
    struct Pending {
        std::span<uint8_t> bytes;
        TaskCompletionSource<uint32_t> completion;
    };
    struct PendingConst {
        std::span<const uint8_t> bytes;
        TaskCompletionSource<uint32_t> completion;
    };

    // The caller holds the mutex and has checked that a receive is pending. The slot is cleared
    // first, then the end-of-stream flag is used up or bytes move from the queue into the caller's
    // buffer.
    uint32_t TakeLocked() {
        Pending pending = *pendingReceive_;
        pendingReceive_.reset();
        if (zeroNextReceive) {
            zeroNextReceive = false;
            return 0;
        }
        const size_t n =
            std::min({pending.bytes.size(), incoming_data_.size(), static_cast<size_t>(MaxPerReceive)});
        std::copy_n(incoming_data_.begin(), n, pending.bytes.begin());
        incoming_data_.erase(incoming_data_.begin(), incoming_data_.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<uint32_t>(n);
    }

    void ScheduleLocked() {
        TaskCompletionSource<uint32_t> completion = pendingReceive_->completion;
        // The bytes are copied here, under the lock, and only the completion goes to the pool. As
        // the slot is empty from now on, a Dispose that comes before the posted call cannot
        // complete this receive with 0.
        uint32_t n = TakeLocked();
        // From another thread, as a socket completion would come.
        Rivulo::Platform::PoolExecutor().Post([completion, n] { completion.TrySetResult(n); });
    }

    const bool incoming_;
    std::atomic<bool> connected_;
    Client::EndPoint endPoint_;
    std::optional<Client::Uri> uri_;

    mutable std::mutex mutex_;
    TaskCompletionSource<void> connect_;
    CancellationTokenRegistration registration_;
    std::optional<Pending> pendingReceive_;
    bool failNextReceive = false;
    bool zeroNextReceive = false;
    std::deque<PendingConst> heldSends_;
    std::deque<uint8_t> incoming_data_;
};

// A limiter that admits at most `Limit` bytes per offer and records every offer.
class ScriptedLimiter final : public IRateLimiter {
public:
    explicit ScriptedLimiter(int64_t limit) : limit_(limit) {}

    bool Unlimited() const override { return false; }
    // All or nothing, with no budget used up: at a limit of 100, two offers of 60 both pass and
    // one of 101 is refused. Refused offers are recorded too, so a retry appears as a further
    // entry.
    bool TryProcess(int64_t amount) override {
        std::lock_guard lock(mutex_);
        offers_.push_back(amount);
        return amount <= limit_;
    }
    void UpdateChunks(int64_t, int64_t) override {}

    void SetLimit(int64_t limit) {
        std::lock_guard lock(mutex_);
        limit_ = limit;
    }
    std::vector<int64_t> Offers() const {
        std::lock_guard lock(mutex_);
        return offers_;
    }

private:
    mutable std::mutex mutex_;
    int64_t limit_;
    std::vector<int64_t> offers_;
};

// A stream cipher for tests: each byte is XORed with (key + its position in the stream), so bytes
// decrypt only when both sides transform them in the same order.
class CountingCipher final : public Encryption::IEncryption {
public:
    // One position counter serves both encrypting and decrypting, so each direction of a stream
    // needs an object of its own, with the same key at both ends.
    explicit CountingCipher(uint8_t key) : key_(key) {}

    void Decrypt(std::span<uint8_t> buffer) override { Apply(buffer); }
    void Decrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
        Apply(buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
    }
    void Decrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override {
        // Copies first and then transforms in place, which leaves the source untouched.
        std::copy_n(src.begin() + srcOffset, count, dest.begin() + destOffset);
        Decrypt(dest, destOffset, count);
    }
    void Encrypt(std::span<uint8_t> buffer) override { Apply(buffer); }
    void Encrypt(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
        // XOR undoes itself, so encrypting and decrypting are the same operation.
        Decrypt(buffer, offset, count);
    }
    void Encrypt(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dest, int32_t destOffset,
                 int32_t count) override {
        Decrypt(src, srcOffset, dest, destOffset, count);
    }

private:
    void Apply(std::span<uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        for (auto& b : bytes) {
            // With key 1, three zero bytes become 1, 2, 3, and a fresh cipher with key 1 turns
            // them back into zeros. Handed 2 before 1, it would give 3 and 3. The cast keeps the
            // low 8 bits, so key 250 at position 6 gives 0.
            b ^= static_cast<uint8_t>(key_ + position_++);
        }
    }

    std::mutex mutex_;
    uint8_t key_;
    uint64_t position_ = 0;
};

inline std::shared_ptr<Encryption::IEncryption> Plain() {
    return std::make_shared<Encryption::PlainTextEncryption>();
}

// The other end of a connection, on a plain blocking socket: the test writes and reads raw bytes.
class RawPeer {
public:
    // Takes ownership of the descriptor, which Close or the destructor closes. TCP_NODELAY makes
    // small writes leave at once instead of waiting to be merged.
    explicit RawPeer(int fd) : fd_(fd) {
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Bytes written and not yet acknowledged by the other end's kernel (-1 when it cannot say).
    int Unacknowledged() const {
        int pending = 0;
        return ::ioctl(fd_, SIOCOUTQ, &pending) == 0 ? pending : -1;
    }

    void Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        // A send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the process. The assertion
        // leaves only this method, so the test itself runs on after a failure. It blocks while the
        // other end does not read and the buffers are full.
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << "send failed: " << std::strerror(errno);
            done += static_cast<size_t>(n);
        }
    }
    // Up to `count` bytes within the time limit.
    std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds limit = 5s) {
        std::vector<uint8_t> bytes;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count) {
            // Recomputed on each round so that the limit covers the whole read, not each chunk. A
            // timeout, a close or an error ends the loop, and the caller gets what has arrived,
            // possibly nothing.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            uint8_t chunk[65536];
            // Never asks for more than is missing, so bytes beyond the count stay in the kernel
            // for the next Read.
            ssize_t n = ::recv(fd_, chunk, std::min(sizeof(chunk), count - bytes.size()), 0);
            if (n <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    // True when the other side has closed (end of stream or reset) within the limit.
    bool SeesClose(std::chrono::milliseconds limit = 5s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                // Data that arrives before the close is read and thrown away, so call this only
                // after reading whatever the test wants to check.
                uint8_t chunk[65536];
                ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
                if (n <= 0) {
                    return true;
                }
            }
        }
        return false;
    }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// A plain blocking listener on 127.0.0.1 for raw peers.
class RawListener {
public:
    // receiveBuffer > 0: accepted sockets get that SO_RCVBUF (and no autotuning), so that a peer
    // that does not read fills up quickly.
    explicit RawListener(int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set on the listener before listen, because accepted sockets inherit it and the window is
        // negotiated during the handshake.
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one, which getsockname reads back below, so tests
        // running in parallel do not collide.
        address.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    uint16_t Port() const { return port_; }
    // Returns null when nobody connects within the limit. The caller owns the returned peer, which
    // remains usable after the listener is gone.
    std::unique_ptr<RawPeer> Accept(std::chrono::milliseconds limit = 5s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
            return nullptr;
        }
        int peer = ::accept(fd_, nullptr, nullptr);
        return peer >= 0 ? std::make_unique<RawPeer>(peer) : nullptr;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

inline Client::Uri PeerUri(const std::string& host, uint16_t port) {
    return Client::Uri("tcp://" + host + ":" + std::to_string(port));
}

// An outgoing TCPConnection connected through NetworkIO to a raw peer.
struct RawPair {
    RawListener listener;
    std::shared_ptr<TCPConnection> connection;
    std::unique_ptr<RawPeer> peer;

    explicit RawPair(std::string localAddress = {}, int receiveBuffer = 0) : listener(receiveBuffer) {
        connection =
            std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener.Port()), std::move(localAddress));
        IORecorder connected;
        NetworkIO::EnqueueConnect(connection, connected.Callback());
        // The kernel finishes the handshake from the listen backlog, so one thread can start the
        // connect and accept afterwards.
        peer = listener.Accept();
        EXPECT_TRUE(peer != nullptr);
        EXPECT_TRUE(connected.WaitFor(1));
        // The expectations do not stop the constructor, but with no completion recorded At throws,
        // and the pair is not built.
        EXPECT_TRUE(connected.At(0).succeeded);
    }
};

// Two TCPConnections over loopback: `outgoing` dialled `incoming`'s listener.
struct ConnectedPair {
    std::shared_ptr<Rivulo::Platform::Net::TcpListener> listener;
    std::shared_ptr<TCPConnection> outgoing;
    std::shared_ptr<TCPConnection> incoming;

    explicit ConnectedPair(
        Rivulo::Platform::Net::IoThreadPool& outgoingPool = Rivulo::Platform::Net::IoThreadPool::Shared(),
        Rivulo::Platform::Net::IoThreadPool& incomingPool = Rivulo::Platform::Net::IoThreadPool::Shared()) {
        listener = Rivulo::Platform::Net::TcpListener::Create(incomingPool);
        EXPECT_FALSE(listener->Listen("127.0.0.1", 0));
        std::mutex mutex;
        std::condition_variable cv;
        std::shared_ptr<Rivulo::Platform::Net::TcpSocket> accepted;
        // Runs on a thread of the pool and refers to locals of this constructor, so accepting has
        // to be over before they go. Only the first socket is kept.
        listener->StartAccepting([&](std::shared_ptr<Rivulo::Platform::Net::TcpSocket> socket) {
            std::lock_guard lock(mutex);
            if (!accepted) {
                accepted = std::move(socket);
            }
            cv.notify_all();
        });
        outgoing = std::make_shared<TCPConnection>(PeerUri("127.0.0.1", listener->LocalPort()), std::string(),
                                                   outgoingPool);
        IORecorder connected;
        NetworkIO::EnqueueConnect(outgoing, connected.Callback());
        EXPECT_TRUE(connected.WaitFor(1));
        EXPECT_TRUE(connected.At(0).succeeded);
        std::unique_lock lock(mutex);
        // The outgoing side can finish connecting before the accept callback has run, so its
        // completion alone does not mean that the accepted socket is there.
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return accepted != nullptr; }));
        incoming = std::make_shared<TCPConnection>(accepted, true);
        listener->Close();
    }
};

// Takes ints so that tests can write plain literals. Each keeps its low 8 bits: 255 and -1 both
// give 0xFF, and 256 gives 0.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// Most significant byte first, whatever the host's byte order: 258 gives 0, 0, 1, 2.
inline std::vector<uint8_t> BigEndian(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// The first vector is taken by value and extended, so the caller's own copy stays unchanged unless
// it is moved in.
inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace Zelvano::Client::Connections::Testing
