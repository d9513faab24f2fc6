/*
 * Runs both ends of a message link over a Unix stream socket. A TendrelConnection holds the
 * settings and handlers, and a Link, created by Open or Adopt, owns the socket and its reader
 * thread. The reader hands requests to the worker pool and matches responses by id to the handlers
 * waiting in pending_. Closing sets a flag and shuts the socket down, which wakes the reader so
 * that it can fail the remaining requests and report the end. The link refers to its connection
 * only weakly, so a running reader does not keep the connection alive.
 */
#include "platform/ipc/TendrelConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/ServicePath.h"
#include "platform/ipc/UniqueFd.h"
#include "platform/ipc/detail/Socket.h"

namespace Rivulo::Platform::Ipc {

namespace {

const Logger kLog("ipc");

// Requests of the other side running at once; more than this are answered ResourceLimitsExceeded.
constexpr size_t kMaxRequestsInFlight = 16;

}  // namespace

namespace Detail {

// The link's own threads (its reader, and a worker while it runs one of its handlers).
thread_local const Link* tLinkThread = nullptr;
// The reader sets both marks, a worker running a handler only tLinkThread. That lets a request
// handler wait in SendMessage, while the reader, which would have to deliver the answer, is turned
// away.
thread_local const Link* tReaderThread = nullptr;

// mutex_ guards the flags, the in-flight count, nextId_ and pending_. Response and request
// handlers are called without it, since they may call back into the link.
struct Link : std::enable_shared_from_this<Link> {
    Link(UniqueFd fd, std::weak_ptr<TendrelConnection> owner)
        : fd_(std::move(fd)), owner_(std::move(owner)) {}

    ~Link() {
        if (reader_.joinable()) {
            if (reader_.get_id() == std::this_thread::get_id()) {
                reader_.detach();  // the reader's last act was dropping the link
            } else {
                reader_.join();
            }
        }
    }

    // started_ is set before the thread exists, so a Close from then on waits for the reader. The
    // thread's own shared_ptr keeps the link alive until ReadLoop has returned.
    void Start() {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || started_) {
                return;  // closed before it began reading
            }
            started_ = true;
        }
        reader_ = std::thread([self = shared_from_this()] { self->ReadLoop(); });
    }

    bool IsOpen() const {
        std::lock_guard lock(mutex_);
        return !closed_;
    }

    // closing_ is set only if the link was still open, so a link that had already ended keeps the
    // status its reader found. The shutdown makes a blocked recv return, and the reader then goes
    // on to End.
    void Close() {
        std::unique_lock lock(mutex_);
        if (!closed_) {
            closed_ = true;
            closing_ = true;
            ::shutdown(fd_.Get(), SHUT_RDWR);
        }
        if (tLinkThread == this) {
            return;  // a handler of this link cannot wait for itself
        }
        // A link that was never started has no reader to set readerDone_, so waiting for that flag
        // would not end.
        idle_.wait(lock, [&] { return inFlight_ == 0 && (readerDone_ || !started_); });
    }

    // Holding writeMutex_ for the whole frame keeps frames from different threads from mixing in
    // the stream. After a failed send part of a frame may be out and the other side could not find
    // the next one, so the link is given up.
    bool WriteFrame(const std::vector<uint8_t>& bytes) {
        std::lock_guard write(writeMutex_);
        if (!IsOpen()) {
            return false;
        }
        if (!SendAll(fd_.Get(), bytes)) {
            kLog.Write("send failed: {}", std::strerror(errno));
            ::shutdown(fd_.Get(), SHUT_RDWR);  // the reader ends the link
            return false;
        }
        return true;
    }

    // The handler is called once on each path: here on an early failure, by the reader when the
    // answer comes, or by End when the link ends first. Encoding comes before registering, so a
    // message that is too large leaves nothing in pending_.
    void SendRequest(const ValueSet& message, TendrelConnection::ResponseHandler done) {
        auto fail = [&](TendrelResponseStatus status) {
            if (done) {
                done(TendrelResponse{status, {}});
            }
        };
        for (const auto& [key, value] : message) {
            if (!IsValidUtf8(key) || !IsValidUtf8(value)) {
                fail(TendrelResponseStatus::Failure);
                return;
            }
        }
        uint32_t id;
        {
            std::lock_guard lock(mutex_);
            id = nextId_++;
            // After id 4294967295 the counter wraps to 0 and is moved on to 1, so 0 is not used as
            // a request id.
            if (nextId_ == 0) {
                nextId_ = 1;
            }
        }
        std::vector<uint8_t> bytes;
        try {
            bytes = EncodeFrame(Frame{FrameKind::Request, id, TendrelResponseStatus::Success, message});
        } catch (const FrameError&) {
            fail(TendrelResponseStatus::MessageSizeTooLarge);
            return;
        }
        {
            // Registered before the frame is written, because the answer can arrive before
            // WriteFrame returns. Testing closed_ under the same lock as End means the handler is
            // either in the map when End empties it or is failed here.
            std::lock_guard lock(mutex_);
            if (!closed_) {
                pending_.emplace(id, std::move(done));
                done = nullptr;
            }
        }
        if (done) {
            fail(TendrelResponseStatus::Failure);  // the link has ended
            return;
        }
        if (!WriteFrame(bytes)) {
            // End may have taken the handler in the meantime. Whoever removes it from the map
            // calls it, so an empty result means it is already dealt with.
            if (auto handler = TakePending(id)) {
                handler(TendrelResponse{TendrelResponseStatus::Failure, {}});
            }
        }
    }

    TendrelConnection::ResponseHandler TakePending(uint32_t id) {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) {
            return {};
        }
        auto handler = std::move(it->second);
        pending_.erase(it);
        return handler;
    }

    // Reads a fixed header, then the payload length it gives. The stream ending between two frames
    // is a normal close (Completed); ending inside a header or payload is Failed. After a bad
    // frame the start of the next one is unknown, so the loop stops instead of skipping ahead.
    void ReadLoop() {
        tLinkThread = this;
        tReaderThread = this;
        TendrelClosedStatus status = TendrelClosedStatus::Completed;
        std::vector<uint8_t> payload;
        for (;;) {
            uint8_t header[kFrameHeaderSize];
            ReadResult result = ReadExact(fd_.Get(), header);
            if (result == ReadResult::EndOfStream) {
                break;
            }
            if (result != ReadResult::Complete) {
                status = TendrelClosedStatus::Failed;
                break;
            }
            Frame frame;
            try {
                payload.resize(DecodeFrameLength(std::span<const uint8_t, kFrameHeaderSize>(header)));
                if (ReadExact(fd_.Get(), payload) != ReadResult::Complete) {
                    status = TendrelClosedStatus::Failed;
                    break;
                }
                frame = DecodeFramePayload(payload);
            } catch (const FrameError& error) {
                kLog.Write("bad frame, closing the link: {}", error.what());
                status = TendrelClosedStatus::Failed;
                break;
            }
            if (frame.Kind == FrameKind::Request) {
                Dispatch(frame.RequestId, std::move(frame.Message));
            } else {
                Complete(std::move(frame));
            }
        }
        End(status);
        tReaderThread = nullptr;
        tLinkThread = nullptr;
    }

    // Runs on the reader thread and must not wait for a handler, or responses would stall. With 16
    // requests in flight the 17th is answered at once as busy. closed_ is tested and the slot
    // counted under one lock, so Close either sees the request in inFlight_ or keeps it from
    // starting.
    void Dispatch(uint32_t id, ValueSet message) {
        bool busy = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            if (inFlight_ >= kMaxRequestsInFlight) {
                busy = true;
            } else {
                ++inFlight_;
            }
        }
        if (busy) {
            SendStatus(id, TendrelResponseStatus::ResourceLimitsExceeded);
            return;
        }
        auto self = shared_from_this();
        bool posted = WorkerPool::Shared().Post(
            [self, id, message = std::move(message)]() mutable { self->RunHandler(id, std::move(message)); });
        // No worker will run this request, so the reader answers it and gives the slot back;
        // otherwise Close would wait for it forever.
        if (!posted) {
            SendStatus(id, TendrelResponseStatus::Failure);
            Finished();
        }
    }

    // Pool threads are shared, so the link mark is put back when the handler is done. The slot is
    // released last, after the answer has been tried, so that a waiting Close also covers the
    // answer.
    void RunHandler(uint32_t id, ValueSet message) {
        const Link* previous = tLinkThread;
        tLinkThread = this;
        {
            TendrelRequest request(shared_from_this(), id, std::move(message));
            bool run;
            {
                std::lock_guard lock(mutex_);
                run = !closed_;
            }
            if (run) {
                // This may become the last reference to the connection. Its destructor then calls
                // Close on this thread, which returns without waiting because tLinkThread is set;
                // waiting would deadlock on this handler's own slot.
                if (auto owner = owner_.lock()) {
                    try {
                        owner->RaiseRequestReceived(request);
                    } catch (const std::exception& error) {
                        kLog.Write("request handler failed: {}", error.what());
                    } catch (...) {
                        kLog.WriteText("request handler failed");
                    }
                }
            }
            if (!request.Answered()) {
                request.SendStatus(TendrelResponseStatus::Failure, {});
            }
        }
        tLinkThread = previous;
        Finished();
    }

    void Finished() {
        {
            std::lock_guard lock(mutex_);
            --inFlight_;
        }
        idle_.notify_all();
    }

    // An answer too large for a frame is replaced by an empty one with MessageSizeTooLarge, so the
    // other side is not left waiting. The result is false even if that replacement was sent.
    bool SendStatus(uint32_t id, TendrelResponseStatus status, const ValueSet& message = {}) {
        std::vector<uint8_t> bytes;
        try {
            bytes = EncodeFrame(Frame{FrameKind::Response, id, status, message});
        } catch (const FrameError&) {
            WriteFrame(
                EncodeFrame(Frame{FrameKind::Response, id, TendrelResponseStatus::MessageSizeTooLarge, {}}));
            return false;
        }
        return WriteFrame(bytes);
    }

    void Complete(Frame frame) {
        auto handler = TakePending(frame.RequestId);
        if (!handler) {
            kLog.Write("answer to no request ({})", frame.RequestId);
            return;
        }
        try {
            handler(TendrelResponse{frame.Status, std::move(frame.Message)});
        } catch (const std::exception& error) {
            kLog.Write("response handler failed: {}", error.what());
        }
    }

    // Runs once, as the last work of ReadLoop. The pending handlers are swapped out under the lock
    // and called without it. They get Failure before ServiceClosed is raised.
    void End(TendrelClosedStatus status) {
        std::map<uint32_t, TendrelConnection::ResponseHandler> pending;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            if (closing_) {
                status = TendrelClosedStatus::Canceled;
            }
            pending.swap(pending_);
        }
        ::shutdown(fd_.Get(), SHUT_RDWR);
        for (auto& [id, handler] : pending) {
            try {
                handler(TendrelResponse{TendrelResponseStatus::Failure, {}});
            } catch (const std::exception& error) {
                kLog.Write("response handler failed: {}", error.what());
            }
        }
        if (auto owner = owner_.lock()) {
            try {
                owner->RaiseServiceClosed(status);
            } catch (const std::exception& error) {
                kLog.Write("closed handler failed: {}", error.what());
            }
        }
        {
            // Set only after the handlers have returned, since a Close on another thread takes it
            // as the sign that none of them is still running.
            std::lock_guard lock(mutex_);
            readerDone_ = true;
        }
        idle_.notify_all();
    }

    UniqueFd fd_;
    std::weak_ptr<TendrelConnection> owner_;
    std::thread reader_;
    std::mutex writeMutex_;  // one whole frame at a time; taken before mutex_, never after
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool started_ = false;
    bool closed_ = false;
    bool closing_ = false;
    bool readerDone_ = false;
    size_t inFlight_ = 0;
    uint32_t nextId_ = 1;
    std::map<uint32_t, TendrelConnection::ResponseHandler> pending_;
};

}  // namespace Detail

using Detail::Link;

// ---- TendrelRequest ----

TendrelRequest::TendrelRequest(std::shared_ptr<Link> link, uint32_t id, ValueSet message)
    : link_(std::move(link)), id_(id), message_(std::move(message)) {}

// Text that is not valid UTF-8 still uses up the one answer: the other side gets Failure and the
// caller gets false.
bool TendrelRequest::SendResponse(const ValueSet& message) {
    for (const auto& [key, value] : message) {
        if (!IsValidUtf8(key) || !IsValidUtf8(value)) {
            SendStatus(TendrelResponseStatus::Failure, {});
            return false;
        }
    }
    return SendStatus(TendrelResponseStatus::Success, message);
}

bool TendrelRequest::SendStatus(TendrelResponseStatus status, const ValueSet& message) {
    if (answered_) {
        return false;
    }
    // Marked before sending, so a failed send is not tried again when RunHandler looks for
    // unanswered requests.
    answered_ = true;
    return link_->SendStatus(id_, status, message);
}

// ---- TendrelConnection ----

std::shared_ptr<TendrelConnection> TendrelConnection::Create(Options options) {
    return std::shared_ptr<TendrelConnection>(new TendrelConnection(std::move(options)));
}

TendrelConnection::TendrelConnection(Options options) : options_(std::move(options)) {}

// owner_ has expired by now, so the reader finds no connection to raise ServiceClosed on.
TendrelConnection::~TendrelConnection() {
    if (link_) {
        link_->Close();
    }
}

void TendrelConnection::SetPackageFamilyName(std::string name) {
    std::lock_guard lock(mutex_);
    packageFamilyName_ = std::move(name);
}

std::string TendrelConnection::PackageFamilyName() const {
    std::lock_guard lock(mutex_);
    return packageFamilyName_;
}

void TendrelConnection::SetAppServiceName(std::string name) {
    std::lock_guard lock(mutex_);
    appServiceName_ = std::move(name);
}

std::string TendrelConnection::AppServiceName() const {
    std::lock_guard lock(mutex_);
    return appServiceName_;
}

void TendrelConnection::SetRequestReceivedHandler(RequestReceivedHandler handler) {
    std::lock_guard lock(mutex_);
    requestReceived_ = std::move(handler);
}

void TendrelConnection::SetServiceClosedHandler(ServiceClosedHandler handler) {
    std::lock_guard lock(mutex_);
    serviceClosed_ = std::move(handler);
}

// Works once per connection: link_ stays set after Close, so a second Open returns Unknown. mutex_
// is held until link_ is set, which keeps two threads from both connecting.
TendrelConnectionStatus TendrelConnection::Open() {
    std::unique_lock lock(mutex_);
    if (link_) {
        kLog.WriteText("open: the connection was opened before");
        return TendrelConnectionStatus::Unknown;
    }
    std::filesystem::path path;
    try {
        if (options_.SocketPath) {
            path = *options_.SocketPath;
        } else {
            auto env = RuntimeEnvironment::Current();
            path = ServiceSocketPath(packageFamilyName_, appServiceName_, env);
            CheckPrivateDirectory(path.parent_path(), env.Uid);
        }
    } catch (const IpcError& error) {
        kLog.Write("open: {}", error.what());
        switch (error.Kind()) {
            case IpcErrorKind::NotFound:
                return TendrelConnectionStatus::AppUnavailable;
            case IpcErrorKind::Insecure:
                return TendrelConnectionStatus::NotAuthorized;
            default:
                return TendrelConnectionStatus::Unknown;
        }
    }
    sockaddr_un address{};
    if (!Detail::MakeAddress(path, address)) {
        kLog.Write("open: socket path {} does not fit", path.string());
        return TendrelConnectionStatus::Unknown;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        kLog.Write("open: socket: {}", std::strerror(errno));
        return TendrelConnectionStatus::Unknown;
    }
    int result;
    do {
        result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        kLog.Write("open: connect to {}: {}", path.string(), std::strerror(error));
        // ENOENT means there is no socket file, ECONNREFUSED that nobody is listening on it.
        return error == ENOENT || error == ECONNREFUSED ? TendrelConnectionStatus::AppUnavailable
                                                        : TendrelConnectionStatus::AppServiceUnavailable;
    }
    // The peer's uid is known only once connected. On a mismatch nothing has been sent yet, and fd
    // closes the socket on return.
    uid_t expected = options_.ExpectedPeerUid.value_or(::geteuid());
    auto peer = Detail::PeerUid(fd.Get());
    if (!peer || *peer != expected) {
        kLog.Write("open: the service at {} runs as another user; refused", path.string());
        return TendrelConnectionStatus::NotAuthorized;
    }
    link_ = std::make_shared<Link>(std::move(fd), weak_from_this());
    auto link = link_;
    lock.unlock();
    link->Start();
    return TendrelConnectionStatus::Success;
}

// Takes ownership of fd. Reading waits for Start, which leaves time to set the handlers first.
void TendrelConnection::Adopt(int fd) {
    std::lock_guard lock(mutex_);
    link_ = std::make_shared<Link>(UniqueFd(fd), weak_from_this());
}

void TendrelConnection::Start() {
    if (auto link = CurrentLink()) {
        link->Start();
    }
}

std::shared_ptr<Link> TendrelConnection::CurrentLink() const {
    std::lock_guard lock(mutex_);
    return link_;
}

bool TendrelConnection::IsOpen() const {
    auto link = CurrentLink();
    return link && link->IsOpen();
}

void TendrelConnection::SendMessageAsync(const ValueSet& message, ResponseHandler done) {
    auto link = CurrentLink();
    if (!link) {
        if (done) {
            done(TendrelResponse{TendrelResponseStatus::Failure, {}});
        }
        return;
    }
    link->SendRequest(message, std::move(done));
}

// Blocks until the response handler fulfils the promise, which also happens with Failure when the
// link ends. The promise is shared because std::function needs a copyable callable.
TendrelResponse TendrelConnection::SendMessage(const ValueSet& message) {
    auto link = CurrentLink();
    if (!link || Detail::tReaderThread == link.get()) {
        return TendrelResponse{TendrelResponseStatus::Failure, {}};  // the reader cannot wait for itself
    }
    auto promise = std::make_shared<std::promise<TendrelResponse>>();
    auto future = promise->get_future();
    link->SendRequest(message,
                      [promise](TendrelResponse response) { promise->set_value(std::move(response)); });
    return future.get();
}

void TendrelConnection::Close() {
    if (auto link = CurrentLink()) {
        link->Close();
    }
}

// The handler is copied and called without mutex_, since it may use the connection's own methods,
// which lock the same non-recursive mutex.
void TendrelConnection::RaiseRequestReceived(TendrelRequest& request) {
    RequestReceivedHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = requestReceived_;
    }
    if (handler) {
        TendrelRequestReceivedEventArgs args(request);
        handler(*this, args);
    }
}

void TendrelConnection::RaiseServiceClosed(TendrelClosedStatus status) {
    ServiceClosedHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = serviceClosed_;
    }
    if (handler) {
        handler(*this, TendrelClosedEventArgs{status});
    }
}

}  // namespace Rivulo::Platform::Ipc
