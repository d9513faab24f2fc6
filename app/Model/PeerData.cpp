/*
 * Presents an engine peer as address text built once at construction plus atomic copies of its
 * request counts, so reading those does not touch the peer.
 */
#include "app/Model/PeerData.h"

#include <functional>

#include "engine/peer/PeerId.h"

namespace Rivulo::Model {

namespace {

std::string AddressOf(const Zelvano::Client::PeerId& id) {
    const Zelvano::Client::Uri& uri = id.Uri();
    // The brackets keep an IPv6 host's colons apart from the port's: ::1 with port 6881 gives
    // [::1]:6881. A negative port leaves the host alone.
    std::string host = uri.IsIPv6() ? "[" + uri.Host() + "]" : uri.Host();
    return uri.Port() >= 0 ? host + ":" + std::to_string(uri.Port()) : host;
}

}  // namespace

// address_ must read peerID_, which is declared and so initialised first; id is already moved from
// by then.
PeerData::PeerData(std::shared_ptr<Zelvano::Client::PeerId> id)
    : peerID_(std::move(id)), address_(peerID_ ? AddressOf(*peerID_) : std::string()) {}

const Zelvano::Client::ConnectionMonitor& PeerData::Monitor() const { return peerID_->Monitor(); }

std::string PeerData::Address() const { return connected_.load() ? address_ : std::string(); }

// Two views without a peer are not equal.
bool PeerData::Equals(const PeerData& other) const noexcept {
    return peerID_ && other.peerID_ && peerID_->Equals(*other.peerID_);
}

bool PeerData::Equals(const Zelvano::Client::PeerId& id) const noexcept { return peerID_ && peerID_->Equals(id); }

size_t PeerData::GetHashCode() const noexcept {
    return peerID_ ? std::hash<std::string>()(peerID_->Uri().ToString()) : 0;
}

void PeerData::CopyCountsOnLoop() {
    if (!peerID_) {
        return;
    }
    inPieces_.store(peerID_->AmRequestingPiecesCount(), std::memory_order_relaxed);
    outPieces_.store(peerID_->IsRequestingPiecesCount(), std::memory_order_relaxed);
}

}  // namespace Rivulo::Model
