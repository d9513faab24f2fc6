/*
 * Accepts HTTP connections on an I/O pool, hands each parsed request to a caller-supplied handler
 * and writes back its answer. The acceptor runs on one strand and each connection on its own,
 * where a session cycles through read, handler and write until keep-alive ends or something fails.
 * The two sides meet in a mutex-guarded table of sessions and counters, which enforces the
 * connection limits and lets shutdown find what is still open. Stopping is final and only starts
 * the closing; the destructor does the waiting, until the last session and handler are gone.
 */
#include "platform/net/HttpServer.h"

#include <atomic>
#include <future>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/core/Log.h"
#include "platform/net/detail/IoContext.h"
#include "platform/net/detail/TcpDetail.h"

namespace Rivulo::Platform::Net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr Logger log{"HttpServer"};
// Pause before accepting again after a failure, so that a lasting error does not turn the accept
// loop into a busy loop.
constexpr auto AcceptRetryDelay = std::chrono::milliseconds(50);
}  // namespace

class HttpSession;

// Shared state that outlives the HttpServer object if need be: sessions and pending callbacks hold
// references to it. Members are initialised in declaration order, so context must stay above
// strand, and strand above the acceptor and timer built on it.
struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(IoThreadPool& owner, Handler h, HttpServerOptions o)
        : pool(owner),
          context(Detail::Context(owner)),
          handler(std::move(h)),
          options(o),
          strand(asio::make_strand(context)),
          acceptor(strand),
          retryTimer(strand) {}

    void Accept();

    // False once stopped; otherwise counts a running handler until EndHandler.
    bool BeginHandler() {
        std::lock_guard lock(mutex);
        if (stopped) {
            return false;
        }
        ++activeHandlers;
        return true;
    }
    // Pairs with a BeginHandler that returned true; the notification wakes a destructor waiting
    // for the count to reach 0.
    void EndHandler() {
        std::lock_guard lock(mutex);
        --activeHandlers;
        changed.notify_all();
    }

    IoThreadPool& pool;
    asio::io_context& context;
    Handler handler;
    const HttpServerOptions options;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;  // on the strand
    asio::steady_timer retryTimer;

    // Guards the fields below it. The user's handler runs without it, so a handler may call Stop
    // or Port.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    bool stopped = false;
    uint16_t port = 0;
    size_t activeHandlers = 0;
    // Weak, because each session holds the server strongly and a strong entry would keep both
    // alive forever. The raw pointer as key lets a session erase itself in its destructor, when
    // its weak pointer has already expired.
    std::unordered_map<HttpSession*, std::weak_ptr<HttpSession>> sessions;
    std::unordered_map<std::string, size_t> perAddress;  // open sessions by remote address
};

// One connection. No owner keeps it: the pending read or write callback holds the reference, so a
// session that starts no further operation is destroyed and thereby leaves the server's table.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // Counted under its remote address (made under the server's lock).
    HttpSession(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string remoteAddress,
                uint16_t remotePort)
        : server_(std::move(server)),
          stream_(std::move(socket)),
          buffer_(server_->options.MaxHeaderBytes + 1024),
          remoteAddress_(std::move(remoteAddress)),
          remotePort_(remotePort) {
        ++server_->perAddress[remoteAddress_];
    }

    // Takes the server's mutex, so the last reference to a session must not be dropped while that
    // mutex is held. The lock is released before server_ is destroyed, which keeps the mutex alive
    // long enough.
    ~HttpSession() {
        std::lock_guard lock(server_->mutex);
        server_->sessions.erase(this);
        if (auto it = server_->perAddress.find(remoteAddress_); it != server_->perAddress.end() && --it->second == 0) {
            server_->perAddress.erase(it);
        }
        server_->changed.notify_all();
    }

    // Called from the acceptor's strand; the dispatch moves the work to the session's own strand,
    // where its fields may be touched.
    void Start() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); }); }

    // From any thread.
    void Close() {
        // Posted rather than run in place, so a Stop called from this session's own handler closes
        // the stream only after OnRead has returned.
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Shut(); });
    }

private:
    void Read() {
        // Shut may have run between a successful write and its callback; without this check a
        // closed stream would be read again.
        if (closed_) {
            return;
        }
        // A parser serves one message only, so each request gets a new one. buffer_ is kept, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(server_->options.MaxHeaderBytes));
        // The header setting caps the body too, counted separately: with 8192, a request may have
        // up to 8192 bytes of each.
        parser_->body_limit(server_->options.MaxHeaderBytes);
        // One deadline for the whole request, which on a kept-alive connection includes the idle
        // wait for it to begin.
        stream_.expires_after(server_->options.ReadTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (closed_) {
            return;
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            SendAndClose(414, "Request header too large");
            return;
        }
        if (ec == http::error::body_limit) {
            SendAndClose(413, "Request body too large");
            return;
        }
        if (ec) {
            // A malformed request is answered and closed, like an oversized one.
            if (ec != http::error::end_of_stream && ec != http::error::partial_message &&
                ec.category() == http::make_error_code(http::error::bad_target).category()) {
                SendAndClose(400, "Bad request");
                return;
            }
            Shut();
            return;
        }
        auto request = parser_->release();
        ++served_;
        HttpServerRequest in;
        in.Method = std::string(request.method_string());
        in.Target = std::string(request.target());
        in.RemoteAddress = remoteAddress_;
        in.RemotePort = remotePort_;

        HttpServerResponse out;
        // Stop may have come while the request was being read; the connection is then closed
        // without an answer.
        if (!server_->BeginHandler()) {
            Shut();
            return;
        }
        try {
            // Runs synchronously on this session's strand, so a slow handler occupies an I/O
            // thread and holds up this connection, while the others have strands of their own.
            out = server_->handler(in);
        } catch (const std::exception& e) {
            log.Write("handler failed: {}", e.what());
            out = HttpServerResponse{500, "text/plain", "Internal server error"};
        } catch (...) {
            out = HttpServerResponse{500, "text/plain", "Internal server error"};
        }
        // Both catch blocks fall through to here, so a handler that throws is still counted out;
        // otherwise the destructor would wait for it without end.
        server_->EndHandler();

        // served_ already includes this request: with a limit of 3, the first two answers may keep
        // the connection and the third closes it, since 3 < 3 is false.
        const bool keepAlive = request.keep_alive() && served_ < server_->options.MaxRequestsPerConnection;
        Send(out.Status, std::move(out.ContentType), std::move(out.Body), keepAlive, request.version());
    }

    // For requests that failed to parse, so no version can be taken from them; 11 stands for
    // HTTP/1.1.
    void SendAndClose(int status, std::string body) { Send(status, "text/plain", std::move(body), false, 11); }

    void Send(int status, std::string contentType, std::string body, bool keepAlive, unsigned version) {
        // Kept in a member because async_write refers to the message until its callback has run.
        response_.emplace(static_cast<http::status>(status), version);
        response_->set(http::field::content_type, contentType);
        response_->body() = std::move(body);
        response_->keep_alive(keepAlive);
        // Derives Content-Length from the body, so it has to come after the body is set.
        response_->prepare_payload();
        stream_.expires_after(server_->options.ReadTimeout);
        http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
            if (ec || !keepAlive) {
                self->Shut();
                return;
            }
            self->Read();
        });
    }

    void Shut() {
        if (closed_) {
            return;
        }
        // Set before closing, so that callbacks of operations the close cancels find it and
        // return.
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    std::shared_ptr<HttpServer::Impl> server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    std::string remoteAddress_;
    uint16_t remotePort_ = 0;
    size_t served_ = 0;
    bool closed_ = false;  // on the strand
};

void HttpServer::Impl::Accept() {
    // The new socket gets its own strand, while this callback runs on the acceptor's. One accept
    // is pending at a time; the callback starts the next.
    acceptor.async_accept(asio::make_strand(context), [self = shared_from_this()](boost::system::error_code ec,
                                                                                   tcp::socket socket) {
        {
            std::lock_guard lock(self->mutex);
            // Also covers a retry that fired just as Stop closed the acceptor: its failed accept
            // ends here instead of being retried.
            if (self->stopped) {
                return;
            }
        }
        if (ec) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            log.Write("accept failed: {}", ec.message());
            self->retryTimer.expires_after(AcceptRetryDelay);
            self->retryTimer.async_wait([self](boost::system::error_code waitError) {
                if (!waitError) {
                    self->Accept();
                }
            });
            return;
        }
        std::string remoteAddress;
        uint16_t remotePort = 0;
        {
            boost::system::error_code remoteError;
            // Fails when the peer has already gone; the address then stays empty and the port 0,
            // and the connection still goes through the limits below.
            const auto remote = socket.remote_endpoint(remoteError);
            if (!remoteError) {
                remoteAddress = Detail::AddressText(remote.address());
                remotePort = remote.port();
            }
        }
        // Declared outside the locked block, because dropping a last reference inside it would
        // lock the mutex a second time.
        std::shared_ptr<HttpSession> session;
        bool stopped = false;
        {
            // Under the lock that Stop takes: a session made here is in the list that Stop closes.
            std::lock_guard lock(self->mutex);
            stopped = self->stopped;
            const auto perAddress = self->perAddress.find(remoteAddress);
            // With a limit of 2, a third connection from the same address is refused while two are
            // open. A limit of 0 turns this check off, whereas a MaxConnections of 0 refuses every
            // connection.
            const bool addressFull = self->options.MaxConnectionsPerAddress != 0 &&
                                     perAddress != self->perAddress.end() &&
                                     perAddress->second >= self->options.MaxConnectionsPerAddress;
            if (!stopped && !addressFull && self->sessions.size() < self->options.MaxConnections) {
                session = std::make_shared<HttpSession>(self, std::move(socket), std::move(remoteAddress), remotePort);
                self->sessions.emplace(session.get(), session);
            }
        }
        if (session) {
            session->Start();
        } else {
            // The socket was not moved from, so it is closed here; a refused peer gets no HTTP
            // answer.
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
        if (!stopped) {
            self->Accept();
        }
    });
}

HttpServer::HttpServer(IoThreadPool& pool, Handler handler, HttpServerOptions options)
    : impl_(std::make_shared<Impl>(pool, std::move(handler), options)) {}

HttpServer::~HttpServer() {
    Stop();
    std::unique_lock lock(impl_->mutex);
    // Waiting on a pool thread could block the very thread that the sessions need in order to
    // close. The shared Impl lets them finish after this object is gone.
    if (impl_->pool.IsIoThread()) {
        return;
    }
    impl_->changed.wait(lock, [this] { return impl_->activeHandlers == 0 && impl_->sessions.empty(); });
}

std::error_code HttpServer::Start(const std::string& host, uint16_t port) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code result;
    std::promise<void> done;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) {
            return std::make_error_code(std::errc::bad_file_descriptor);
        }
        if (impl_->listening) {
            return std::make_error_code(std::errc::already_connected);
        }
    }
    // The acceptor lives on its strand; set it up there.
    auto impl = impl_;
    auto task = std::make_shared<std::packaged_task<std::error_code()>>([impl, address, port] {
        boost::system::error_code error;
        const tcp::endpoint endpoint(address, port);
        impl->acceptor.open(endpoint.protocol(), error);
        if (!error) {
            // Has an effect on bind only when set before it.
            impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
        }
        if (!error) {
            impl->acceptor.bind(endpoint, error);
        }
        if (!error) {
            impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            boost::system::error_code ignored;
            // Closing the half-prepared acceptor lets a later Start open it again, for instance
            // with another port.
            impl->acceptor.close(ignored);
            return Detail::ToStd(error);
        }
        {
            std::lock_guard lock(impl->mutex);
            impl->listening = true;
            // Read back from the socket, because a requested port of 0 makes the system choose
            // one.
            impl->port = impl->acceptor.local_endpoint().port();
        }
        impl->Accept();
        return std::error_code{};
    });
    auto future = task->get_future();
    asio::dispatch(impl_->strand, [task] { (*task)(); });
    return future.get();
}

// Returns without waiting for connections to close. A second call does nothing, and Start fails
// from then on.
void HttpServer::Stop() {
    // Holds the sessions beyond the lock, as their destructors take the same mutex.
    std::vector<std::shared_ptr<HttpSession>> open;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) {
            return;
        }
        impl_->stopped = true;
        impl_->listening = false;
        for (auto& [key, weak] : impl_->sessions) {
            // Fails for a session whose destructor is already waiting for the mutex; that one
            // needs no closing.
            if (auto session = weak.lock()) {
                open.push_back(std::move(session));
            }
        }
    }
    auto impl = impl_;
    asio::post(impl_->strand, [impl] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        // Ends a pending retry wait with an error, so that it does not call Accept.
        impl->retryTimer.cancel();
    });
    for (auto& session : open) {
        session->Close();
    }
}

bool HttpServer::Running() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->listening && !impl_->stopped;
}

// 0 until Start has succeeded; Stop leaves the last value in place.
uint16_t HttpServer::Port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->port;
}

// Counts sessions until they are destroyed, so one that is already shut may still be included for
// a moment.
size_t HttpServer::OpenConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions.size();
}

}  // namespace Rivulo::Platform::Net
