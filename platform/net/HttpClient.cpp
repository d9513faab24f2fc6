/*
 * An asynchronous HTTP/1.1 client in which each request is an Exchange object that runs as a chain
 * of callbacks on its own strand. A hop goes through resolve, connect, TLS handshake for https,
 * write and header read; a redirect starts the next hop. After the final headers, Send collects
 * the body up to a limit and delivers it in one piece, while Open hands over a reader and the
 * caller pulls the body with ReadSome. One timer serves all deadlines, and success, failure and
 * cancellation all meet in End, which closes the connection and calls the waiting handlers.
 */
#include "platform/net/HttpClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <limits>
#include <map>
#include <mutex>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/net/TcpSocket.h"
#include "platform/net/detail/IoContext.h"

namespace Rivulo::Platform::Net {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kHeaderLimit = 64 * 1024;
constexpr size_t kStreamBuffer = 256 * 1024;

// The length 3 is given because the text contains a NUL, at which a view made from the plain
// literal would end. Such characters in a header would end its line early and let the rest pass as
// further headers.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Other 3xx answers, such as 304, have nothing to follow and reach the caller as ordinary
// responses.
bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One TLS context per set of trust anchors, made on first use: loading the system store is not free.
std::shared_ptr<ssl::context> TlsContext(const std::string& caFile, std::string& error) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<ssl::context>> contexts;
    std::lock_guard lock(mutex);
    // The lock is held during loading too, so two first requests with the same file do not both
    // load it. A failed load is not stored, and the next request tries again.
    if (const auto it = contexts.find(caFile); it != contexts.end()) {
        return it->second;
    }
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    context->set_default_verify_paths(ec);
    // The given file adds to the system's certificates and does not replace them.
    if (!ec && !caFile.empty()) {
        context->load_verify_file(caFile, ec);
    }
    if (ec) {
        error = "Could not load the trusted certificates: " + ec.message();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    contexts.emplace(caFile, context);
    return context;
}

// One request from start to end. Its state is touched on the strand, so it has no lock, and the
// public methods post to the strand for that reason. Pending callbacks hold a shared pointer to
// the exchange, which keeps it alive without the caller. A callback checks done_ before anything
// else, because it may still arrive after End.
class Exchange final : public HttpBodyReader, public std::enable_shared_from_this<Exchange> {
public:
    Exchange(asio::io_context& context, HttpRequest request, HttpOptions options, HttpClient::Handler handler,
             HttpClient::OpenHandler openHandler = nullptr)
        : strand_(asio::make_strand(context)),
          resolver_(strand_),
          socket_(strand_),
          timer_(strand_),
          request_(std::move(request)),
          options_(std::move(options)),
          handler_(std::move(handler)),
          openHandler_(std::move(openHandler)),
          streaming_(static_cast<bool>(openHandler_)) {}

    // The span is not copied: its memory must stay valid until the handler has run.
    void ReadSome(std::span<uint8_t> into, ReadHandler handler) override {
        asio::post(strand_, [self = shared_from_this(), into, handler = std::move(handler)]() mutable {
            self->BeginRead(into, std::move(handler));
        });
    }

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object.
    void Start() {
        asio::post(strand_, [self = shared_from_this()] { self->Begin(); });
    }

    // Has no effect on an exchange that has already ended, since Fail returns at once when done_
    // is set.
    void Cancel() override {
        asio::post(strand_, [self = shared_from_this()] { self->Fail(HttpError::Aborted, "The request was cancelled"); });
    }

private:
    void Begin() {
        // Set once, before the first hop, so the total time also covers redirects and the body.
        if (options_.TotalTimeout) {
            totalDeadline_ = Clock::now() + *options_.TotalTimeout;
        }
        for (const auto& [name, value] : request_.Headers) {
            // Checked before any connection is made. A colon in a name would move the border
            // between name and value.
            if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
                Fail(HttpError::InvalidUrl, "A request header cannot be sent: " + name);
                return;
            }
        }
        const auto url = HttpUrl::Parse(request_.Url);
        if (!url) {
            Fail(HttpError::InvalidUrl, "Invalid URL: " + request_.Url);
            return;
        }
        method_ = request_.Method;
        StartHop(*url);
    }

    // Starts over with a new connection, for the first URL as well as for each redirect. The old
    // TLS stream must go before the socket is used again, as it refers to that socket.
    void StartHop(HttpUrl url) {
        CloseConnection();
        tls_.reset();
        url_ = std::move(url);
        headersDone_ = false;
        // Despite its name, ConnectTimeout covers the hop up to the end of the response headers:
        // the deadline stays in force until headersDone_ is set.
        hopDeadline_ = Clock::now() + options_.ConnectTimeout;
        Arm();
        if (url_.Scheme == "https") {
            std::string error;
            tlsContext_ = TlsContext(options_.CaFile, error);
            if (!tlsContext_) {
                Fail(HttpError::Tls, error);
                return;
            }
        }
        // A numeric address needs no lookup. It is wrapped as a resolver result with one entry, so
        // Connect has a single form of input.
        if (IsNumericAddress(url_.Host)) {
            const tcp::endpoint endpoint(asio::ip::make_address(url_.Host), url_.Port);
            Connect(tcp::resolver::results_type::create(endpoint, url_.Host, std::to_string(url_.Port)));
            return;
        }
        resolver_.async_resolve(url_.Host, std::to_string(url_.Port),
                                [self = shared_from_this()](const boost::system::error_code& ec,
                                                            tcp::resolver::results_type results) {
                                    if (self->done_) {
                                        return;
                                    }
                                    if (ec) {
                                        self->Fail(HttpError::Resolve,
                                                   "Could not resolve " + self->url_.Host + ": " + ec.message());
                                        return;
                                    }
                                    self->Connect(results);
                                });
    }

    void Connect(const tcp::resolver::results_type& endpoints) {
        // Tries the endpoints in turn and reports an error once none of them accepted.
        asio::async_connect(socket_, endpoints,
                            [self = shared_from_this()](const boost::system::error_code& ec, const tcp::endpoint&) {
                                if (self->done_) {
                                    return;
                                }
                                if (ec) {
                                    self->Fail(HttpError::Connect, "Could not connect to " + self->url_.Authority() +
                                                                       ": " + ec.message());
                                    return;
                                }
                                // Without this option a request is still correct, just possibly
                                // slower, so a failure to set it is ignored.
                                boost::system::error_code ignored;
                                self->socket_.set_option(tcp::no_delay(true), ignored);
                                if (self->url_.Scheme == "https") {
                                    self->Handshake();
                                } else {
                                    self->Write();
                                }
                            });
    }

    void Handshake() {
        tls_.emplace(socket_, *tlsContext_);
        SSL* handle = tls_->native_handle();
        bool configured = false;
        // An address is checked against the addresses in the certificate. A name is sent to the
        // server as well, so that it can choose the certificate, and is then checked against the
        // names in it. This must be set before the handshake, since verify_peer alone accepts a
        // valid certificate of any host.
        if (IsNumericAddress(url_.Host)) {
            configured = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url_.Host.c_str()) == 1;
        } else {
            configured = SSL_set_tlsext_host_name(handle, url_.Host.c_str()) == 1 &&
                         SSL_set1_host(handle, url_.Host.c_str()) == 1;
        }
        if (!configured) {
            Fail(HttpError::Tls, "Could not set up the host check for " + url_.Host);
            return;
        }
        tls_->set_verify_mode(ssl::verify_peer);
        tls_->async_handshake(ssl::stream_base::client, [self = shared_from_this()](const boost::system::error_code& ec) {
            if (self->done_) {
                return;
            }
            if (ec) {
                self->Fail(HttpError::Tls, "The TLS handshake with " + self->url_.Authority() + " failed: " + ec.message());
                return;
            }
            self->Write();
        });
    }

    // Calls the function with the TLS stream or the plain socket. The two have different types, so
    // the callers pass generic lambdas that are compiled for each. tls_ is empty for an http hop
    // because StartHop resets it.
    template <class F>
    void WithStream(F&& f) {
        if (tls_) {
            f(*tls_);
        } else {
            f(socket_);
        }
    }

    void Write() {
        // Built anew for each hop, since the target, the host and sometimes the method change. It
        // is a member because async_write needs it to live until its callback.
        message_ = {};
        message_.version(11);
        message_.method(method_ == HttpMethod::Post ? http::verb::post : http::verb::get);
        message_.target(url_.Target);
        message_.set(http::field::host, url_.Authority());
        for (const auto& [name, value] : request_.Headers) {
            message_.insert(name, value);
        }
        if (method_ == HttpMethod::Post) {
            // Copied and not moved: a 307 or 308 redirect sends the same body again.
            message_.body() = request_.Body;
            message_.prepare_payload();
        }
        WithStream([&](auto& stream) {
            http::async_write(stream, message_,
                              [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                                  if (self->done_) {
                                      return;
                                  }
                                  if (ec) {
                                      self->Fail(HttpError::BadResponse, "Could not send the request: " + ec.message());
                                      return;
                                  }
                                  self->ReadHeader();
                              });
        });
    }

    void ReadHeader() {
        // Bytes left from the previous hop belong to a closed connection and would be taken for
        // the start of this response. The parser is made new because it can parse just one
        // message.
        buffer_.clear();
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The cap applies once the headers are in (a redirect's body is never read).
        parser_->body_limit(kUnlimited);
        WithStream([&](auto& stream) {
            http::async_read_header(stream, buffer_, *parser_,
                                    [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                                        if (self->done_) {
                                            return;
                                        }
                                        if (ec) {
                                            self->Fail(HttpError::BadResponse,
                                                       "No valid response from " + self->url_.Authority() + ": " +
                                                           ec.message());
                                            return;
                                        }
                                        self->OnHeader();
                                    });
        });
    }

    void OnHeader() {
        const auto& header = parser_->get();
        const int status = static_cast<int>(header.result_int());
        const auto location = header.find(http::field::location);
        // A redirect status without a Location header cannot be followed and is delivered like any
        // other response.
        if (IsRedirect(status) && location != header.end()) {
            FollowRedirect(status, std::string(location->value()));
            return;
        }
        // From here on NextDeadline drops the hop deadline and looks at the body's progress
        // instead.
        headersDone_ = true;
        response_.Status = status;
        for (const auto& field : header) {
            response_.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        if (streaming_) {
            OpenBody();
            return;
        }
        // Without ReadBody the caller gets the status and the headers, and End closes the
        // connection with the body unread.
        if (!options_.ReadBody || parser_->is_done()) {
            Finish();
            return;
        }
        // Refuses a declared length before reading any of the body: with a MaxBodySize of 1000, a
        // Content-Length of 1001 fails here. A body without a declared length is caught by the
        // parser's limit during ReadBody.
        if (const auto length = parser_->content_length(); length && *length > options_.MaxBodySize) {
            Fail(HttpError::BodyTooLarge, "The body is larger than " + std::to_string(options_.MaxBodySize) + " bytes");
            return;
        }
        parser_->body_limit(options_.MaxBodySize);
        lastProgress_ = Clock::now();
        // The progress deadline may come before the header deadline the timer waits for.
        Arm();
        ReadBody();
    }

    void FollowRedirect(int status, const std::string& location) {
        // With MaxRedirects 2, two redirects are followed and the third fails; with 0 the first
        // one fails.
        if (redirects_ >= options_.MaxRedirects) {
            Fail(HttpError::TooManyRedirects, "More than " + std::to_string(options_.MaxRedirects) + " redirects");
            return;
        }
        // The location may be relative, so it is resolved against the URL of the current hop and
        // not the one first requested.
        auto next = HttpUrl::Resolve(url_, location);
        if (!next) {
            Fail(HttpError::RedirectRefused, "A redirect to an unusable location: " + location);
            return;
        }
        // An encrypted request does not continue over plain http. HttpOnlyRedirects is stricter
        // and refuses every scheme but http, https included.
        if ((url_.Scheme == "https" && next->Scheme == "http") ||
            (options_.HttpOnlyRedirects && next->Scheme != "http")) {
            Fail(HttpError::RedirectRefused, "A redirect from " + url_.Scheme + " to " + next->Scheme + " is refused");
            return;
        }
        ++redirects_;
        // A 303 always continues as GET, a 301 or 302 turns a POST into GET, and 307 and 308 keep
        // method and body. The change stays for the hops that follow: POST, 302, then 307 ends as
        // a GET.
        if (status == 303 || ((status == 301 || status == 302) && method_ == HttpMethod::Post)) {
            method_ = HttpMethod::Get;
        }
        StartHop(std::move(*next));
    }

    // Streaming: the body is read later into the caller's buffers, as ReadSome asks.
    void OpenBody() {
        bodyEnded_ = parser_->is_done();
        if (!bodyEnded_) {
            try {
                // Carries the parsed headers over to a parser that writes into buffers supplied
                // from outside. Beast allows this change of body type just until body bytes have
                // been parsed and throws afterwards.
                stream_.emplace(std::move(*parser_));
            } catch (const std::exception& e) {
                Fail(HttpError::BadResponse, std::string("The body cannot be read: ") + e.what());
                return;
            }
            stream_->body_limit(kUnlimited);
            // Reads fill what the buffer has room for: without room they would be 512 bytes each.
            buffer_.reserve(kStreamBuffer);
        }
        parser_.reset();
        bodyOpen_ = true;
        Arm();  // no deadline while no read waits
        response_.Url = url_.ToString();
        // The member is emptied before the call, so that End does not report a later failure to
        // this handler a second time. From then on failures reach the caller through ReadSome.
        auto handler = std::move(openHandler_);
        openHandler_ = nullptr;
        handler(response_, shared_from_this());
    }

    void BeginRead(std::span<uint8_t> into, ReadHandler handler) {
        if (done_) {
            // The response still holds the error here, as End moves it away just for a Send
            // handler, which a streaming exchange does not have.
            handler(response_.Error == HttpError::None ? HttpError::Aborted : response_.Error,
                    response_.Message.empty() ? "The request was cancelled" : response_.Message, 0);
            return;
        }
        // One read at a time: a second one would replace the handler and the span of the first. It
        // is refused, and the first goes on.
        if (!bodyOpen_ || readHandler_) {
            handler(HttpError::BadResponse, "The body cannot be read now", 0);
            return;
        }
        // Zero bytes without an error mean the end of the body, but an empty span gives the same
        // answer, so callers should pass room for at least one byte.
        if (bodyEnded_ || stream_->is_done() || into.empty()) {
            handler(HttpError::None, {}, 0);
            return;
        }
        readHandler_ = std::move(handler);
        readInto_ = into;
        reading_ = true;
        // For a streamed body the progress time starts here and is not renewed in ContinueRead, so
        // it limits one ReadSome as a whole.
        lastProgress_ = Clock::now();
        Arm();
        ContinueRead();
    }

    void ContinueRead() {
        auto& body = stream_->get().body();
        // Points the parser at the caller's memory. This is repeated for each attempt, because the
        // parser moves data and size forward as it writes.
        body.data = readInto_.data();
        body.size = readInto_.size();
        body.more = true;
        WithStream([&](auto& stream) {
            http::async_read_some(stream, buffer_, *stream_,
                                  [self = shared_from_this()](boost::system::error_code ec, size_t) {
                                      if (self->done_) {
                                          return;
                                      }
                                      // Beast reports a full buffer this way, which is the normal
                                      // end of a read that filled the span.
                                      if (ec == http::error::need_buffer) {
                                          ec = {};
                                      }
                                      if (ec) {
                                          self->Fail(HttpError::BodyIncomplete, "The body ended early: " + ec.message());
                                          return;
                                      }
                                      // The parser lowers size by what it wrote: with a span of
                                      // 4096 and 1096 left, 3000 bytes were read.
                                      const size_t read = self->readInto_.size() - self->stream_->get().body().size;
                                      if (read == 0 && !self->stream_->is_done()) {
                                          self->ContinueRead();  // framing bytes only (a chunk header)
                                          return;
                                      }
                                      // Cleared and re-armed before the handler runs, so the time
                                      // the caller spends on the data does not count as a stall.
                                      self->reading_ = false;
                                      self->Arm();
                                      auto handler = std::move(self->readHandler_);
                                      self->readHandler_ = nullptr;
                                      handler(HttpError::None, {}, read);
                                  });
        });
    }

    // Each completion starts the next read until the parser has the whole body, which it collects
    // itself. Exceeding the limit gets its own error, so that callers can tell it from a broken
    // connection.
    void ReadBody() {
        WithStream([&](auto& stream) {
            http::async_read_some(stream, buffer_, *parser_,
                                  [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                                      if (self->done_) {
                                          return;
                                      }
                                      if (ec == http::error::body_limit) {
                                          self->Fail(HttpError::BodyTooLarge,
                                                     "The body is larger than " +
                                                         std::to_string(self->options_.MaxBodySize) + " bytes");
                                          return;
                                      }
                                      if (ec) {
                                          self->Fail(HttpError::BodyIncomplete,
                                                     "The body ended early: " + ec.message());
                                          return;
                                      }
                                      self->lastProgress_ = Clock::now();
                                      if (self->parser_->is_done()) {
                                          self->Finish();
                                      } else {
                                          self->ReadBody();
                                      }
                                  });
        });
    }

    // The earliest deadline in force; the timer re-checks when it fires, so a deadline that moved
    // later (body progress) costs no re-arming.
    std::optional<Clock::time_point> NextDeadline() const {
        // Starts from the total deadline, if any, and takes the other one when it is sooner: 30
        // seconds left in total and 10 for progress give 10. Empty means that nothing limits the
        // exchange now.
        std::optional<Clock::time_point> next = totalDeadline_;
        const auto consider = [&](Clock::time_point t) {
            if (!next || t < *next) {
                next = t;
            }
        };
        if (!headersDone_) {
            consider(hopDeadline_);
        } else if (options_.ProgressTimeout && (!streaming_ || reading_)) {
            consider(lastProgress_ + *options_.ProgressTimeout);
        }
        return next;
    }

    // Replaces the current wait with one for the nearest deadline. It must be called whenever a
    // deadline may have moved closer or a condition in NextDeadline changed.
    void Arm() {
        const auto next = NextDeadline();
        if (!next) {
            ++timerGeneration_;
            timer_.cancel();
            return;
        }
        timer_.expires_at(*next);
        // Cancelling cannot recall a wait whose callback is already queued as successful. Such a
        // callback carries an older generation and is dropped.
        timer_.async_wait([self = shared_from_this(), generation = ++timerGeneration_](const boost::system::error_code& ec) {
            if (ec || self->done_ || generation != self->timerGeneration_) {
                return;
            }
            self->OnTimer();
        });
    }

    void OnTimer() {
        const auto now = Clock::now();
        // The total deadline is tested first, so it names the failure when several have passed. If
        // none has, the deadline moved while the timer ran, and it is armed again.
        if (totalDeadline_ && now >= *totalDeadline_) {
            Fail(HttpError::Timeout, "The request took too long");
        } else if (!headersDone_ && now >= hopDeadline_) {
            Fail(HttpError::Timeout, "No response from " + url_.Authority() + " in time");
        } else if (headersDone_ && options_.ProgressTimeout && (!streaming_ || reading_) &&
                   now >= lastProgress_ + *options_.ProgressTimeout) {
            Fail(HttpError::Timeout, "The body stalled");
        } else {
            Arm();
        }
    }

    // Pending operations end with operation_aborted; the TLS stream outlives them (it goes with the
    // exchange, or at the next hop, when nothing is pending).
    void CloseConnection() {
        // Also called before the first connection and after failures, when there may be nothing to
        // shut down, so errors are ignored.
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void End() {
        // Set before anything is cancelled or any handler called: callbacks still to come then
        // return at once, and a second Finish or Fail does nothing.
        done_ = true;
        ++timerGeneration_;
        timer_.cancel();
        resolver_.cancel();
        CloseConnection();
        // No URL has been parsed when the exchange fails in Begin, so the text of the request is
        // reported instead.
        response_.Url = url_.Scheme.empty() ? request_.Url : url_.ToString();
        auto handler = std::move(handler_);
        handler_ = nullptr;
        if (handler) {
            handler(std::move(response_));
        }
        // Still set just when the body was never opened, so the caller gets the error and a null
        // reader. A moved-from std::function has no defined content, which is why the member is
        // also set to null.
        if (auto open = std::move(openHandler_)) {
            openHandler_ = nullptr;
            open(response_, nullptr);
        }
        // A read of an open body learns of the failure.
        if (auto read = std::move(readHandler_)) {
            readHandler_ = nullptr;
            read(response_.Error, response_.Message, 0);
        }
    }

    void Finish() {
        if (done_) {
            return;
        }
        // Taken from the parser at the end, so a body cut short never appears in a response.
        if (options_.ReadBody && parser_) {
            response_.Body = std::move(parser_->get().body());
        }
        End();
    }

    // The first failure wins, and later ones are dropped. Status and headers already received stay
    // in the response beside the error.
    void Fail(HttpError error, std::string message) {
        if (done_) {
            return;
        }
        response_.Error = error;
        response_.Message = std::move(message);
        response_.Body.clear();
        End();
    }

    // The resolver, the socket and the timer are built on this strand, so their callbacks run one
    // after another even when the pool has several threads.
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    // Refers to socket_ and is declared after it, so it is destroyed first.
    std::optional<ssl::stream<tcp::socket&>> tls_;
    std::shared_ptr<ssl::context> tlsContext_;
    asio::steady_timer timer_;
    uint64_t timerGeneration_ = 0;

    HttpRequest request_;
    HttpOptions options_;
    HttpClient::Handler handler_;
    HttpClient::OpenHandler openHandler_;
    // Declared after openHandler_, from which it is initialised. It keeps the mode after that
    // handler has been moved away.
    const bool streaming_;
    ReadHandler readHandler_;
    std::span<uint8_t> readInto_;
    std::optional<http::response_parser<http::buffer_body>> stream_;
    bool bodyOpen_ = false;   // the open handler has the reader
    bool bodyEnded_ = false;  // no body bytes are left
    bool reading_ = false;    // a ReadSome waits
    HttpMethod method_ = HttpMethod::Get;
    HttpUrl url_;
    int redirects_ = 0;

    http::request<http::vector_body<uint8_t>> message_;
    // Reading the headers may already bring in the start of the body. Those bytes stay here, so
    // the body reads must go on with the same buffer.
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::vector_body<uint8_t>>> parser_;
    HttpResponse response_;

    std::optional<Clock::time_point> totalDeadline_;
    Clock::time_point hopDeadline_{};
    Clock::time_point lastProgress_{};
    bool headersDone_ = false;
    bool done_ = false;
};

}  // namespace

HttpClient::HttpClient(IoThreadPool& pool) : pool_(pool) {}

// The work is posted, so the handler does not run inside this call. The returned operation is for
// cancelling; dropping it does not stop the request, because the pending callbacks hold the
// exchange.
std::shared_ptr<HttpOperation> HttpClient::Send(HttpRequest request, HttpOptions options, Handler handler) {
    auto exchange =
        std::make_shared<Exchange>(Detail::Context(pool_), std::move(request), std::move(options), std::move(handler));
    exchange->Start();
    return exchange;
}

// The null handler and the given open handler select streaming. Once the body is open and no read
// or timer is pending, the reader given to the handler and the operation returned here keep the
// exchange alive, and letting go of both closes the connection.
std::shared_ptr<HttpOperation> HttpClient::Open(HttpRequest request, HttpOptions options, OpenHandler handler) {
    auto exchange = std::make_shared<Exchange>(Detail::Context(pool_), std::move(request), std::move(options),
                                               nullptr, std::move(handler));
    exchange->Start();
    return exchange;
}

}  // namespace Rivulo::Platform::Net
