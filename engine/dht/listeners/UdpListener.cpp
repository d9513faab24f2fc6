/*
 * Runs one UDP socket: binds it, receives in a loop that re-arms itself, and sends copies of the
 * caller's bytes. Starting, stopping and sending touch the socket pointer under the lock, while
 * status changes are raised outside it. The receive loop keeps its own reference to its socket and
 * ends when that socket closes, so after a restart an old loop cannot read from the new socket.
 */
#include "engine/dht/listeners/UdpListener.h"

#include "engine/dht/Ipv4Address.h"
#include "platform/core/Log.h"
#include "platform/net/UdpSocket.h"

namespace Zelvano {

using Rivulo::Platform::Net::UdpSocket;

namespace {

constexpr Rivulo::Platform::Logger log{"Dht"};
// Large enough for any datagram; KRPC messages stay far below it.
constexpr size_t ReceiveBufferLength = 65536;

}  // namespace

UdpListener::UdpListener(Client::EndPoint endpoint) : Listener(std::move(endpoint)) {}

UdpListener::~UdpListener() {
    std::lock_guard lock(lock_);
    if (socket_) {
        socket_->Close();
    }
}

void UdpListener::Start() {
    std::unique_lock lock(lock_);
    if (Status() == Common::ListenerStatus::Listening) {
        return;
    }
    if (socket_) {
        socket_->Close();
        socket_.reset();
    }
    auto endpoint = Endpoint();
    int32_t port = -1;
    try {
        port = endpoint.Port();
    } catch (const std::exception&) {
    }
    const std::string host = endpoint.HostName().empty() ? std::string("0.0.0.0") : endpoint.HostName();
    // Starts as a failure, so an unreadable port, one such as 70000, or a host that is no IPv4
    // literal skips Bind and still ends in PortNotFree.
    std::error_code failure = std::make_error_code(std::errc::invalid_argument);
    auto socket = UdpSocket::Create();
    if (port >= 0 && port <= 65535 && Dht::ParseIPv4(host)) {
        // No address reuse: a port another socket holds must fail here.
        failure = socket->Bind(host, static_cast<uint16_t>(port), {.reuseAddress = false});
    }
    if (failure) {
        log.Write("cannot listen for the DHT on {}: {}", endpoint.ToString(), failure.message());
        // The mutex is not recursive: a status handler calling Start, Stop or Send on this thread
        // would deadlock if it were still held.
        lock.unlock();
        RaiseStatusChanged(Common::ListenerStatus::PortNotFree);
        return;
    }
    socket_ = socket;
    endpoint.SetServiceName(std::to_string(socket->LocalPort()));
    SetEndpoint(std::move(endpoint));
    Receive(socket, std::make_shared<std::vector<uint8_t>>(ReceiveBufferLength));
    lock.unlock();
    RaiseStatusChanged(Common::ListenerStatus::Listening);
}

void UdpListener::Stop() {
    RaiseStatusChanged(Common::ListenerStatus::NotListening);
    std::lock_guard lock(lock_);
    if (socket_) {
        socket_->Close();
        socket_.reset();
    }
}

void UdpListener::Receive(std::shared_ptr<UdpSocket> socket, std::shared_ptr<std::vector<uint8_t>> buffer) {
    // Held weakly, so a pending receive does not keep the listener alive. The listener must be
    // owned by a shared_ptr, or this pointer is empty and reception ends at the first datagram.
    std::weak_ptr<Listener> weak = weak_from_this();
    socket->AsyncReceiveFrom(*buffer, [weak, socket, buffer](std::error_code error,
                                                             const Rivulo::Platform::Net::UdpDatagram& datagram) {
        if (UdpSocket::IsAborted(error) || error == std::errc::bad_file_descriptor || !socket->IsOpen()) {
            return;
        }
        auto self = std::static_pointer_cast<UdpListener>(weak.lock());
        if (!self) {
            return;
        }
        // Other errors (an ICMP "port unreachable" reported on the socket) end only this receive.
        if (!error && !datagram.truncated) {
            // An exception leaving the handler would skip the Receive below and end reception.
            try {
                const std::span<const uint8_t> bytes(buffer->data(), datagram.size);
                self->OnMessageReceived(bytes, Client::EndPoint(datagram.senderAddress, datagram.senderPort));
            } catch (const std::exception& e) {
                log.Write("a DHT datagram could not be handled: {}", e.what());
            }
        }
        // Re-armed only after the handler returns, so the single buffer is not overwritten while
        // in use.
        self->Receive(socket, buffer);
    });
}

void UdpListener::Send(std::span<const uint8_t> buffer, const Client::EndPoint& destination) {
    const auto target = Dht::ToIPv4EndPoint(destination);
    if (!target || target->HostName() == "0.0.0.0" || target->Port() == 0) {
        return;
    }
    std::lock_guard lock(lock_);
    if (!socket_) {
        return;
    }
    // The send may outlive this call, so it takes its own copy of the bytes; its result is
    // discarded.
    socket_->AsyncSendTo(std::vector<uint8_t>(buffer.begin(), buffer.end()), target->HostName(),
                         static_cast<uint16_t>(target->Port()), [](std::error_code, size_t) {});
}

}  // namespace Zelvano
