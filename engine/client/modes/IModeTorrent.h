#pragma once

// The torrent and the engine as a torrent's modes see them. The torrent manager implements
// IModeTorrent and the client engine IModeEngine; the modes include neither, so the torrent manager
// and the engine can create and drive modes without an include loop between the two folders.
//
// Every member is called on the engine loop unless the torrent manager's own member says otherwise.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TorrentState.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/peer/IPeerTorrent.h"
#include "platform/core/Clock.h"

namespace Zelvano::Common {
class BitField;
class Torrent;
}

namespace Zelvano::Client::Tracker {
class TrackerManager;
}

namespace Zelvano::Client {

class ConnectionMonitor;
class IChokingTorrent;
class EngineSettings;
class Error;
class IDiskManager;
class IUnchoker;
class InactivePeerManager;
class Mode;
class Peer;
class PeerConnectionEventArgs;
class PeerExchangeManager;
class PeerId;
class PeerManager;
class PeersAddedEventArgs;
class PieceHashedEventArgs;
class PieceManager;
class RateLimiterGroup;
class TorrentCompletedEventArgs;
class TorrentManager;
class TorrentSettings;

class IModeEngine {
public:
    virtual ~IModeEngine() = default;

    virtual Client::EngineSettings& Settings() const = 0;
    virtual Rivulo::Platform::IClock& Clock() const = 0;
    virtual IDiskManager& DiskManager() = 0;
    virtual bool Disposed() const = 0;
    // The active-torrent count of this tick, which the download modes' queueing reads.
    virtual int32_t ProcessedActiveTorrentsCount() const = 0;
    virtual void IncrementActiveProcessed() = 0;
    // The one-check token: a hash check starts only while it is true.
    virtual bool& HashingCanStart() = 0;
    virtual void RaiseTorrentCompleted(TorrentCompletedEventArgs args) = 0;
    // The connection manager's pending connects of that torrent end.
    virtual void CancelPendingConnects(TorrentManager& manager) = 0;
    virtual void Unregister(const std::shared_ptr<TorrentManager>& manager) = 0;
    virtual void Stop() = 0;
    // A started peer exchange manager for the connected peer of the torrent, at the engine's
    // interval.
    virtual std::shared_ptr<PeerExchangeManager> MakePeerExchangeManager(const std::shared_ptr<PeerId>& id,
                                                                         const std::shared_ptr<TorrentManager>& manager) = 0;

    // Web seeds: how long a slow download waits for them, and the deadlines of their requests
    // (connect and headers; without body progress).
    struct WebSeedTimes {
        std::chrono::milliseconds Delay{std::chrono::minutes(1)};
        std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds ProgressTimeout{std::chrono::seconds(10)};
    };
    virtual WebSeedTimes WebSeeds() const = 0;
    // Receives the connected peer's messages through the connection manager, as for a TCP peer.
    virtual void StartReceiving(const std::shared_ptr<PeerId>& id, const std::shared_ptr<TorrentManager>& manager) = 0;
};

class IModeTorrent : public IPeerTorrent {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The torrent manager itself, for the records and the engine calls that name it.
    virtual std::shared_ptr<TorrentManager> SharedManager() = 0;
    virtual std::weak_ptr<TorrentManager> WeakManager() = 0;
    virtual std::shared_ptr<IModeTorrent> SharedView() = 0;
    virtual std::weak_ptr<IModeTorrent> WeakView() = 0;
    // The engine the torrent is registered with, or null.
    virtual std::shared_ptr<IModeEngine> ModeEngine() const = 0;
    // The same torrent as its choke/unchoke manager sees it.
    virtual IChokingTorrent& ChokingView() = 0;

    virtual std::string ToString() const = 0;
    virtual const Zelvano::InfoHash& InfoHash() const = 0;
    virtual Common::TorrentState State() const = 0;
    virtual const TorrentSettings& Settings() const = 0;
    virtual bool HasMetadata() const = 0;
    virtual bool Complete() const = 0;
    virtual const Rivulo::Platform::IClock& Clock() const = 0;
    virtual TimePoint StartTime() const = 0;
    virtual bool PendingForUnregister() const = 0;
    virtual void SetHashChecked(bool value) = 0;

    virtual Common::BitField& Bitfield() = 0;
    virtual const Common::BitField& Bitfield() const = 0;
    virtual const std::shared_ptr<Common::BitField>& BitfieldPtr() const = 0;
    virtual void SetVerifiedRange(int32_t first, int32_t last, bool value) = 0;
    virtual void SetStoredRange(int32_t first, int32_t last, bool value) = 0;
    virtual std::vector<int32_t>& FinishedPieces() = 0;

    virtual PeerManager& Peers() = 0;
    virtual Client::PieceManager& PieceManager() = 0;
    virtual Tracker::TrackerManager& TrackerManager() = 0;
    virtual Client::InactivePeerManager& InactivePeerManager() = 0;
    virtual const std::shared_ptr<IUnchoker>& ChokeUnchoker() const = 0;
    virtual void SetChokeUnchoker(std::shared_ptr<IUnchoker> unchoker) = 0;
    virtual TimePoint LastCalledInactivePeerManager() const = 0;
    virtual void SetLastCalledInactivePeerManager(TimePoint value) = 0;
    virtual ConnectionMonitor& Monitor() = 0;
    virtual RateLimiterGroup& DownloadLimiter() = 0;
    virtual void UpdateLimiters() = 0;

    virtual std::shared_ptr<Client::Mode> Mode() const = 0;
    virtual void SetMode(std::shared_ptr<Client::Mode> mode) = 0;
    virtual void PublishState() = 0;
    virtual void StartImpl(bool resume) = 0;
    // On the loop: stores the failure and switches to the error mode (nothing when already there).
    virtual void EnterError(Client::Error error) = 0;
    // A magnet link's fetched metainfo: stored as the torrent, with new empty bit fields of its
    // piece count, the standard picker chain and its files in the save folder.
    virtual void InstallMetadata(std::shared_ptr<Common::Torrent> torrent) = 0;

    virtual int32_t AddPeersCore(const std::shared_ptr<Peer>& peer) = 0;
    virtual int32_t AddPeersCore(const std::vector<std::shared_ptr<Peer>>& peers) = 0;
    virtual void CleanupSocket(PeerId& id, const std::string& reason) = 0;

    virtual void RaiseTorrentStateChanged(Common::TorrentState oldState, Common::TorrentState newState) = 0;
    virtual void RaisePieceHashed(const PieceHashedEventArgs& args) = 0;
    virtual void RaisePieceStored(const PieceHashedEventArgs& args) = 0;
    virtual void RaisePeerConnected(const PeerConnectionEventArgs& args) = 0;
    virtual void RaisePeersFound(std::shared_ptr<const PeersAddedEventArgs> args) = 0;
};

}  // namespace Zelvano::Client
