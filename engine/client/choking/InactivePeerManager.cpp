/*
 * One pass over a copy of the connected peers looks for three kinds of drop, in falling priority:
 * an idle peer the client wants nothing from, the first idle peer it is interested in, and the
 * peer with the highest silence score. The chosen address is stored before the connection is
 * ended. The store pairs a list, which holds the age order, with a map from address text to list
 * position, and both change together.
 */
#include "engine/client/choking/InactivePeerManager.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "engine/core/ConnectionMonitor.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/peers/PeerManager.h"

namespace Zelvano::Client {

namespace {

// Rounds to the nearest whole number, halves to the even one.
double RoundHalfEven(double value) {
    // floor rounds down for negative values too: -2.5 splits into -3 and 0.5, and as -3 is odd the
    // result is -2.
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction < 0.5) {
        return floor;
    }
    if (fraction > 0.5) {
        return floor + 1;
    }
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

}  // namespace

InactivePeerManager::InactivePeerManager(IChokingTorrent& owningTorrent, const Clock& clock, size_t capacity)
    : owningTorrent_(owningTorrent), clock_(clock), capacity_(capacity == 0 ? 1 : capacity) {}

std::vector<Uri> InactivePeerManager::InactivePeerList() const { return {order_.begin(), order_.end()}; }

void InactivePeerManager::Remember(const Uri& uri) {
    // A known address leaves both containers before the bound is applied, so dropping the same
    // peer again evicts no other address.
    auto found = index_.find(uri.ToString());
    if (found != index_.end()) {
        order_.erase(found->second);
        index_.erase(found);
    }
    // The constructor raises a capacity of 0 to 1; with 0 this loop would read the front of an
    // empty list.
    while (order_.size() >= capacity_) {
        index_.erase(order_.front().ToString());
        order_.pop_front();
    }
    order_.push_back(uri);
    index_.emplace(uri.ToString(), std::prev(order_.end()));
}

void InactivePeerManager::TimePassed() {
    const TorrentSettings& settings = owningTorrent_.Settings();
    const auto waitUntilIdle = settings.TimeToWaitUntilIdle();
    const int32_t maxConnections = settings.MaxConnections();
    PeerManager& peers = owningTorrent_.Peers();
    if (waitUntilIdle == TorrentSettings::Duration::zero() || maxConnections == 0 ||
        peers.ConnectedPeers.Count() < maxConnections) {
        return;
    }

    const auto now = clock_.Now();
    const int64_t retentionFactor = settings.ConnectionRetentionFactor();
    const bool replacementsWaiting = peers.AvailablePeers.Count() >= maxConnections;
    const double idleSeconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(waitUntilIdle).count());

    // Copies: the clean-up below may change the list.
    const std::vector<std::shared_ptr<PeerId>> connected(peers.ConnectedPeers.begin(), peers.ConnectedPeers.end());
    std::shared_ptr<PeerId> drop;
    std::shared_ptr<PeerId> idleInteresting;
    std::shared_ptr<PeerId> bestScored;
    double bestScore = 0;
    for (const auto& peer : connected) {
        if (!peer->IsConnected()) {
            continue;
        }
        const int64_t downloaded = peer->Monitor().DataBytesDownloaded();
        if (downloaded == 0 && peer->WhenConnected() + waitUntilIdle < now) {
            if (!peer->AmInterested()) {
                drop = peer;  // idle and of no use to us: at once
                break;
            }
            if (!idleInteresting) {
                idleInteresting = peer;
            }
            // The search goes on, because a later idle peer that the client wants nothing from
            // still takes precedence.
            continue;
        }
        if (idleInteresting || retentionFactor <= 0 || downloaded <= 0 || !replacementsWaiting) {
            continue;
        }
        const double silent =
            std::chrono::duration<double, std::milli>(now - peer->LastBlockReceived()).count() / 1000.0;
        // The division is whole-number: 5000 bytes at a factor of 1024 buy 4 seconds, so 200
        // silent seconds score 196.
        const double score = RoundHalfEven(silent - static_cast<double>(downloaded / retentionFactor));
        if (score > idleSeconds && score > bestScore) {
            bestScored = peer;
            bestScore = score;
        }
    }
    if (!drop) {
        drop = idleInteresting ? idleInteresting : bestScored;
    }
    if (!drop) {
        return;
    }
    Remember(drop->Uri());
    owningTorrent_.CleanupSocket(*drop, "Marked as inactive");
}

}  // namespace Zelvano::Client
