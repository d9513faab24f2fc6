#pragma once

// A listening TCP socket on an IoThreadPool, behind a header free of Asio. Accepted sockets come
// out connected, with TCP_NODELAY set, each through the accept handler on an I/O thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/net/IoThreadPool.h"
#include "platform/net/TcpSocket.h"

namespace Rivulo::Platform::Net {

class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    using AcceptHandler = std::function<void(std::shared_ptr<TcpSocket> socket)>;

    static std::shared_ptr<TcpListener> Create(IoThreadPool& pool = IoThreadPool::Shared());
    ~TcpListener();

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds host:port (port 0: an ephemeral one) and listens. "::" listens on IPv6 and IPv4 both
    // (IPv4 peers show as plain IPv4); "0.0.0.0" on IPv4 only. The host must be an address literal.
    // Returns the failure, if any (the port is taken, a bad address); a second call fails with
    // already_open.
    std::error_code Listen(const std::string& host, uint16_t port);
    uint16_t LocalPort() const;

    // Accepts until Close, handing each socket to the handler (on an I/O thread, one at a time).
    // A failed accept (out of descriptors) is skipped and accepting goes on.
    void StartAccepting(AcceptHandler handler);

    // Stops accepting and closes the listening socket; idempotent.
    void Close();

    struct Impl;

private:
    explicit TcpListener(IoThreadPool& pool);
    void AcceptNext();

    std::unique_ptr<Impl> impl_;
};

}  // namespace Rivulo::Platform::Net
