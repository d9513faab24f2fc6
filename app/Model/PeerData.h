#pragma once

// The app's read-only view of one connected peer of an entry. The engine's PeerId is touched on
// the engine loop only (its traffic monitor excepted): the address comes from the peer record's
// connection URI, which never changes, and the request counts are copies that the entry makes on
// the loop at each statistics update.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zelvano::Client {
class ConnectionMonitor;
class PeerId;
}  // namespace Zelvano::Client

namespace Rivulo::Model {

class PeerData {
public:
    explicit PeerData(std::shared_ptr<Zelvano::Client::PeerId> id);

    // The peer's traffic counters (they lock themselves).
    const Zelvano::Client::ConnectionMonitor& Monitor() const;
    // Requests this client has outstanding at the peer, and the peer here (as last copied).
    int32_t InPiecesCount() const noexcept { return inPieces_.load(std::memory_order_relaxed); }
    int32_t OutPiecesCount() const noexcept { return outPieces_.load(std::memory_order_relaxed); }
    // "host:port" while connected; the empty text once the connection is gone.
    std::string Address() const;

    bool Equals(const PeerData& other) const noexcept;
    bool Equals(const Zelvano::Client::PeerId& id) const noexcept;
    // The hash of the peer's connection address.
    size_t GetHashCode() const noexcept;

    const std::shared_ptr<Zelvano::Client::PeerId>& PeerID() const noexcept { return peerID_; }

    // On the engine loop: copies the request counters.
    void CopyCountsOnLoop();
    // The connection is gone.
    void SetDisconnected() noexcept { connected_.store(false); }

private:
    const std::shared_ptr<Zelvano::Client::PeerId> peerID_;
    const std::string address_;
    std::atomic<int32_t> inPieces_{0};
    std::atomic<int32_t> outPieces_{0};
    std::atomic<bool> connected_{true};
};

}  // namespace Rivulo::Model
