/*
 * Turns what happens to a torrent into state changes and events. Errors are stored first and then
 * switch the manager to ErrorMode, either queued on the engine loop by SetError or at once by
 * EnterError. Piece results update the bit fields under locker_, and their events are raised after
 * the lock is released. When a peer connects or disconnects, the current mode is told before the
 * listeners.
 */
#include "engine/client/TorrentManager.h"

#include <algorithm>

#include "engine/client/choking/ChokeUnchokeManager.h"
#include "engine/client/choking/InactivePeerManager.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/ConnectionManager.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/disk/IDiskTorrent.h"
#include "engine/client/pickers/PickerChains.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/modes/DownloadMode.h"
#include "engine/client/modes/MetadataMode.h"
#include "engine/client/modes/HashingMode.h"
#include "engine/client/modes/IdleModes.h"
#include "engine/client/modes/InitialSeedingMode.h"
#include "engine/client/modes/Mode.h"
#include "engine/peer/PeerId.h"
#include "engine/dht/IDhtEngine.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/UriHelper.h"
#include "engine/tracker/TrackerManager.h"

// What the torrent manager reports: storage and other errors (the torrent enters its error state),
// pieces lost or hashed, its statistics and rate limiters once a tick, and the peer events it
// raises for its listeners.

namespace Zelvano::Client {

// ---- Errors --------------------------------------------------------------------------------------

void TorrentManager::SetError(Client::Reason reason, std::exception_ptr failure) {
    // The queued job holds only a weak pointer, so a pending error does not keep the manager
    // alive.
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    ClientEngine::MainLoop().Queue([weak, reason, failure] {
        auto self = weak.lock();
        // Tested when the job runs, not when it is queued. If two errors are queued together, the
        // first one moves the torrent to Error and the second is dropped, so the first cause is
        // the one kept.
        if (!self || self->State() == Common::TorrentState::Error) {
            return;
        }
        auto stored = failure;
        try {
            // An exception_ptr can be examined by type only by rethrowing it. A too long path is
            // wrapped in a new exception that also names the torrent, and anything else leaves the
            // original pointer in place. The pointer must hold an exception, since rethrowing a
            // null one is undefined.
            std::rethrow_exception(failure);
        } catch (const PathTooLongException& cause) {
            stored = std::make_exception_ptr(PathTooLongException(self->ToString(), cause));
        } catch (...) {
        }
        {
            // The error is stored before the mode changes, so whatever reacts to ErrorMode finds
            // it set. The inner block releases the lock before SetMode is called.
            std::lock_guard lock(self->locker_);
            self->error_ = Client::Error(reason, stored);
        }
        self->SetMode(std::make_shared<ErrorMode>(*self));
    });
}

// Changes the mode directly in the caller's context, without the detour over the loop that
// SetError takes.
void TorrentManager::EnterError(Client::Error error) {
    if (State() == Common::TorrentState::Error) {
        return;
    }
    if (stoppedFromError_ && State() == Common::TorrentState::Stopped) {
        // The write-out of a stop from Error: the user asked for Stopped; the pieces that did not
        // reach the disk come as PiecesLost.
        return;
    }
    {
        std::lock_guard lock(locker_);
        error_ = std::move(error);
    }
    SetMode(std::make_shared<ErrorMode>(*this));
}

// Each piece goes through the range setters as a range of one, which clears it in the torrent-wide
// and the per-file fields alike. The clamping there makes an index outside the torrent harmless.
void TorrentManager::PiecesLost(const std::vector<int32_t>& pieces) {
    for (const auto piece : pieces) {
        SetVerifiedRange(piece, piece, false);
        SetStoredRange(piece, piece, false);
    }
}

// ---- Statistics and limiters ---------------------------------------------------------------------

void TorrentManager::UpdateLimiters() {
    downloadLimiter_->UpdateChunks(settings_->MaxDownloadSpeed(), monitor_.DownloadSpeed());
    uploadLimiter_->UpdateChunks(settings_->MaxUploadSpeed(), monitor_.UploadSpeed());
}

void TorrentManager::UpdateStats() {
    // The peers are counted before the lock is taken, so it covers just the two writes and readers
    // get a matching pair. With 5 active peers of which 2 are seeders, the result is 2 seeds and 3
    // leeches.
    int32_t seeds = 0;
    for (const auto& peer : peers_.ActivePeers) {
        if (peer && peer->IsSeeder()) {
            ++seeds;
        }
    }
    std::lock_guard lock(locker_);
    seeds_ = seeds;
    leeches_ = peers_.ActivePeers.Count() - seeds;
}

// ---- Pieces --------------------------------------------------------------------------------------

void TorrentManager::HashedPiece(const PieceHashedEventArgs& args) {
    if (!args.HashPassed()) {
        ++hashFails_;
    }
    RaisePieceHashed(args);
}

void TorrentManager::RaisePieceHashed(const PieceHashedEventArgs& args) {
    const auto index = args.PieceIndex();
    {
        std::lock_guard lock(locker_);
        // Only the per-file verified bits are written here, and bitfield_ is not touched. A failed
        // hash clears the bit.
        SetFileBits(index, index, args.HashPassed(), false);
    }
    if (args.HashPassed()) {
        for (const auto& id : peers_.ConnectedPeers) {
            // A piece that passed is dropped from this list on each connected peer, while a failed
            // one stays listed.
            std::erase(id->IsAllowedFastPieces(), index);
        }
    }
    // Passed or failed, the piece has now been hashed, so it leaves the unhashed set. That set may
    // be null, and the index is checked against its length before the write.
    if (const auto& unhashed = pieceManager_->UnhashedPieces(); unhashed && index >= 0 && index < unhashed->Length()) {
        unhashed->Set(index, false);
    }
    // The lock is free again here, so a listener can call the getters that take it and sees the
    // updated file bits.
    events_.Raise(PieceHashed, shared_from_this(), args);
}

void TorrentManager::RaisePieceStored(const PieceHashedEventArgs& args) {
    const auto index = args.PieceIndex();
    {
        std::lock_guard lock(locker_);
        // This writes the torrent-wide field directly, without the clamping of SetStoredRange, and
        // so needs its own bounds check. SetFileBits needs none because it cuts the range to each
        // file.
        if (index >= 0 && index < storedBitfield_.Length()) {
            storedBitfield_.Set(index, args.HashPassed());
        }
        SetFileBits(index, index, args.HashPassed(), true);
    }
    events_.Raise(PieceStored, shared_from_this(), args);
}

// ---- Peer events ---------------------------------------------------------------------------------

void TorrentManager::RaisePeerConnected(const PeerConnectionEventArgs& args) {
    events_.Raise(PeerConnected, shared_from_this(), args);
}

void TorrentManager::RaisePeerDisconnected(const PeerConnectionEventArgs& args) {
    if (mode_) {
        mode_->HandlePeerDisconnected(args.PeerID());
    }
    events_.Raise(PeerDisconnected, shared_from_this(), args);
}

void TorrentManager::RaisePeersFound(std::shared_ptr<const PeersAddedEventArgs> args) {
    events_.Raise(PeersFound, shared_from_this(), std::move(args));
}

// Raised straight on the event with a plain reference, while the other events go through events_
// with a shared pointer to the manager.
void TorrentManager::RaisePeerFound(const PeerAddedEventArgs& args) { PeerFound.Raise(*this, args); }

void TorrentManager::RaiseConnectionAttemptFailed(const PeerConnectionFailedEventArgs& args) {
    events_.Raise(ConnectionAttemptFailed, shared_from_this(), args);
}

void TorrentManager::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) {
    if (mode_) {
        mode_->HandlePeerConnected(id, direction);
    }
    RaisePeerConnected(PeerConnectionEventArgs(shared_from_this(), id, direction, ""));
}

}  // namespace Zelvano::Client
