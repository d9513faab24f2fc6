#pragma once

// A web seed as a peer connection. Stand-in until HTTP web seeds are built: it has the shape the
// engine expects (made for an "http" address, no connect step, all pieces on offer through the
// peer record) but transfers nothing. Every receive and send completes with 0 bytes, which peer
// I/O reports as a failed transfer, so the peer is cleaned up like any lost connection.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/core/EndPoint.h"
#include "engine/core/peers/Uri.h"
#include "engine/peer/connections/IConnection.h"

namespace Zelvano::Client {
class TorrentManager;
}

namespace Zelvano::Client::Connections {

class HttpConnection final : public IConnection {
public:
    // ArgumentException "Scheme is not http" for another scheme (case ignored).
    explicit HttpConnection(const Client::Uri& uri);

    std::vector<uint8_t> AddressBytes() const override { return {0, 0, 0, 0}; }
    void Dispose() override { disposed_.store(true); }
    bool Connected() const override { return true; }
    bool CanReconnect() const override { return false; }
    bool IsIncoming() const override { return false; }
    const Client::EndPoint& EndPoint() const override { return endPoint_; }
    const std::optional<Client::Uri>& Uri() const override { return uri_; }

    // Nothing to connect: completes at once.
    Rivulo::Platform::Task<void> ConnectAsync(Rivulo::Platform::CancellationToken token) override;
    // Both complete with 0 bytes (after checking the range).
    Rivulo::Platform::Task<uint32_t> ReceiveAsync(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
    Rivulo::Platform::Task<uint32_t> SendAsync(std::span<const uint8_t> buffer, int32_t offset,
                                               int32_t count) override;

    // The torrent the web seed serves (not owned).
    const std::weak_ptr<TorrentManager>& Manager() const noexcept { return manager_; }
    void SetManager(std::weak_ptr<TorrentManager> manager) { manager_ = std::move(manager); }
    bool Disposed() const noexcept { return disposed_.load(); }

private:
    std::optional<Client::Uri> uri_;
    Client::EndPoint endPoint_{""};
    std::weak_ptr<TorrentManager> manager_;
    std::atomic<bool> disposed_{false};
};

}  // namespace Zelvano::Client::Connections
