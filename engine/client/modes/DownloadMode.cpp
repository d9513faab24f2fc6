/*
 * Runs a torrent's transfer tick by tick. A tick counts the torrent as active when it qualifies,
 * compares the engine's shared count with the limit, changes state if needed and then closes the
 * connections that the resulting state has no use for. The count grows as the torrents of one tick
 * are processed, so its value before this torrent's own increment stands for those ahead of it. On
 * completion control passes either straight to Seeding, with the announcement made here, or to a
 * HashingMode that takes over the announcing.
 */
#include "engine/client/modes/DownloadMode.h"

#include "engine/client/modes/ModeSupport.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/modes/HashingMode.h"
#include "engine/peer/PeerId.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/tracker/TrackerManager.h"

namespace Zelvano::Client {

using Common::TorrentState;

DownloadMode::DownloadMode(IModeTorrent& manager)
    : Mode(manager), state_(manager.Complete() ? TorrentState::Seeding : TorrentState::Downloading) {}

// The comparison is strict, so using every place is still within the limit: with a limit of 3, a
// count of 3 gives false and 4 gives true. Without an engine there is no limit to exceed.
bool DownloadMode::IsActiveLimitRiched() const {
    const auto engine = Manager().ModeEngine();
    if (!engine) {
        return false;
    }
    const int32_t max = engine->Settings().MaxActiveTorrents();
    return max > 0 && engine->ProcessedActiveTorrentsCount() > max;
}

bool DownloadMode::ShouldConnect(const Peer& peer) {
    auto& manager = Manager();
    if (peer.IsSeeder() && manager.HasMetadata() && manager.Complete()) {
        return false;  // a seeder has nothing for a complete torrent
    }
    return state_ != TorrentState::Queued;
}

void DownloadMode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) {
    if (id && (!ShouldConnect(*id->Peer()) || state_ == TorrentState::Queued)) {
        id->CloseConnection();
    }
    Mode::HandlePeerConnected(id, direction);
}

void DownloadMode::ChangeState(TorrentState state) {
    const auto old = state_;
    // Stored before the two calls below, so that whoever reads State() during them already gets
    // the new value.
    state_ = state;
    auto& manager = Manager();
    manager.PublishState();
    manager.RaiseTorrentStateChanged(old, state);
}

void DownloadMode::CloseFileStreams() {
    if (const auto engine = Manager().ModeEngine()) {
        engine->DiskManager().CloseFileStreams(Manager().SharedManager());
    }
}

void DownloadMode::Tick(int32_t counter) {
    auto& manager = Manager();
    const auto engine = manager.ModeEngine();
    const auto now = Now();
    const int32_t max = engine ? engine->Settings().MaxActiveTorrents() : 0;
    // The active torrents ahead of this one in the queue.
    const int32_t ahead = engine ? engine->ProcessedActiveTorrentsCount() : 0;

    bool counted = false;
    // A seeding torrent takes no place in the count. Counted is remembered so that a torrent
    // resuming further down is not added twice in one tick.
    if (state_ != TorrentState::Seeding && engine) {
        const bool traffic = manager.Monitor().DownloadSpeed() > 0 || manager.Monitor().UploadSpeed() > 0;
        const bool starting = state_ == TorrentState::Downloading && resumedAt_ && now - *resumedAt_ < ResumeGrace;
        if (traffic || starting) {
            engine->IncrementActiveProcessed();
            counted = true;
        }
    }
    const auto processed = [&] { return engine ? engine->ProcessedActiveTorrentsCount() : 0; };
    const bool complete = manager.Complete();
    bool exceeded = max > 0 && processed() > max;

    if (state_ == TorrentState::Queued && !complete) {
        // Tests the count without this torrent. With a limit of 2, one torrent ahead lets it
        // resume as the second, while two ahead keep it queued.
        if (max <= 0 || ahead < max) {
            ChangeState(TorrentState::Downloading);
            SetCanAcceptConnections(true);
            resumedAt_ = now;
            if (!counted && engine) {
                engine->IncrementActiveProcessed();
            }
            exceeded = max > 0 && processed() > max;
        }
    } else if (exceeded && counter > 0) {
        if (state_ == TorrentState::Downloading) {
            state_ = TorrentState::Queued;
            SetCanAcceptConnections(false);
            CloseFileStreams();
            manager.PublishState();
            manager.RaiseTorrentStateChanged(TorrentState::Downloading, TorrentState::Queued);
        }
    } else if (complete && (state_ == TorrentState::Downloading || state_ == TorrentState::Queued)) {
        // The torrent may come here from Queued, where accepting connections was switched off.
        SetCanAcceptConnections(true);
        CloseFileStreams();
        if (engine && engine->Settings().CheckHashAfterCompletion()) {
            // The two flags make the check restart the torrent and send the completion notices
            // itself. Returning at once keeps the rest of this tick from running for a mode that
            // has been replaced.
            manager.SetMode(std::make_shared<HashingMode>(manager, true, true));
            return;
        }
        ChangeState(TorrentState::Seeding);
        manager.TrackerManager().Announce(Common::TorrentEvent::Completed);
        if (engine) {
            engine->RaiseTorrentCompleted(TorrentCompletedEventArgs(manager.SharedManager()));
        }
    } else if (!complete && state_ == TorrentState::Seeding) {
        // A seeding torrent can lose completeness when a piece's verified bit is cleared, and then
        // has to fetch again.
        ChangeState(TorrentState::Downloading);
        SetCanAcceptConnections(true);
    }

    // A copy: closing may take a peer out of the list.
    const auto peers = manager.Peers().ConnectedPeers;
    const bool metadata = manager.HasMetadata();
    for (const auto& id : peers) {
        if (!id) {
            continue;
        }
        if (exceeded || (id->IsSeeder() && metadata && complete) || state_ == TorrentState::Queued) {
            id->CloseConnection();
        }
    }

    if (counter % 4 == 0) {
        manager.PieceManager().Picker()->CancelTimedOutRequests();
    }
    Mode::Tick(counter);
}

MetadataMode::MetadataMode(IModeTorrent& manager, std::optional<std::filesystem::path> torrentFolder)
    : Mode(manager), torrentFolder_(std::move(torrentFolder)) {}

TorrentState MetadataMode::State() const {
    return Manager().HasMetadata() ? TorrentState::MetadataReady : TorrentState::Metadata;
}

}  // namespace Zelvano::Client
