/*
 * Accepts TCP connections in a chain of asynchronous accepts, where finishing one starts the next.
 * Listen has to succeed before StartAccepting, because AcceptNext gives up when nothing is
 * listening yet. The links of the chain run on one strand, and a failed accept continues it
 * through a timer instead of directly. Listen and Close may come from other threads, so the state
 * they share with the chain is guarded by one mutex, and the closed flag tells a link that still
 * runs to stop.
 */
#include "platform/net/TcpListener.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/core/Log.h"
#include "platform/net/detail/IoContext.h"
#include "platform/net/detail/TcpDetail.h"

namespace Rivulo::Platform::Net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr Logger log{"TcpListener"};
// After a failed accept (no descriptors left, say) the next one waits a little, so that a
// lasting failure does not spin.
constexpr auto AcceptRetryDelay = std::chrono::milliseconds(100);
}  // namespace

struct TcpListener::Impl {
    // Members initialize in declaration order, so the strand has to stay declared above the
    // acceptor and the timer, which are built from it and complete on it.
    Impl(IoThreadPool& owner, asio::io_context& context)
        : pool(owner), strand(asio::make_strand(context)), acceptor(strand), retryTimer(strand) {}

    IoThreadPool& pool;
    asio::strand<asio::io_context::executor_type> strand;
    // The acceptor is touched under `mutex` (Listen and Close come from any thread, accepts from
    // the strand).
    std::mutex mutex;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    AcceptHandler handler;
    bool listening = false;
    bool closed = false;
    uint16_t port = 0;
};

TcpListener::TcpListener(IoThreadPool& pool) : impl_(std::make_unique<Impl>(pool, Detail::Context(pool))) {}

// A pending accept or retry holds a shared pointer to the listener, so dropping the outside
// references does not end accepting; Close does.
TcpListener::~TcpListener() = default;

std::shared_ptr<TcpListener> TcpListener::Create(IoThreadPool& pool) {
    return std::shared_ptr<TcpListener>(new TcpListener(pool));
}

std::error_code TcpListener::Listen(const std::string& host, uint16_t port) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (impl_->listening) {
        return std::make_error_code(std::errc::already_connected);
    }
    if (!IsNumericAddress(host)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const tcp::endpoint endpoint(address, port);
    auto& acceptor = impl_->acceptor;
    // Closing the half-set-up acceptor lets a later Listen open it again, for instance with
    // another port after a failed bind.
    auto fail = [&](const boost::system::error_code& error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return Detail::ToStd(error);
    };
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        return fail(ec);
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) {
        return fail(ec);
    }
    if (address.is_v6() && address.is_unspecified()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
        if (ec) {
            return fail(ec);
        }
    }
    acceptor.bind(endpoint, ec);
    if (ec) {
        return fail(ec);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return fail(ec);
    }
    // Read back from the socket because a requested port 0 becomes whatever port the system
    // picked.
    impl_->port = acceptor.local_endpoint(ec).port();
    impl_->listening = true;
    return {};
}

uint16_t TcpListener::LocalPort() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->port;
}

void TcpListener::StartAccepting(AcceptHandler handler) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->handler = std::move(handler);
    }
    asio::dispatch(impl_->strand, [self = shared_from_this()] { self->AcceptNext(); });
}

void TcpListener::AcceptNext() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed || !impl_->listening) {
        return;
    }
    // The completion handler captures this pointer too, which keeps the peer socket alive while
    // the accept is pending.
    auto socket = std::shared_ptr<TcpSocket>(new TcpSocket(impl_->pool));
    TcpSocket::Impl& peer = socket->Internal();
    impl_->acceptor.async_accept(
        peer.socket, [self = shared_from_this(), socket](const boost::system::error_code& error) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            if (error) {
                log.Write("accept failed: {}", error.message());
                std::lock_guard lock(self->impl_->mutex);
                // Close may have run since the accept failed. A timer armed after its cancel would
                // not be stopped by it.
                if (self->impl_->closed) {
                    return;
                }
                self->impl_->retryTimer.expires_after(AcceptRetryDelay);
                self->impl_->retryTimer.async_wait([self](const boost::system::error_code& waited) {
                    if (!waited) {
                        self->AcceptNext();
                    }
                });
                return;
            }
            // Nobody else holds the new socket yet: setting it up from here races with nothing.
            TcpSocket::Impl& accepted = socket->Internal();
            boost::system::error_code ec;
            accepted.socket.set_option(tcp::no_delay(true), ec);
            accepted.RecordEndpoints();
            AcceptHandler handler;
            {
                std::lock_guard lock(self->impl_->mutex);
                if (self->impl_->closed) {
                    socket->Close();
                    return;
                }
                // Copied so that the call happens without the mutex; the handler may then call
                // Close or LocalPort itself.
                handler = self->impl_->handler;
            }
            if (ec) {
                log.Write("TCP_NODELAY could not be set on an accepted socket: {}", ec.message());
                socket->Close();
            } else if (handler) {
                try {
                    handler(socket);
                } catch (const std::exception& e) {
                    log.Write("the accept handler failed: {}", e.what());
                } catch (...) {
                    log.Write("the accept handler failed");
                }
            }
            // Reached only after the handler has returned, so a slow handler holds back the next
            // accept.
            self->AcceptNext();
        });
}

void TcpListener::Close() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) {
        return;
    }
    impl_->closed = true;
    // Releases whatever the handler captured, including a reference back to this listener.
    impl_->handler = nullptr;
    boost::system::error_code ignored;
    impl_->acceptor.cancel(ignored);
    impl_->acceptor.close(ignored);
    impl_->retryTimer.cancel();
}

}  // namespace Rivulo::Platform::Net
