/*
 * Carries one peer's byte stream over a TcpSocket, as tasks for connecting, receiving and sending.
 * Received bytes are served in a fixed order: those handed back through Unread, then the
 * read-ahead, then the socket. The receiving_ flag admits one user of these buffers at a time and
 * stays set until an asynchronous read completes, while locker_ guards the connected and disposed
 * flags. A send first writes what the socket takes at once and leaves the rest to a chain of
 * WriteMore calls. Pending operations hold a shared pointer to the connection, so it outlives
 * them.
 */
#include "engine/peer/connections/TCPConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/connections/ConnectionException.h"
#include "engine/peer/connections/ConnectionIO.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::Connections {

using Rivulo::Platform::CancellationToken;
using Rivulo::Platform::CancellationTokenRegistration;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;
using Rivulo::Platform::Net::TcpSocket;

namespace {

constexpr Rivulo::Platform::Logger log{"TCPConnection"};

// The offset is checked first, so that size - offset cannot wrap around. With 10 bytes, offset 10
// and count 0 pass, while offset 8 and count 3 fail because only 2 bytes are left.
void CheckRange(size_t size, int32_t offset, int32_t count) {
    if (offset < 0 || static_cast<size_t>(offset) > size) {
        throw ArgumentOutOfRangeException("offset");
    }
    if (count < 0 || static_cast<size_t>(count) > size - static_cast<size_t>(offset)) {
        throw ArgumentOutOfRangeException("count");
    }
}

// Closing and end of stream are no socket failures: the transfer just moved nothing.
bool IsQuietEnd(const std::error_code& error) {
    // A bad descriptor is what a call reports when the socket was closed just before it.
    return TcpSocket::IsEndOfStream(error) || TcpSocket::IsAborted(error) ||
           error == std::errc::bad_file_descriptor;
}

template <typename T>
Task<T> Failed(const std::string& message) {
    return Rivulo::Platform::FromException<T>(std::make_exception_ptr(ConnectionException(message)));
}

}  // namespace

// What a send needs after its caller has returned. It owns the list of spans but not the bytes
// behind them, which have to stay valid until the completion is set.
struct TCPConnection::SendOperation {
    std::shared_ptr<TCPConnection> connection;
    TaskCompletionSource<uint32_t> completion;
    std::vector<std::span<const uint8_t>> buffers;  // what is left to write, in turn
    size_t count = 0;                               // bytes of the whole send

    // Drops the first `written` bytes.
    void Consume(size_t written) {
        // With spans of 13, 16,384 and 9 bytes, 5,000 written drops the first and cuts 4,987 from
        // the second, leaving 11,397 and 9. Empty spans in front are dropped too, since even 0
        // written covers them, so the list is empty exactly when nothing is left to write. No more
        // than the remaining bytes may be passed in.
        size_t first = 0;
        while (first < buffers.size() && written >= buffers[first].size()) {
            written -= buffers[first].size();
            ++first;
        }
        buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(first));
        if (written > 0) {
            buffers.front() = buffers.front().subspan(written);
        }
    }
};

TCPConnection::TCPConnection(const Client::Uri& uri, std::string localAddress,
                             Rivulo::Platform::Net::IoThreadPool& pool)
    : isIncoming_(false),
      endPoint_(uri.Host(), uri.Port()),
      socket_(TcpSocket::Create(pool)),
      uri_(uri),
      localAddress_(std::move(localAddress)) {}

TCPConnection::TCPConnection(std::shared_ptr<TcpSocket> socket, bool isIncoming)
    : TCPConnection(socket,
                    Client::EndPoint(socket ? socket->RemoteAddress() : std::string(),
                                     socket ? socket->RemotePort() : 0),
                    isIncoming) {}

TCPConnection::TCPConnection(std::shared_ptr<TcpSocket> socket, Client::EndPoint endPoint, bool isIncoming)
    : isIncoming_(isIncoming), endPoint_(std::move(endPoint)), socket_(std::move(socket)) {
    // Checked in the constructor, so the destructor never meets a null socket: it does not run for
    // an object whose construction failed. The constructor above tests the pointer as well,
    // because it reads the address before this check.
    if (!socket_) {
        throw ArgumentNullException("socket");
    }
    // An accepted socket is ready for use; an outgoing one has to go through ConnectAsync first.
    connected_ = isIncoming;
}

TCPConnection::~TCPConnection() {
    // Runs only when no transfer or connect is pending, as each of them holds a reference to the
    // connection.
    socket_->Close();
}

std::vector<uint8_t> TCPConnection::AddressBytes() const {
    return endPoint_.GetAddressBytes();
}

bool TCPConnection::Connected() const {
    std::lock_guard lock(locker_);
    return connected_;
}

// Bad input, a closed connection and an early cancellation are reported through the returned task,
// not thrown. An already connected one succeeds without touching the socket.
Task<void> TCPConnection::ConnectAsync(CancellationToken token) {
    {
        std::lock_guard lock(locker_);
        if (disposed_) {
            return Failed<void>("The connection was closed");
        }
        if (connected_) {
            return Rivulo::Platform::CompletedTask();
        }
    }
    const std::string& host = endPoint_.HostName();
    // A host name fails here, before anything could look it up.
    if (!Rivulo::Platform::Net::IsNumericAddress(host)) {
        return Failed<void>("Not connecting to " + host + ": peers are dialled by address only");
    }
    int32_t port = 0;
    try {
        port = endPoint_.Port();
    } catch (...) {
        // A port that cannot be read becomes 0, which the range check below refuses with the same
        // message as any other bad port.
        port = 0;
    }
    if (port < 1 || port > 65535) {
        return Failed<void>("Invalid port: " + endPoint_.ServiceName());
    }
    if (token.IsCancellationRequested()) {
        return Rivulo::Platform::FromException(
            std::make_exception_ptr(Rivulo::Platform::OperationCanceledException(token)));
    }

    // The registration is made after the connect was started, so that a cancellation reaches the
    // socket's strand behind it; the completion may come first, hence the lock.
    struct Attempt {
        // Guards finished and registration, which the completion and the rest of this method may
        // reach at the same time from two threads.
        std::mutex mutex;
        bool finished = false;
        CancellationTokenRegistration registration;
        TaskCompletionSource<void> completion;
    };
    auto attempt = std::make_shared<Attempt>();
    Task<void> task = attempt->completion.GetTask();
    socket_->AsyncConnect(
        host, static_cast<uint16_t>(port), localAddress_,
        [self = shared_from_this(), attempt, token](std::error_code error) {
            CancellationTokenRegistration registration;
            {
                std::lock_guard lock(attempt->mutex);
                attempt->finished = true;
                // Taken out under the lock and disposed of outside it, before the task completes,
                // so that cancelling the token later does not disturb transfers on the connected
                // socket.
                registration = std::move(attempt->registration);
            }
            registration.Dispose();
            if (!error) {
                bool closed = false;
                {
                    std::lock_guard lock(self->locker_);
                    // Dispose may have run while the connect was under way. The check and the
                    // change share one lock, so a disposed connection can never turn connected
                    // again.
                    closed = self->disposed_;
                    if (!closed) {
                        self->connected_ = true;
                    }
                }
                if (closed) {
                    attempt->completion.SetException(
                        std::make_exception_ptr(ConnectionException("The connection was closed")));
                } else {
                    attempt->completion.SetResult();
                }
            } else if (token.IsCancellationRequested()) {
                attempt->completion.SetCanceled(token);
            } else {
                attempt->completion.SetException(std::make_exception_ptr(ConnectionException(
                    "Could not connect to " + self->endPoint_.ToString() + ": " + error.message())));
            }
        });
    // A weak pointer, so that a long-lived token does not keep the socket alive.
    std::weak_ptr<TcpSocket> socket = socket_;
    CancellationTokenRegistration registration = token.Register([socket] {
        if (auto target = socket.lock()) {
            target->Cancel();
        }
    });
    {
        std::lock_guard lock(attempt->mutex);
        // If the completion has already run, nobody would collect the registration from attempt,
        // so it stays local and goes away on return.
        if (!attempt->finished) {
            attempt->registration = std::move(registration);
        }
    }
    return task;
}

void TCPConnection::Unread(std::span<const uint8_t> bytes) {
    // Takes the same flag as the receives, because the buffers have no lock of their own. Acquire
    // here pairs with the release in the previous user, which makes that user's changes visible.
    if (receiving_.exchange(true, std::memory_order_acquire)) {
        throw InvalidOperationException("A receive is already in progress on this connection");
    }
    // Inserted before the bytes still waiting, so what is handed back is read next. With 10 bytes
    // held and 4 of them taken, 3 new ones go in at index 4 and come out ahead of the remaining 6.
    unread_.insert(unread_.begin() + static_cast<std::ptrdiff_t>(unreadStart_), bytes.begin(), bytes.end());
    receiving_.store(false, std::memory_order_release);
}

// The caller holds receiving_ and passes a target that is not empty, so 0 means that nothing is
// buffered. One call draws on one source only and may return less than both hold together; the
// caller simply asks again.
size_t TCPConnection::TakeBuffered(std::span<uint8_t> target) {
    if (unreadStart_ < unread_.size()) {
        const size_t taken = std::min(target.size(), unread_.size() - unreadStart_);
        std::memcpy(target.data(), unread_.data() + unreadStart_, taken);
        unreadStart_ += taken;
        if (unreadStart_ == unread_.size()) {
            // Emptied together with the start index, so that a later Unread inserts at 0.
            unread_ = {};
            unreadStart_ = 0;
        }
        return taken;
    }
    if (readEnd_ > readStart_) {
        const size_t taken = std::min(target.size(), readEnd_ - readStart_);
        std::memcpy(target.data(), readAhead_.get() + readStart_, taken);
        readStart_ += taken;
        return taken;
    }
    return 0;
}

IConnection::TryReceiveResult TCPConnection::TryReceive(std::span<uint8_t> buffer, uint32_t& received) {
    received = 0;
    if (buffer.empty()) {
        return TryReceiveResult::NothingYet;
    }
    // Keeps the number of bytes within what the 32-bit result can hold.
    if (buffer.size() > static_cast<size_t>(INT32_MAX)) {
        buffer = buffer.first(static_cast<size_t>(INT32_MAX));
    }
    // Bytes still buffered are not delivered once the connection is disposed of.
    if (!Connected()) {
        return TryReceiveResult::Ended;
    }
    if (receiving_.exchange(true, std::memory_order_acquire)) {
        throw InvalidOperationException("A receive is already in progress on this connection");
    }
    size_t taken = TakeBuffered(buffer);
    std::error_code error;
    if (taken == 0) {
        taken = socket_->TryReadSome(buffer, error);
        // Only bytes from the socket are counted. Buffered ones were counted when they were read
        // ahead, and those from Unread are merely being returned.
        bytesReceived_.fetch_add(static_cast<int64_t>(taken), std::memory_order_relaxed);
    }
    // Cleared before any of the returns below, as otherwise the next receive would throw.
    receiving_.store(false, std::memory_order_release);
    if (error) {
        if (!IsQuietEnd(error)) {
            log.Write("receive from {} failed: {}", endPoint_.ToString(), error.message());
        }
        return TryReceiveResult::Ended;
    }
    received = static_cast<uint32_t>(taken);
    return taken > 0 ? TryReceiveResult::Received : TryReceiveResult::NothingYet;
}

bool TCPConnection::WaitReadable(const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& poller,
                                 std::function<void()> ready) {
    if (!Connected()) {
        return false;
    }
    if (receiving_.exchange(true, std::memory_order_acquire)) {
        throw InvalidOperationException("A receive is already in progress on this connection");
    }
    // Bytes held here would never make the socket readable.
    const bool buffered = unreadStart_ < unread_.size() || readEnd_ > readStart_;
    const bool watching = !buffered && socket_->WaitReadable(poller, std::move(ready));
    // The flag covers only the look at the buffers and the registration, not the wait, so a
    // receive may start while the socket is being watched.
    receiving_.store(false, std::memory_order_release);
    return watching;
}

Task<uint32_t> TCPConnection::ReceiveAsync(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
    CheckRange(buffer.size(), offset, count);
    // A connection that is not connected gives 0 bytes, the same result as the end of the stream.
    if (count == 0 || !Connected()) {
        return Rivulo::Platform::FromResult(uint32_t{0});
    }
    if (receiving_.exchange(true, std::memory_order_acquire)) {
        throw InvalidOperationException("A receive is already in progress on this connection");
    }
    std::span<uint8_t> target = buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
    if (const size_t taken = TakeBuffered(target); taken > 0) {
        receiving_.store(false, std::memory_order_release);
        return Rivulo::Platform::FromResult(static_cast<uint32_t>(taken));
    }
    // A large read goes straight to the caller's bytes; a small one fills the read-ahead.
    const bool direct = target.size() >= ReadAheadSize;
    if (!direct && !readAhead_) {
        readAhead_ = std::make_unique<uint8_t[]>(ReadAheadSize);
    }
    std::span<uint8_t> into = direct ? target : std::span<uint8_t>(readAhead_.get(), ReadAheadSize);
    TaskCompletionSource<uint32_t> completion;
    Task<uint32_t> task = completion.GetTask();
    socket_->AsyncReadSome(into, [self = shared_from_this(), completion, target, direct](
                                     std::error_code error, size_t received) {
        uint32_t handed = 0;
        if (!error && received > 0) {
            self->bytesReceived_.fetch_add(static_cast<int64_t>(received), std::memory_order_relaxed);
            if (direct) {
                handed = static_cast<uint32_t>(received);
            } else {
                // If 4 bytes were asked for and 1,000 arrive, 4 are handed over and the range 4 to
                // 1,000 stays for the next calls, which get up to 996 bytes without touching the
                // socket.
                handed = static_cast<uint32_t>(std::min(received, target.size()));
                std::memcpy(target.data(), self->readAhead_.get(), handed);
                self->readStart_ = handed;
                self->readEnd_ = received;
            }
        }
        // Cleared before the task completes, so that whatever runs on completion may start the
        // next receive at once.
        self->receiving_.store(false, std::memory_order_release);
        if (error && !IsQuietEnd(error)) {
            completion.SetException(std::make_exception_ptr(ConnectionException(
                "Receive from " + self->endPoint_.ToString() + " failed: " + error.message())));
        } else {
            completion.SetResult(handed);
        }
    });
    return task;
}

Task<uint32_t> TCPConnection::SendAsync(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
    CheckRange(buffer.size(), offset, count);
    // This array may live on the stack: SendGatheredAsync copies the spans before it returns if
    // any bytes are left to write. The bytes themselves must stay until the task completes.
    const std::span<const uint8_t> whole[] = {
        buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count))};
    return SendGatheredAsync(whole);
}

// The result is the full count or 0, never a part: a quiet end gives 0 even if some bytes had left
// before. A new send should wait for the previous one to complete, as its first write would
// otherwise land in the middle of the remainder.
Task<uint32_t> TCPConnection::SendGatheredAsync(std::span<const std::span<const uint8_t>> buffers) {
    size_t count = 0;
    for (const auto& buffer : buffers) {
        count += buffer.size();
    }
    if (count > static_cast<size_t>(INT32_MAX)) {
        throw ArgumentOutOfRangeException("buffers");
    }
    if (count == 0 || !Connected()) {
        return Rivulo::Platform::FromResult(uint32_t{0});
    }
    // What the socket takes at once leaves from this thread: no hop to the socket's strand, and the
    // send completes here. Only what is left waits for the socket to drain.
    std::error_code error;
    size_t written = socket_->TryWriteSome(buffers, error);
    if (error) {
        if (IsQuietEnd(error)) {
            return Rivulo::Platform::FromResult(uint32_t{0});
        }
        return Failed<uint32_t>("Send to " + endPoint_.ToString() + " failed: " + error.message());
    }
    if (written == count) {
        return Rivulo::Platform::FromResult(static_cast<uint32_t>(count));
    }
    // Reports the partial write before waiting, so that it counts as movement on a slow
    // connection.
    if (written > 0) {
        IO().SendProgress();
    }
    auto operation = std::make_shared<SendOperation>();
    operation->connection = shared_from_this();
    operation->buffers.assign(buffers.begin(), buffers.end());
    operation->count = count;
    // Fewer than count bytes were written, so at least one is left and WriteMore never starts with
    // an empty list.
    operation->Consume(written);
    Task<uint32_t> task = operation->completion.GetTask();
    WriteMore(operation);
    return task;
}

void TCPConnection::WriteMore(const std::shared_ptr<SendOperation>& operation) {
    TCPConnection& self = *operation->connection;
    // The socket gets a view of the operation's own list. The lambda keeps that list alive, and it
    // is changed only after the write has completed.
    self.socket_->AsyncWriteSome(
        std::span<const std::span<const uint8_t>>(operation->buffers),
        [operation](std::error_code error, size_t written) {
            TCPConnection& connection = *operation->connection;
            if (error) {
                if (IsQuietEnd(error)) {
                    operation->completion.SetResult(0);
                } else {
                    operation->completion.SetException(std::make_exception_ptr(ConnectionException(
                        "Send to " + connection.endPoint_.ToString() + " failed: " + error.message())));
                }
                return;
            }
            operation->Consume(written);
            if (!operation->buffers.empty()) {
                // A peer that reads slowly still moves the send on: the stall watch sees it.
                connection.IO().SendProgress();
                WriteMore(operation);
                return;
            }
            operation->completion.SetResult(static_cast<uint32_t>(operation->count));
        });
}

void TCPConnection::Dispose() {
    {
        std::lock_guard lock(locker_);
        if (disposed_) {
            return;
        }
        // Both flags change under one lock, and the early return makes a second call do nothing.
        // The socket is closed after the lock is given up, because the handler of a pending
        // connect takes the same lock.
        disposed_ = true;
        connected_ = false;
    }
    socket_->Close();
}

}  // namespace Zelvano::Client::Connections
