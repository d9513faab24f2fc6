/*
 * Runs one TCP connection in two ways: asynchronous operations that complete on the socket's
 * strand, and non-blocking tries made on the descriptor by the calling thread. A mutex keeps the
 * descriptor from being closed during a try, and counters of pending operations make a try stand
 * back while an asynchronous one in its direction is outstanding. While a ReadinessPoller watches
 * the descriptor, it can leave the asio socket and return for the next asynchronous read or write.
 * Tries work only after RecordEndpoints has stored the descriptor, and Close refuses them at once,
 * before the strand closes it.
 */
#include "platform/net/TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <future>
#include <utility>
#include <vector>

#include "platform/core/ReadinessPoller.h"
#include "platform/net/detail/IoContext.h"
#include "platform/net/detail/TcpDetail.h"

namespace Rivulo::Platform::Net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// End of stream gets its own code: it is no failure of the socket, just the peer going away.
class StreamCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tcp stream"; }
    std::string message(int) const override { return "End of stream"; }
};

// Error codes compare by the address of their category, so there has to be exactly one instance
// for IsEndOfStream to match.
const StreamCategory& TheStreamCategory() {
    static const StreamCategory category;
    return category;
}

std::error_code EndOfStream() {
    return {1, TheStreamCategory()};
}

bool ParseV4(std::string_view host) {
    if (host.empty() || host.size() > INET_ADDRSTRLEN) {
        return false;
    }
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    // The length check before it keeps that copy small.
    std::string text(host);
    in_addr out{};
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// Accepts plain literals such as "::1". A zone suffix, as in "fe80::1%eth0", is not part of what
// inet_pton parses and gives false.
bool ParseV6(std::string_view host) {
    if (host.empty() || host.size() > INET6_ADDRSTRLEN) {
        return false;
    }
    std::string text(host);
    in6_addr out{};
    return inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

}  // namespace

bool IsNumericAddress(std::string_view host) noexcept {
    try {
        // The parsers copy the text into a string, which can throw when memory runs out; the catch
        // turns that into a plain "no" to keep the noexcept promise.
        return ParseV4(host) || ParseV6(host);
    } catch (...) {
        return false;
    }
}

bool IsIPv6Address(std::string_view host) noexcept {
    try {
        return ParseV6(host);
    } catch (...) {
        return false;
    }
}

bool IsUnspecifiedAddress(std::string_view host) noexcept {
    if (host.empty()) {
        return true;
    }
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_unspecified();
}

namespace Detail {

// Translates an asio error for callers that know only the standard types. System errors keep their
// number, so a refused connection still compares equal to std::errc::connection_refused, and a
// cancelled operation to the code IsAborted looks for. End of stream gets the local category, and
// what has no counterpart becomes io_error.
std::error_code ToStd(const boost::system::error_code& error) {
    if (!error) {
        return {};
    }
    if (error == asio::error::eof) {
        return EndOfStream();
    }
    if (error.category() == boost::system::system_category() ||
        error.category() == boost::system::generic_category()) {
        return {error.value(), std::system_category()};
    }
    if (error == asio::error::already_open) {
        return std::make_error_code(std::errc::already_connected);
    }
    return std::make_error_code(std::errc::io_error);
}

std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

}  // namespace Detail

// Called once the socket is connected, by AsyncConnect's completion or by the listener after an
// accept. Storing the descriptor here is what opens the way for TryReadSome, TryWriteSome and
// WaitReadable, which refuse while it is negative. The addresses are kept as copies, so the
// getters need neither the strand nor an open socket. An endpoint that cannot be read, say because
// the peer has already gone, leaves its fields as they were.
void TcpSocket::Impl::RecordEndpoints() {
    boost::system::error_code remoteError;
    boost::system::error_code localError;
    const auto remote = socket.remote_endpoint(remoteError);
    const auto local = socket.local_endpoint(localError);
    {
        std::lock_guard lock(descriptorMutex);
        if (!closed && socket.is_open()) {
            descriptor = socket.native_handle();
        }
    }
    std::lock_guard lock(endpointMutex);
    if (!remoteError) {
        remoteAddress = Detail::AddressText(remote.address());
        remotePort = remote.port();
    }
    if (!localError) {
        localAddress = Detail::AddressText(local.address());
        localPort = local.port();
    }
}

// Takes the descriptor out of the asio socket without closing it, so that only the poller watches
// it. It does nothing while a read or write is pending, because release would cancel that
// operation. Giving up is harmless: the descriptor then simply stays with asio. The caller holds
// descriptorMutex.
void TcpSocket::Impl::Detach() {
    if (detached || descriptor < 0 || closeAsked || readsPending.load(std::memory_order_acquire) > 0 ||
        writesPending.load(std::memory_order_acquire) > 0) {
        return;
    }
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) {
        return;
    }
    // The address family is needed to assign the descriptor back in Attach, and the asio socket
    // can no longer be asked once it has released it.
    const bool isV6 = local.address().is_v6();
    const int released = socket.release(ec);
    if (ec) {
        return;
    }
    descriptor = released;
    v6 = isV6;
    detached = true;
}

// Hands a detached descriptor back to asio before an asynchronous read or write; without that the
// asio socket has nothing to work on. When the socket is not detached it returns success and
// changes nothing. After a failed assign, detached stays true, so the descriptor is still closed
// directly later.
boost::system::error_code TcpSocket::Impl::Attach() {
    boost::system::error_code ec;
    if (!detached) {
        return ec;
    }
    socket.assign(v6 ? tcp::v6() : tcp::v4(), descriptor, ec);
    if (!ec) {
        detached = false;
    }
    return ec;
}

TcpSocket::TcpSocket(IoThreadPool& pool) : impl_(std::make_unique<Impl>(Detail::Context(pool))) {}

// Pending operations hold a shared pointer to the socket, so none is left when this runs and no
// lock is needed. A detached descriptor is unknown to the asio socket, whose own destructor would
// not close it.
TcpSocket::~TcpSocket() {
    // Not closed through Close: the descriptor closes here (or with the asio socket below), after
    // leaving the poller's set.
    if (impl_->watchPoller) {
        impl_->watchPoller->Fire(impl_->watchKey, impl_->descriptor);
    }
    if (impl_->detached && impl_->descriptor >= 0) {
        ::close(impl_->descriptor);
    }
}

std::shared_ptr<TcpSocket> TcpSocket::Create(IoThreadPool& pool) {
    return std::shared_ptr<TcpSocket>(new TcpSocket(pool));
}

void TcpSocket::AsyncConnect(std::string host, uint16_t port, std::string localAddress,
                             ConnectHandler handler) {
    asio::dispatch(impl_->strand, [self = shared_from_this(), host = std::move(host), port,
                                   local = std::move(localAddress), handler = std::move(handler)]() mutable {
        Impl& impl = *self->impl_;
        // Failures found before anything starts are still reported through the strand, never
        // inside the caller's own call.
        auto fail = [&](std::error_code error) {
            asio::post(impl.strand, [handler = std::move(handler), error] { handler(error); });
        };
        if (impl.closed) {
            fail(std::make_error_code(std::errc::bad_file_descriptor));
            return;
        }
        if (!IsNumericAddress(host)) {
            fail(std::make_error_code(std::errc::invalid_argument));
            return;
        }
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(host, ec);
        if (ec) {
            fail(std::make_error_code(std::errc::invalid_argument));
            return;
        }
        const tcp::endpoint remote(address, port);
        // The socket may still be open from an earlier attempt, and opening it twice would fail.
        if (!impl.socket.is_open()) {
            impl.socket.open(remote.protocol(), ec);
            if (ec) {
                fail(Detail::ToStd(ec));
                return;
            }
        }
        impl.socket.set_option(tcp::no_delay(true), ec);
        if (ec) {
            fail(Detail::ToStd(ec));
            return;
        }
        if (!IsUnspecifiedAddress(local) && IsNumericAddress(local) &&
            IsIPv6Address(local) == address.is_v6()) {
            impl.socket.bind(tcp::endpoint(asio::ip::make_address(local), 0), ec);
            if (ec) {
                fail(Detail::ToStd(ec));
                return;
            }
        }
        impl.socket.async_connect(
            remote, [self, handler = std::move(handler)](const boost::system::error_code& error) {
                if (!error) {
                    self->impl_->RecordEndpoints();
                }
                handler(Detail::ToStd(error));
            });
    });
}

// The caller keeps the buffer's memory alive until the handler runs; only the span is carried
// along. The handler may get fewer bytes than the buffer holds.
void TcpSocket::AsyncReadSome(std::span<uint8_t> buffer, TransferHandler handler) {
    // Counted before the strand sees it, so that a try-read asked for after this call waits.
    impl_->readsPending.fetch_add(1, std::memory_order_acq_rel);
    auto finish = [self = shared_from_this(), handler = std::move(handler)](std::error_code error,
                                                                            size_t transferred) {
        // The count drops before the handler is called, so the handler can use TryReadSome or
        // WaitReadable straight away.
        self->impl_->readsPending.fetch_sub(1, std::memory_order_acq_rel);
        handler(error, transferred);
    };
    Impl& impl = *impl_;
    if (!impl.strand.running_in_this_thread()) {
        // Started here rather than by a hop to the strand: a read that waits is only registered
        // with the reactor (under the descriptor's lock, so that no close runs meanwhile), and its
        // handler still runs on the strand.
        std::lock_guard lock(impl.descriptorMutex);
        // A successful Attach returns an empty error, hence the negation. If any of the three
        // conditions fails, finish has not been moved yet and the strand path below takes over,
        // which also reports the error.
        if (impl.descriptor >= 0 && !impl.closeAsked && !impl.Attach()) {
            impl.socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                        [finish = std::move(finish)](const boost::system::error_code& error,
                                                                     size_t transferred) mutable {
                                            finish(Detail::ToStd(error), transferred);
                                        });
            return;
        }
    }
    asio::dispatch(impl.strand, [self = shared_from_this(), buffer, finish = std::move(finish)]() mutable {
        Impl& impl = *self->impl_;
        std::lock_guard lock(impl.descriptorMutex);
        const auto attached = impl.closed ? boost::system::error_code{} : impl.Attach();
        if (impl.closed || attached) {
            // Posted instead of called, so that the handler runs neither under descriptorMutex nor
            // inside the caller's own call.
            asio::post(impl.strand, [finish = std::move(finish), attached]() mutable {
                finish(attached ? Detail::ToStd(attached) : std::make_error_code(std::errc::bad_file_descriptor), 0);
            });
            return;
        }
        impl.socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                    [finish = std::move(finish)](const boost::system::error_code& error,
                                                                 size_t transferred) mutable {
                                        finish(Detail::ToStd(error), transferred);
                                    });
    });
}

void TcpSocket::AsyncWriteSome(std::span<const uint8_t> buffer, TransferHandler handler) {
    // The array lives only for this call. That is enough, because the overload below copies the
    // spans into its own list before it returns; the bytes themselves must last until the handler
    // runs.
    const std::span<const uint8_t> one[] = {buffer};
    AsyncWriteSome(std::span<const std::span<const uint8_t>>(one), std::move(handler));
}

void TcpSocket::AsyncWriteSome(std::span<const std::span<const uint8_t>> buffers, TransferHandler handler) {
    std::vector<asio::const_buffer> list;
    list.reserve(buffers.size());
    for (const auto& buffer : buffers) {
        list.emplace_back(buffer.data(), buffer.size());
    }
    // Counted before the strand sees it, so that a try-write asked for after this call waits.
    impl_->writesPending.fetch_add(1, std::memory_order_acq_rel);
    auto finish = [self = shared_from_this(), handler = std::move(handler)](std::error_code error,
                                                                            size_t transferred) {
        // Dropped before the handler is called, so that a TryWriteSome made from it is not turned
        // away by this very write.
        self->impl_->writesPending.fetch_sub(1, std::memory_order_acq_rel);
        handler(error, transferred);
    };
    asio::dispatch(impl_->strand,
                   [self = shared_from_this(), list = std::move(list), finish = std::move(finish)]() mutable {
                       Impl& impl = *self->impl_;
                       std::lock_guard lock(impl.descriptorMutex);
                       const auto attached = impl.closed ? boost::system::error_code{} : impl.Attach();
                       if (impl.closed || attached) {
                           asio::post(impl.strand, [finish = std::move(finish), attached]() mutable {
                               finish(attached ? Detail::ToStd(attached)
                                               : std::make_error_code(std::errc::bad_file_descriptor),
                                      0);
                           });
                           return;
                       }
                       impl.socket.async_write_some(
                           list, [finish = std::move(finish)](const boost::system::error_code& error,
                                                              size_t transferred) mutable {
                               finish(Detail::ToStd(error), transferred);
                           });
                   });
}

// Sends what the socket takes right now and returns the byte count, which may be less than
// offered. A return of 0 with no error means nothing was sent: the send buffer is full, there was
// nothing to send, or an asynchronous write is pending and these bytes would overtake it.
size_t TcpSocket::TryWriteSome(std::span<const std::span<const uint8_t>> buffers, std::error_code& error) {
    error.clear();
    constexpr size_t MaxPieces = 64;  // what one call gathers; the rest goes by the next
    iovec pieces[MaxPieces];
    size_t count = 0;
    for (const auto& buffer : buffers) {
        if (count == MaxPieces) {
            break;
        }
        // Empty buffers take up no slot: sizes 3, 0 and 5 become two pieces and at most 8 bytes.
        if (!buffer.empty()) {
            pieces[count++] = {const_cast<uint8_t*>(buffer.data()), buffer.size()};
        }
    }
    Impl& impl = *impl_;
    std::lock_guard lock(impl.descriptorMutex);
    if (impl.descriptor < 0 || impl.closeAsked) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return 0;
    }
    if (count == 0 || impl.writesPending.load(std::memory_order_acquire) > 0) {
        return 0;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    for (;;) {
        // MSG_DONTWAIT keeps the call from blocking while the mutex is held, and MSG_NOSIGNAL
        // turns a write to a gone peer into an EPIPE error instead of a SIGPIPE that would end the
        // process.
        const ssize_t written = ::sendmsg(impl.descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written >= 0) {
            return static_cast<size_t>(written);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = {errno, std::system_category()};
        }
        return 0;
    }
}

// Returns 0 with no error when there is no data yet or an asynchronous read is pending, which has
// first claim on the incoming bytes. The peer's orderly close is told apart by the end-of-stream
// error.
size_t TcpSocket::TryReadSome(std::span<uint8_t> buffer, std::error_code& error) {
    error.clear();
    Impl& impl = *impl_;
    std::lock_guard lock(impl.descriptorMutex);
    if (impl.descriptor < 0 || impl.closeAsked) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return 0;
    }
    // An empty buffer has to stop here: recv with length 0 returns 0, which would be taken for the
    // end of the stream below.
    if (buffer.empty() || impl.readsPending.load(std::memory_order_acquire) > 0) {
        return 0;
    }
    for (;;) {
        const ssize_t received = ::recv(impl.descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0) {
            return static_cast<size_t>(received);
        }
        if (received == 0) {
            error = EndOfStream();
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = {errno, std::system_category()};
        }
        return 0;
    }
}

// Asks the poller to call ready when the descriptor becomes readable. False means no watch was set
// up, so ready must not be waited for: no poller, a closed or unconnected socket, a read already
// pending, or the poller giving key 0. The mutex is held throughout, so Close comes either before
// the checks or after the watch is recorded, and then fires it.
bool TcpSocket::WaitReadable(const std::shared_ptr<ReadinessPoller>& poller, std::function<void()> ready) {
    if (!poller) {
        return false;
    }
    Impl& impl = *impl_;
    std::lock_guard lock(impl.descriptorMutex);
    if (impl.descriptor < 0 || impl.closeAsked || impl.readsPending.load(std::memory_order_acquire) > 0) {
        return false;
    }
    const uint64_t key = poller->Watch(impl.descriptor, std::move(ready));
    if (key == 0) {
        return false;
    }
    impl.watchPoller = poller;
    impl.watchKey = key;
    // Comes after Watch, so that a refused watch leaves the descriptor with asio.
    impl.Detach();
    return true;
}

// Pending operations finish with the code that IsAborted recognizes; the socket itself stays open.
void TcpSocket::Cancel() {
    asio::dispatch(impl_->strand, [self = shared_from_this()] {
        std::lock_guard lock(self->impl_->descriptorMutex);
        boost::system::error_code ignored;
        self->impl_->socket.cancel(ignored);
    });
}

// Closing has two stages. closeAsked takes effect before the call returns and makes tries and new
// watches fail; the descriptor itself closes on the strand. A second call finds no watch left and
// returns at the closed check.
void TcpSocket::Close() {
    {
        // Tries end with the call, not once the strand gets to it; so does a watch, whose waiter
        // then finds the socket closed.
        std::lock_guard lock(impl_->descriptorMutex);
        impl_->closeAsked = true;
        if (impl_->watchPoller) {
            impl_->watchPoller->Fire(impl_->watchKey, impl_->descriptor);
            impl_->watchPoller.reset();
        }
    }
    asio::dispatch(impl_->strand, [self = shared_from_this()] {
        Impl& impl = *self->impl_;
        if (impl.closed) {
            return;
        }
        impl.closed = true;
        // Not while a try uses the descriptor (its number could be reused at once), nor while a
        // read is being started off the strand.
        std::lock_guard lock(impl.descriptorMutex);
        boost::system::error_code ignored;
        if (impl.detached) {
            ::close(impl.descriptor);  // nothing of asio waits on it
            impl.detached = false;
        } else {
            impl.socket.cancel(ignored);
            impl.socket.close(ignored);
        }
        // Tells the destructor and later tries that there is no descriptor left, since the system
        // may hand the same number to another file.
        impl.descriptor = -1;
    });
}

std::string TcpSocket::RemoteAddress() const {
    std::lock_guard lock(impl_->endpointMutex);
    return impl_->remoteAddress;
}

uint16_t TcpSocket::RemotePort() const {
    std::lock_guard lock(impl_->endpointMutex);
    return impl_->remotePort;
}

std::string TcpSocket::LocalAddress() const {
    std::lock_guard lock(impl_->endpointMutex);
    return impl_->localAddress;
}

uint16_t TcpSocket::LocalPort() const {
    std::lock_guard lock(impl_->endpointMutex);
    return impl_->localPort;
}

// Blocks until the strand has answered, which is why capturing the local promise by reference
// works. Called on the strand itself, dispatch runs the lambda at once, so the wait does not block
// on its own thread. A detached descriptor is asked directly, because the asio socket does not
// hold it then. A failed query reads as false.
bool TcpSocket::QueryNoDelay() {
    std::promise<bool> answer;
    auto future = answer.get_future();
    asio::dispatch(impl_->strand, [self = shared_from_this(), &answer] {
        Impl& impl = *self->impl_;
        std::lock_guard lock(impl.descriptorMutex);
        if (impl.detached) {
            int value = 0;
            socklen_t length = sizeof value;
            answer.set_value(::getsockopt(impl.descriptor, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0);
            return;
        }
        tcp::no_delay option;
        boost::system::error_code ec;
        impl.socket.get_option(option, ec);
        answer.set_value(!ec && option.value());
    });
    return future.get();
}

bool TcpSocket::IsEndOfStream(const std::error_code& error) noexcept {
    return error == EndOfStream();
}

bool TcpSocket::IsAborted(const std::error_code& error) noexcept {
    return error == std::errc::operation_canceled;
}

}  // namespace Rivulo::Platform::Net
