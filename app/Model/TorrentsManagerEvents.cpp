// TorrentsManager: the model's events, the state handler of every torrent, and the list queries.

#include <algorithm>

#include "app/Model/TorrentsManager.h"
#include "engine/client/IDiskManager.h"
#include "engine/metainfo/Exceptions.h"

namespace Rivulo::Model {

using Rivulo::Platform::Task;
using Zelvano::Client::TorrentManager;
using Zelvano::Common::TorrentState;

// ---- Raising ------------------------------------------------------------------------------------

void TorrentsManager::RaiseTorrentStateChanged(const std::shared_ptr<TorrentData>& data) {
    TorrentStateChanged.RaiseWith(*this, [&] { return Events::TorrentDataEventArgs(data); });
}

// The entry is looked up by hash only when somebody listens, so a raise without listeners takes no
// list lock. A hash that matches no entry still raises the event, with a null entry in its
// arguments: once RemoveAsync has erased a torrent, its lookup finds nothing.
void TorrentsManager::RaiseTorrentDataEvent(const Zelvano::InfoHash& infoHash,
                                            Orvel::Utils::Event<TorrentsManager, Events::TorrentDataEventArgs>& event) {
    if (event.Empty()) {
        return;
    }
    event.Raise(*this, Events::TorrentDataEventArgs(GetTorrentDataFromInfoHash(infoHash)));
}

void TorrentsManager::RaiseTorrentRegistered(const Zelvano::InfoHash& infoHash) {
    RaiseTorrentDataEvent(infoHash, TorrentRegistered);
}

void TorrentsManager::RaiseTorrentUnregistered(const Zelvano::InfoHash& infoHash) {
    RaiseTorrentDataEvent(infoHash, TorrentUnregistered);
}

// ---- Engine and torrent handlers ----------------------------------------------------------------

void TorrentsManager::TorrentEngine_StatsUpdate() {
    try {
        EngineUpdated.Raise(*this, Zelvano::Client::StatsUpdateEventArgs{});
        std::vector<std::shared_ptr<TorrentData>> changed;
        std::vector<std::shared_ptr<TorrentData>> all;
        {
            // Both vectors hold shared pointers, so an entry that RemoveAsync erases after the
            // lock is released stays alive until the loops below are done with it.
            std::lock_guard lock(listMutex_);
            for (const auto& data : torrents_) {
                if (data->UpdateActivity()) {
                    changed.push_back(data);
                }
            }
            all = torrents_;
        }
        // Outside the list lock: a handler may wait for a thread that needs it.
        for (const auto& data : changed) {
            RaiseTorrentStateChanged(data);
        }
        for (const auto& data : all) {
            // Nothing waits for the refresh, and its failure is dropped, so one entry's trouble
            // does not hold up the others.
            Rivulo::Platform::FireAndForget(data->RefreshPeerCountsAsync(), [](std::exception_ptr) {});
        }
    } catch (...) {
        // An event handler runs on without a result.
    }
}

void TorrentsManager::OnTorrentStateChanged(TorrentManager& sender, const Zelvano::Client::TorrentStateChangedEventArgs& args) {
    try {
        // Raised before the sender is looked up, so listeners hear of a change even when the
        // torrent has no entry in the list. The value covers the whole list, and IsDownloading
        // takes the list lock itself.
        TorrentsStateChanged.RaiseWith(*this, [&] { return IsDownloading(); });
        std::shared_ptr<TorrentData> data;
        {
            std::lock_guard lock(listMutex_);
            for (const auto& entry : torrents_) {
                if (entry->Manager() && entry->Manager()->InfoHash() == sender.InfoHash()) {
                    data = entry;
                    break;
                }
            }
        }
        // After RemoveAsync has erased the entry, a late state change ends here, with no save
        // started; RemoveAsync saves the list and the fast resume itself.
        if (!data) {
            return;
        }
        RaiseTorrentStateChanged(data);
        // Leaving Hashing updates the fast resume whatever the new state is. It comes before the
        // save started below, so that save can include it.
        if (args.OldState() == TorrentState::Hashing) {
            UpdateFastResume(sender);
        }
        if (args.NewState() == TorrentState::Error && !TorrentFailed.Empty()) {
            TorrentFailed.Raise(sender, Events::EventArgs{});
        }
        Rivulo::Platform::FireAndForget(SaveAfterStateChangeAsync(), [](std::exception_ptr) {});
    } catch (...) {
        // Runs on without a result.
    }
}

// The operation lives in the coroutine, so it spans both saves even after OnTorrentStateChanged
// has returned. If the first save throws, the second is not tried.
Task<void> TorrentsManager::SaveAfterStateChangeAsync() {
    Operation operation(*this);
    co_await SaveTorrentsAsync();
    co_await SaveFastResumeAsync();
}

// The handlers capture a bare this, so they must be taken off before the TorrentsManager goes
// away. AddTorrentDataAsync calls this after the append, since OnTorrentStateChanged ignores a
// torrent it cannot find in the list.
void TorrentsManager::SubscribeToTorrent(const std::shared_ptr<TorrentData>& data) {
    const auto& manager = data->Manager();
    if (!manager) {
        throw Zelvano::ArgumentException("The entry has no torrent", "data");
    }
    Subscription subscription;
    // Kept with the two tokens so that they are later removed from the same manager that issued
    // them.
    subscription.manager = manager;
    subscription.pieceStored =
        manager->PieceStored.Add([this](TorrentManager& sender, const Zelvano::Client::PieceHashedEventArgs& args) {
            if (args.HashPassed()) {
                UpdateFastResume(sender);
            }
        });
    subscription.stateChanged = manager->TorrentStateChanged.Add(
        [this](TorrentManager& sender, const Zelvano::Client::TorrentStateChangedEventArgs& args) {
            OnTorrentStateChanged(sender, args);
        });
    std::lock_guard lock(subscriptionsMutex_);
    // The key is the entry's address, so an entry must be unsubscribed before it is destroyed. On
    // a second call for the same entry emplace adds nothing: the two old handlers are taken off
    // and the new pair takes their place, leaving two handlers, not four.
    auto [it, added] = subscriptions_.emplace(data.get(), subscription);
    if (!added) {
        it->second.manager->PieceStored.Remove(it->second.pieceStored);
        it->second.manager->TorrentStateChanged.Remove(it->second.stateChanged);
        it->second = subscription;
    }
}

// An entry that was never subscribed, or was already unsubscribed, is left as it is, so a repeated
// call does no harm.
void TorrentsManager::UnsubscribeFromTorrent(const TorrentData& data) {
    std::lock_guard lock(subscriptionsMutex_);
    auto it = subscriptions_.find(&data);
    if (it == subscriptions_.end()) {
        return;
    }
    it->second.manager->PieceStored.Remove(it->second.pieceStored);
    it->second.manager->TorrentStateChanged.Remove(it->second.stateChanged);
    subscriptions_.erase(it);
}

// ---- Queries ------------------------------------------------------------------------------------

int32_t TorrentsManager::TorrentsCount() const {
    std::lock_guard lock(listMutex_);
    return static_cast<int32_t>(torrents_.size());
}

bool TorrentsManager::IsActive() const {
    std::lock_guard lock(listMutex_);
    return std::any_of(torrents_.begin(), torrents_.end(), [](const auto& d) { return d->IsTorrentInActiveState(); });
}

// An empty list gives false, which OnTorrentCompleted takes as nothing left to wait for before a
// shutdown.
bool TorrentsManager::IsDownloading() const {
    std::lock_guard lock(listMutex_);
    return std::any_of(torrents_.begin(), torrents_.end(), [](const auto& d) { return d->IsDownloading(); });
}

std::shared_ptr<TorrentData> TorrentsManager::GetTorrentDataFromInfoHash(const Zelvano::InfoHash& infoHash) const {
    std::lock_guard lock(listMutex_);
    for (const auto& data : torrents_) {
        if (data->Manager() && data->Manager()->InfoHash() == infoHash) {
            return data;
        }
    }
    return nullptr;
}

// The answer can be out of date as soon as the lock is released, which is why AddTorrentDataAsync
// tests again under the lock it appends with.
bool TorrentsManager::IsTorrentExist(const Zelvano::InfoHash& infoHash) const {
    return !FilterTorrents([&](const TorrentData& d) { return d.Manager() && d.Manager()->InfoHash() == infoHash; }).empty();
}

// The predicate runs with the list lock held, so it must not wait for a thread that needs the
// list. Matches keep the list's order.
std::vector<std::shared_ptr<TorrentData>> TorrentsManager::FilterTorrents(
    const std::function<bool(const TorrentData&)>& predicate) const {
    if (!predicate) {
        throw Zelvano::ArgumentNullException("predicate");
    }
    std::vector<std::shared_ptr<TorrentData>> result;
    std::lock_guard lock(listMutex_);
    for (const auto& data : torrents_) {
        if (predicate(*data)) {
            result.push_back(data);
        }
    }
    return result;
}

// The action runs under the list lock and inside the iteration, so it must neither add or remove
// entries nor wait for a thread that needs the list. For such work, walk the copy from
// GetAllTorrents.
void TorrentsManager::ForEachTorrents(const std::function<void(const std::shared_ptr<TorrentData>&)>& action) const {
    if (!action) {
        throw Zelvano::ArgumentNullException("action");
    }
    std::lock_guard lock(listMutex_);
    for (const auto& data : torrents_) {
        action(data);
    }
}

std::vector<std::shared_ptr<TorrentData>> TorrentsManager::GetAllTorrents() const {
    std::lock_guard lock(listMutex_);
    return torrents_;
}

// These entries are apart from torrents_, so the queries above do not see them, yet
// ClearTargetFolder still spares their folder tokens.
std::vector<std::shared_ptr<TorrentData>> TorrentsManager::KeptAsideTorrents() const {
    std::lock_guard lock(listMutex_);
    return keptAside_;
}

int64_t TorrentsManager::TotalDownloadSpeed() const {
    // Read once into a local, so the null test and the call use the same engine; without an engine
    // the figure is 0.
    auto engine = TorrentEngine();
    return engine ? engine->TotalDownloadSpeed() : 0;
}

int64_t TorrentsManager::TotalUploadSpeed() const {
    auto engine = TorrentEngine();
    return engine ? engine->TotalUploadSpeed() : 0;
}

int64_t TorrentsManager::TotalDownloaded() const {
    auto engine = TorrentEngine();
    return engine ? engine->TotalBytesDownloaded() : 0;
}

int64_t TorrentsManager::TotalUploaded() const {
    auto engine = TorrentEngine();
    return engine ? engine->TotalBytesUploaded() : 0;
}

int32_t TorrentsManager::DiskOverload() const {
    auto engine = TorrentEngine();
    return engine ? engine->DiskManager().Overload() : 0;
}

int32_t TorrentsManager::DHTNodesCount() const {
    auto dht = TorrentEngine() ? DhtEngine() : nullptr;
    return dht ? dht->NodesCount() : 0;
}

// NotReady stands both for no engine and for an engine without a DHT.
Zelvano::DhtState TorrentsManager::DHTStatus() const {
    auto dht = TorrentEngine() ? DhtEngine() : nullptr;
    return dht ? dht->State() : Zelvano::DhtState::NotReady;
}

}  // namespace Rivulo::Model
