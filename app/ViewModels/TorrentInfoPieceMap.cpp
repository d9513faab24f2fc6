// The piece map of TorrentInfoViewModel: built on the pool from the engine's bit field (a copy
// GetBitfield makes under the manager's lock), handed over under the map state's lock and
// published by Update on the UI thread. An opened torrent's first map is built on the UI thread
// before its first Update: the ring is not empty for a refresh.

#include <QVariantMap>

#include "app/ViewModels/TorrentInfoViewModel.h"
#include "engine/client/TorrentManager.h"
#include "platform/core/Executor.h"

namespace Rivulo::ViewModels {

QVariantList TorrentInfoViewModel::BitfieldChunks() const {
    QVariantList chunks;
    if (bitfield_) {
        chunks.reserve(static_cast<qsizetype>(bitfield_->Chunks.size()));
        for (const auto& chunk : bitfield_->Chunks) {
            chunks.append(QVariantMap{{QStringLiteral("start"), chunk.Start}, {QStringLiteral("end"), chunk.End}});
        }
    }
    return chunks;
}

void TorrentInfoViewModel::RequestPieceMap() {
    if (!torrentData_ || !torrentData_->Manager()) {
        return;
    }
    {
        std::lock_guard lock(mapState_->locker);
        mapState_->target = torrentData_->Manager();
    }
    RequestBuild(mapState_, shown_);
}

void TorrentInfoViewModel::RequestBuild(const std::shared_ptr<MapState>& state, uint64_t shown) {
    {
        std::lock_guard lock(state->locker);
        if (state->shown != shown) {
            return;  // a hash of a torrent no longer shown
        }
    }
    if (!state->build.Request()) {
        return;  // the running build makes one more pass, for the torrent shown then
    }
    if (!Platform::PoolExecutor().Post([state] { RunPieceMapBuild(state); })) {
        state->build.BeginPass();
        state->build.EndPass();
    }
}

void TorrentInfoViewModel::RunPieceMapBuild(const std::shared_ptr<MapState>& state) {
    do {
        state->build.BeginPass();
        std::shared_ptr<Zelvano::Client::TorrentManager> manager;
        uint64_t shown = 0;
        {
            std::lock_guard lock(state->locker);
            manager = state->target.lock();
            shown = state->shown;
        }
        if (!manager) {
            continue;
        }
        Map map;
        if (manager->HasMetadata()) {
            const Zelvano::Common::BitField bits = manager->GetBitfield();
            map = Rules::BuildPieceMap(&bits);
        }
        state->passes.fetch_add(1);
        std::lock_guard lock(state->locker);
        if (state->shown == shown) {  // else another torrent was shown meanwhile: dropped
            state->temp = std::move(map);
        }
    } while (state->build.EndPass());
}

void TorrentInfoViewModel::BuildOpenedPieceMap() {
    const auto manager = torrentData_ ? torrentData_->Manager() : nullptr;
    if (!manager || !manager->HasMetadata()) {
        return;
    }
    const Zelvano::Common::BitField bits = manager->GetBitfield();
    Map map = Rules::BuildPieceMap(&bits);
    std::lock_guard lock(mapState_->locker);
    mapState_->temp = std::move(map);
}

void TorrentInfoViewModel::PublishPieceMap() {
    Map next;
    {
        std::lock_guard lock(mapState_->locker);
        next = mapState_->temp;
    }
    if (next != bitfield_) {
        bitfield_ = std::move(next);
        OnPropertyChanged("Bitfield");
    }
}

}  // namespace Rivulo::ViewModels
