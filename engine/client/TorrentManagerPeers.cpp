/*
 * Feeds peers to a torrent and sets up the picker that chooses its pieces. AddPeers and
 * ChangePicker check their arguments on the calling thread, then run the change on ClientEngine's
 * main loop. A new peer goes through AddPeersCore into the available list and is announced, after
 * which DialSoon asks the engine to connect. Pickers are built from PickerLayout, which reads the
 * stored torrent, so InstallMetadata has to store the torrent before it creates one.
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

// The torrent manager's peers and pickers: peers added (those already known or held inactive are
// left out; a private torrent takes none from outside), the picker chain changed or laid out, the
// magnet link, the queue moves, and metadata installed once a magnet link's torrent has arrived.

namespace Zelvano::Client {

// ---- Peers, pickers, magnet link -----------------------------------------------------------------

void TorrentManager::AddPeers(const std::shared_ptr<Peer>& peer) {
    // Null is an error here, while AddPeersCore treats it as nothing to add and returns 0.
    if (!peer) {
        throw ArgumentNullException("peer");
    }
    const auto torrent = Torrent();
    if (torrent && torrent->IsPrivate()) {
        throw InvalidOperationException("You cannot add external peers to a private torrent");
    }
    // Capturing by reference works because QueueWait returns only after the loop has run the
    // lambda, so peer outlives it.
    ClientEngine::MainLoop().QueueWait([&] { AddPeersCore(peer); });
}

void TorrentManager::AddPeers(const std::vector<std::shared_ptr<Peer>>& peers) {
    const auto torrent = Torrent();
    if (torrent && torrent->IsPrivate()) {
        throw InvalidOperationException("You cannot add external peers to a private torrent");
    }
    ClientEngine::MainLoop().QueueWait([&] { AddPeersCore(peers); });
}

// Returns 1 if the peer was added and 0 if it was null or already held. The private-torrent rule
// is not tested here; only the public AddPeers overloads apply it.
int32_t TorrentManager::AddPeersCore(const std::shared_ptr<Peer>& peer) {
    if (!peer) {
        return 0;
    }
    if (peers_.Contains(*peer)) {
        return 0;
    }
    if (inactivePeerManager_->Contains(peer->ConnectionUri())) {
        return 0;
    }
    // The limit is raised to at least 1 before the cast, since a negative setting such as -1 would
    // otherwise turn into a huge size_t.
    peers_.SetMaxAvailablePeers(static_cast<size_t>(std::max(1, EngineSettings().MaxAvailablePeers())));
    peers_.AvailablePeers.Add(peer);
    RaisePeerFound(PeerAddedEventArgs(shared_from_this(), peer));
    DialSoon();
    return 1;
}

// Returns how many peers were added. Each one is looked up after the earlier ones have gone in,
// and is announced by its own event, but DialSoon runs once for the whole batch.
int32_t TorrentManager::AddPeersCore(const std::vector<std::shared_ptr<Peer>>& peers) {
    peers_.SetMaxAvailablePeers(static_cast<size_t>(std::max(1, EngineSettings().MaxAvailablePeers())));
    int32_t added = 0;
    for (const auto& peer : peers) {
        if (!peer || peers_.Contains(*peer) || inactivePeerManager_->Contains(peer->ConnectionUri())) {
            continue;
        }
        peers_.AvailablePeers.Add(peer);
        RaisePeerFound(PeerAddedEventArgs(shared_from_this(), peer));
        ++added;
    }
    if (added > 0) {
        DialSoon();
    }
    return added;
}

// Asks for a connection attempt only when one could follow: a mode must be set and accept
// connections, and a peer must be waiting. Without an engine the call does nothing.
void TorrentManager::DialSoon() {
    if (!mode_ || !mode_->CanAcceptConnections() || peers_.AvailablePeers.empty()) {
        return;
    }
    if (const auto engine = Engine()) {
        engine->ConnectionManager().TryConnectSoon();
    }
}

void TorrentManager::ChangePicker(std::shared_ptr<PiecePicker> picker) {
    if (!picker) {
        throw ArgumentNullException("picker");
    }
    // Comes before the lambda is queued, because that lambda dereferences torrent_.
    CheckMetadata();
    ClientEngine::MainLoop().QueueWait([&] { pieceManager_->ChangePicker(picker, bitfield_, torrent_->Files()); });
}

// A null picker or a failed metadata check throws straight from this call, not through the
// returned task.
Rivulo::Platform::Task<void> TorrentManager::ChangePickerAsync(std::shared_ptr<PiecePicker> picker) {
    if (!picker) {
        throw ArgumentNullException("picker");
    }
    CheckMetadata();
    // The lambda may run after this method has returned, so it holds the manager and the picker by
    // shared pointer instead of by reference.
    auto self = shared_from_this();
    return ClientEngine::MakeAsyncTask(
        [self, picker] { self->pieceManager_->ChangePicker(picker, self->bitfield_, self->torrent_->Files()); });
}

PickerChains::Layout TorrentManager::PickerLayout() const {
    CheckMetadata();
    const auto torrent = Torrent();
    PickerChains::Layout layout;
    layout.PieceLength = torrent->PieceLength();
    layout.TorrentSize = torrent->Size();
    // The picker made from this layout ends up in the piece manager, which this manager holds. A
    // strong pointer in the callback would close that circle and keep the manager alive for good;
    // with a weak one, a late callback finds nothing and is dropped.
    std::weak_ptr<const TorrentManager> weak = weak_from_this();
    layout.SetIsInEndGame = [weak](bool value) {
        if (auto self = std::const_pointer_cast<TorrentManager>(weak.lock())) {
            self->SetIsInEndGame(value);
        }
    };
    // Only the address is kept, so the clock must outlive whatever is built from the layout.
    layout.Clock = &Clock();
    layout.SupportsEndgame = ClientEngine::SupportsEndgameMode;
    return layout;
}

std::shared_ptr<PiecePicker> TorrentManager::CreateStandardPicker() const {
    return PickerChains::CreateStandardPicker(PickerLayout());
}

std::shared_ptr<SlidingWindowPicker> TorrentManager::CreateStreamingPicker(int32_t streamStart, int32_t size) const {
    return PickerChains::CreateStreamingPicker(PickerLayout(), streamStart, size);
}

void TorrentManager::AddPieceRequests(PeerId& id) { pieceManager_->AddPieceRequests(id); }

void TorrentManager::CleanupSocket(PeerId& id, const std::string& reason) {
    if (const auto engine = Engine()) {
        engine->ConnectionManager().CleanupSocket(id, reason);
    }
}

// The info hash is enough for a link, so this also works before the metadata has arrived; the name
// is then left out. Names and tracker addresses are URL-encoded because a raw & inside one would
// start a new parameter.
std::string TorrentManager::GetMagnetLink() const {
    std::string link = "magnet:?xt=urn:btih:" + infohash_.ToHex();
    if (const auto torrent = Torrent()) {
        link += "&dn=" + UriHelper::UrlEncode(std::string_view(torrent->Name()));
    }
    for (const auto& tier : trackerManager_->TrackerTiers()) {
        for (const auto& tracker : tier->Trackers()) {
            link += "&tr=" + UriHelper::UrlEncode(std::string_view(tracker->Uri()));
        }
    }
    return link;
}

// Copies the list on the main loop. The caller may keep the vector while connections come and go,
// but the PeerId objects in it are the live ones.
std::vector<std::shared_ptr<PeerId>> TorrentManager::GetPeers() {
    return ClientEngine::MainLoop().QueueWait([&] {
        return std::vector<std::shared_ptr<PeerId>>(peers_.ConnectedPeers.begin(), peers_.ConnectedPeers.end());
    });
}

Rivulo::Platform::Task<void> TorrentManager::MoveUpAsync() {
    // Must come first, since Engine() is dereferenced on the next line without a null test.
    CheckRegistered();
    return Engine()->MoveUpAsync(shared_from_this());
}

Rivulo::Platform::Task<void> TorrentManager::MoveDownAsync() {
    CheckRegistered();
    return Engine()->MoveDownAsync(shared_from_this());
}

// Turns a manager that had only a magnet link into one with a full torrent. The order matters:
// CreateStandardPicker reads the stored torrent, and ChangePicker needs a bit field with the right
// piece count.
void TorrentManager::InstallMetadata(std::shared_ptr<Common::Torrent> torrent) {
    if (!torrent) {
        throw ArgumentNullException("torrent");
    }
    SetTorrent(torrent);
    const int32_t pieces = torrent->Pieces().Count();
    {
        // Covers just the two bit fields; the block ends before ChangePicker, so the lock is not
        // held during that call.
        std::lock_guard lock(locker_);
        bitfield_ = std::make_shared<Common::BitField>(pieces);
        storedBitfield_ = Common::BitField(pieces);
    }
    pieceManager_->ChangePicker(CreateStandardPicker(), bitfield_, torrent->Files());
    const auto folder = GetSaveFolder();
    // The files were unknown when the save folder was chosen, so they get it now.
    for (const auto& file : torrent->Files()) {
        file->SetTargetFolder(folder);
    }
    // What a peer announced before the piece count was known is not read: it looks empty.
    for (const auto& id : peers_.ConnectedPeers) {
        if (id) {
            id->SetBitField(std::make_shared<Common::BitField>(pieces));
        }
    }
}

void TorrentManager::SetTorrent(std::shared_ptr<Common::Torrent> torrent) {
    std::lock_guard lock(torrentLock_);
    torrent_ = std::move(torrent);
    // A name given through Relocate before the torrent was known waits in newTorrentName_ and is
    // applied here. A null torrent is stored without touching the name.
    if (torrent_ && !newTorrentName_.empty()) {
        torrent_->SetName(newTorrentName_);
    }
}

}  // namespace Zelvano::Client
