// The peers of TorrentInfoViewModel, and the shown torrent's event subscriptions: hashed pieces
// request a map build, connects and disconnects post their row change. Each handler carries the
// number of the torrent shown when it was subscribed and does nothing for another.

#include "app/ViewModels/TorrentInfoViewModel.h"

#include <algorithm>

#include "ads/analytics/AppAnalytics.h"
#include "engine/client/TorrentManager.h"

namespace Rivulo::ViewModels {

// The pointers are borrowed: peers_ owns the rows, so a reader has to take the list again after
// peersChanged.
QList<QObject*> TorrentInfoViewModel::PeerObjects() const {
    QList<QObject*> objects;
    objects.reserve(static_cast<qsizetype>(peers_.size()));
    for (const PeerPtr& peer : peers_) {
        objects.append(peer.get());
    }
    return objects;
}

PeerItem* TorrentInfoViewModel::FindPeerItem(const Model::PeerData& data) const {
    for (const PeerPtr& peer : peers_) {
        // Peers match by Equals and not by address, so another data object for the same peer still
        // finds its row. The result belongs to peers_.
        if (peer->Data()->Equals(data)) {
            return peer.get();
        }
    }
    return nullptr;
}

// Each subscription leaves a function in torrentSubscriptions_ that undoes it, and CloseTorrent
// runs them. Call it once per opened torrent, after CloseTorrent has raised the number, or the
// handlers would carry the old one.
void TorrentInfoViewModel::SubscribeTorrent(const std::shared_ptr<Model::TorrentData>& data) {
    const uint64_t shown = shown_;
    const UiLink link = Link();
    if (const auto& manager = data->Manager()) {
        // The hash handler works on the shared map state alone and never touches the view model,
        // so it can request a build straight from the engine's thread without a post.
        std::weak_ptr<MapState> weakState = mapState_;
        const auto token = manager->PieceHashed.Add(
            [weakState, shown](Zelvano::Client::TorrentManager&, const Zelvano::Client::PieceHashedEventArgs&) {
                if (auto state = weakState.lock()) {
                    RequestBuild(state, shown);
                }
            });
        std::weak_ptr<Zelvano::Client::TorrentManager> weakManager = manager;
        // The weak pointer keeps the subscription from holding the manager alive; if the manager
        // is gone, its event went with it.
        torrentSubscriptions_.push_back([weakManager, token] {
            if (auto held = weakManager.lock()) {
                held->PieceHashed.Remove(token);
            }
        });
    }
    auto onConnected = [link, shown](Model::TorrentData&, const Model::Events::PeerDataEventArgs& args) {
        // The peer is copied into the post because the event's arguments are a reference that may
        // be gone when the UI thread gets to it.
        link.Post([link, shown, peer = args.Data()] {
            static_cast<TorrentInfoViewModel*>(link.Get())->OnPeerConnected(shown, peer);
        });
    };
    auto onDisconnected = [link, shown](Model::TorrentData&, const Model::Events::PeerDataEventArgs& args) {
        link.Post([link, shown, peer = args.Data()] {
            static_cast<TorrentInfoViewModel*>(link.Get())->OnPeerDisconnected(shown, peer);
        });
    };
    const auto connected = data->PeerConnected.Add(onConnected);
    const auto disconnected = data->PeerDisconnected.Add(onDisconnected);
    std::weak_ptr<Model::TorrentData> weakData = data;
    torrentSubscriptions_.push_back([weakData, connected, disconnected] {
        if (auto held = weakData.lock()) {
            held->PeerConnected.Remove(connected);
            held->PeerDisconnected.Remove(disconnected);
        }
    });
}

void TorrentInfoViewModel::FillPeers() {
    std::vector<std::shared_ptr<Model::PeerData>> connected;
    // The peers are gathered first and the rows made afterwards, so no row is built and no change
    // raised inside the model's walk. As the handlers are subscribed before this, a peer that
    // connects in between can be reported twice; OnPeerConnected drops the second.
    torrentData_->ForEachConnectedPeer([&](const std::shared_ptr<Model::PeerData>& peer) { connected.push_back(peer); });
    for (auto& peer : connected) {
        OnPeerConnected(shown_, std::move(peer));
    }
}

void TorrentInfoViewModel::OnPeerConnected(uint64_t shown, std::shared_ptr<Model::PeerData> data) {
    // Turns away a post for an earlier torrent, an empty peer, and a peer that already has a row.
    if (shown != shown_ || !data || FindPeerItem(*data) != nullptr) {
        return;
    }
    // The deleter uses deleteLater because the page may still be using the row when peers_ lets go
    // of it.
    peers_.push_back(PeerPtr(new PeerItem(std::move(data)), [](PeerItem* item) { item->deleteLater(); }));
    OnPropertyChanged("Peers");
}

void TorrentInfoViewModel::OnPeerDisconnected(uint64_t shown, const std::shared_ptr<Model::PeerData>& data) {
    if (shown != shown_ || !data) {
        return;
    }
    // Searches here instead of through FindPeerItem because the erase needs the position. A peer
    // without a row changes nothing and raises nothing.
    const auto at = std::find_if(peers_.begin(), peers_.end(), [&](const PeerPtr& peer) { return peer->Data()->Equals(*data); });
    if (at != peers_.end()) {
        peers_.erase(at);
        OnPropertyChanged("Peers");
    }
}

void TorrentInfoViewModel::AddPeer(const QString& text) {
    try {
        Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "AppBar", std::string("AddPeer"));
        const QString address = text.trimmed();
        // Blank text or no torrent does nothing. No row is added here: it appears once the model
        // reports the peer as connected.
        if (!address.isEmpty() && torrentData_) {
            torrentData_->AddPeer(address.toStdString());
        }
    } catch (...) {
        OnError(std::current_exception(), false, "AddPeer");
    }
}

}  // namespace Rivulo::ViewModels
