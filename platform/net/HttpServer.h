#pragma once

// A small HTTP/1.1 server on the I/O pool, behind a header free of Asio.
//
//  - Binds the numeric host it is given (port 0: the system picks one; Port() tells which).
//  - Each request line and its headers must fit in MaxHeaderBytes: a longer one is answered 414
//    and the connection closed without reading further. A request body is refused the same way
//    past MaxHeaderBytes.
//  - Each request must arrive within ReadTimeout of the moment the server starts waiting for it;
//    a silent connection is closed at that deadline.
//  - At most MaxConnections at once, and at most MaxConnectionsPerAddress from one remote address
//    (0: no such bound): a connection beyond that is closed as soon as it is accepted.
//  - Keep-alive up to MaxRequestsPerConnection requests; the last one is answered with
//    "Connection: close".
//  - The handler runs on an I/O thread, for several connections at once; a handler that throws is
//    answered 500.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/net/IoThreadPool.h"

namespace Rivulo::Platform::Net {

struct HttpServerRequest {
    std::string Method;  // as sent, e.g. "GET"
    std::string Target;  // path and query as sent
    std::string RemoteAddress;  // numeric; an IPv4-mapped IPv6 address as IPv4
    uint16_t RemotePort = 0;
};

struct HttpServerResponse {
    int Status = 200;
    std::string ContentType = "text/plain";
    std::string Body;
};

struct HttpServerOptions {
    std::chrono::steady_clock::duration ReadTimeout = std::chrono::seconds(10);
    size_t MaxConnections = 512;
    size_t MaxConnectionsPerAddress = 0;
    size_t MaxRequestsPerConnection = 100;
    size_t MaxHeaderBytes = 8 * 1024;
};

class HttpServer {
public:
    using Handler = std::function<HttpServerResponse(const HttpServerRequest&)>;

    HttpServer(IoThreadPool& pool, Handler handler, HttpServerOptions options = {});
    // Stops and waits until no handler runs any more.
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts accepting. An error for a host that is no numeric address, a bind failure,
    // or when already listening.
    std::error_code Start(const std::string& host, uint16_t port);
    // Closes the acceptor and every open connection. Idempotent.
    void Stop();

    bool Running() const;
    uint16_t Port() const;
    size_t OpenConnections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Rivulo::Platform::Net
