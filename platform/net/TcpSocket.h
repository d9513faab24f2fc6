#pragma once

// A TCP stream socket on an IoThreadPool, behind a header free of Asio.
//
//  - Every operation runs on the socket's own strand: starting a connect, read or write, and
//    closing, are serialised per socket whatever thread asks. Handlers run on that strand (an I/O
//    thread of the pool), one at a time per socket. A read of a connected socket asked for off
//    the strand starts on the calling thread (it waits in the reactor, no I/O thread is woken to
//    start it); its handler still runs on the strand.
//  - Each pending operation holds the socket, so the socket lives until its last handler has run,
//    even when its owner let go of it earlier.
//  - Close is cancel-then-close: pending operations complete with operation_aborted, later ones
//    fail with bad_descriptor. Closing twice is harmless.
//  - TryWriteSome and TryReadSome are the exceptions to the strand: they write (read) on the calling
//    thread, without waiting, what the kernel takes (has) at once. A try writes (reads) nothing
//    while an AsyncWriteSome (AsyncReadSome) is pending, so bytes keep the order their transfers
//    were asked in; a close waits for a try in progress.
//  - WaitReadable watches the connected socket on a ReadinessPoller (an engine loop's), so that the
//    loop itself wakes when bytes arrive and reads them with TryReadSome: no I/O thread in between.
//    Close ends such a watch: its callback is handed out as if the socket were readable.
//  - Connect takes numeric addresses only (dotted IPv4 or IPv6 text); a host name fails with
//    invalid_argument and nothing is looked up. Every socket, connected or accepted, has
//    TCP_NODELAY set.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/net/IoThreadPool.h"

namespace Rivulo::Platform {
class ReadinessPoller;
}

namespace Rivulo::Platform::Net {

// True for an IPv4 or IPv6 address literal (no brackets, no zone).
bool IsNumericAddress(std::string_view host) noexcept;
// True for "0.0.0.0", "::" and the empty text: "any local address".
bool IsUnspecifiedAddress(std::string_view host) noexcept;
// True for an IPv6 literal.
bool IsIPv6Address(std::string_view host) noexcept;

class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
public:
    using ConnectHandler = std::function<void(std::error_code error)>;
    using TransferHandler = std::function<void(std::error_code error, size_t transferred)>;

    // A socket that is not open yet; Connect opens it.
    static std::shared_ptr<TcpSocket> Create(IoThreadPool& pool = IoThreadPool::Shared());
    ~TcpSocket();

    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to host:port. When localAddress names a specific address of the same family as host
    // (not "0.0.0.0" or "::"), the socket is bound to it first, on an ephemeral port. A host that is
    // no address literal fails with invalid_argument; a bind failure fails the connect.
    void AsyncConnect(std::string host, uint16_t port, std::string localAddress, ConnectHandler handler);

    // Completes once at least one byte has arrived (at most buffer.size()); end of stream gives the
    // error boost's "eof" maps to (see IsEndOfStream). The buffer must stay valid until the handler.
    void AsyncReadSome(std::span<uint8_t> buffer, TransferHandler handler);
    // Writes what the kernel takes now (at least one byte unless an error is reported).
    void AsyncWriteSome(std::span<const uint8_t> buffer, TransferHandler handler);
    // The same for the buffers in turn, as one gathered write. The buffers must stay valid until
    // the handler; the list itself is copied.
    void AsyncWriteSome(std::span<const std::span<const uint8_t>> buffers, TransferHandler handler);

    // Writes the buffers in turn, as far as the kernel takes them now, on the calling thread and
    // without waiting: the bytes written, 0 when the socket is full or a write is pending (nothing
    // is written then). A socket that is not connected or is closed fails with bad_file_descriptor;
    // a broken connection fails with its error (never a signal). Any thread.
    size_t TryWriteSome(std::span<const std::span<const uint8_t>> buffers, std::error_code& error);
    // Reads what has arrived, at most buffer.size() bytes, on the calling thread and without
    // waiting: the bytes read, 0 when nothing has arrived or a read is pending (nothing is read
    // then). End of stream is the error IsEndOfStream tells; otherwise errors as TryWriteSome's.
    // Any thread, one try at a time per socket.
    size_t TryReadSome(std::span<uint8_t> buffer, std::error_code& error);

    // A one-shot watch: `ready` is handed out by the poller's Wait once the socket is readable (bytes,
    // end of stream or an error: a TryReadSome tells which) or once Close is called. False, and
    // nothing watched, when the socket is not connected, is closing, a read is pending or the
    // poller refuses it. One watch at a time per socket. Any thread.
    bool WaitReadable(const std::shared_ptr<ReadinessPoller>& poller, std::function<void()> ready);

    // Fails pending operations with operation_aborted; the socket stays open.
    void Cancel();
    // Cancel, then close. Idempotent; safe from any thread.
    void Close();

    // The remote and local ends, known once connected or accepted (empty text, port 0 before). An
    // IPv4 peer reaching a dual-stack socket shows as its plain IPv4 text.
    std::string RemoteAddress() const;
    uint16_t RemotePort() const;
    std::string LocalAddress() const;
    uint16_t LocalPort() const;

    // Reads TCP_NODELAY from the kernel. Blocks until the strand has answered: not on an I/O thread.
    bool QueryNoDelay();

    static bool IsEndOfStream(const std::error_code& error) noexcept;
    static bool IsAborted(const std::error_code& error) noexcept;

    struct Impl;
    Impl& Internal() noexcept { return *impl_; }

private:
    friend class TcpListener;
    explicit TcpSocket(IoThreadPool& pool);

    std::unique_ptr<Impl> impl_;
};

}  // namespace Rivulo::Platform::Net
