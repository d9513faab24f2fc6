#pragma once

// The engine's object for one torrent: its metainfo (or only its info hash until a magnet link's
// metadata arrives), the bit fields of verified and stored pieces, its current mode (whose class
// is its state), its peers, trackers, limiter groups, traffic monitor and events.
//
// Threads. Everything that changes the torrent runs on the engine loop: the blocking forms move
// there and wait, the task forms return a Task completed once the loop has run the work (with its
// result or its failure), and the modes and the engine call the loop-only members from there.
// What the app reads from its own threads is safe from any thread: State, QueueOrder, HashChecked,
// HashFails, Error and Torrent are published atomically or under a lock; Progress, Complete and
// the bit field copies are computed under the manager's lock, which every writer of the bit
// fields (the torrent's and its files') takes; the monitor locks itself. The mode object itself is
// never read off the loop.
//
// Events run their handlers off the loop, one at a time and in the order they were raised, on
// the worker pool; PeerFound alone is raised on the loop (peer exchange relies on it).
//
// A manager is always held by shared pointer (made by Create): timeouts and completions keep only
// weak references to it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/Event.h"
#include "engine/core/EventArgs.h"
#include "engine/core/EventStrand.h"
#include "engine/client/FastResume.h"
#include "engine/core/PauseLimiter.h"
#include "engine/core/RateLimiterGroup.h"
#include "engine/client/TorrentErrors.h"
#include "engine/client/TorrentSettings.h"
#include "engine/core/TorrentState.h"
#include "engine/core/WaitHandle.h"
#include "engine/client/choking/IChokingTorrent.h"
#include "engine/client/pickers/IPieceTorrent.h"
#include "engine/client/pickers/PickerChains.h"
#include "engine/client/modes/IModeTorrent.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/tracker/ITrackerTorrent.h"
#include "engine/client/peers/PeerManager.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/MagnetLink.h"
#include "engine/metainfo/RawTrackerTier.h"
#include "engine/metainfo/Torrent.h"
#include "platform/core/Task.h"

namespace Zelvano::Client::Tracker {
class TrackerManager;
}

namespace Zelvano {
class IDhtEngine;
class PeersFoundEventArgs;
}  // namespace Zelvano

namespace Zelvano::Client {

class ClientEngine;
class EngineSettings;
class IDiskTorrent;
class IUnchoker;
class InactivePeerManager;
class ChokeUnchokeManager;
class Mode;
class PieceManager;
class SlidingWindowPicker;

class TorrentManager final : public std::enable_shared_from_this<TorrentManager>,
                             public IPausable,
                             public IModeTorrent,
                             public IChokingTorrent,
                             public IPieceTorrent,
                             public Tracker::ITrackerTorrent {
    struct Key {};

public:
    using SaveFolder = std::optional<std::filesystem::path>;
    using TimePoint = std::chrono::steady_clock::time_point;
    using FilePtr = std::shared_ptr<Common::TorrentFile>;

    // From metainfo. The base directory is "" for a torrent of one file, else its name.
    static std::shared_ptr<TorrentManager> Create(std::shared_ptr<Common::Torrent> torrent, SaveFolder saveFolder,
                                                  std::shared_ptr<TorrentSettings> settings);
    // Argument-null errors naming "torrent", "settings", "baseDirectory" (the save folder is not
    // checked here; a start without one fails into the error state).
    static std::shared_ptr<TorrentManager> Create(std::shared_ptr<Common::Torrent> torrent, SaveFolder saveFolder,
                                                  std::shared_ptr<TorrentSettings> settings,
                                                  std::optional<std::string> baseDirectory);
    // Metadata unknown: "infoHash", "settings", "torrentFolder", "announces".
    static std::shared_ptr<TorrentManager> Create(std::optional<Zelvano::InfoHash> infoHash, SaveFolder saveFolder,
                                                  std::shared_ptr<TorrentSettings> settings, SaveFolder torrentFolder,
                                                  std::optional<std::vector<RawTrackerTier>> announces);
    // From a magnet link: "magnetLink", "infoHash" (the link's), "saveFolder", "settings",
    // "torrentFolder". The link's trackers are the one tier.
    static std::shared_ptr<TorrentManager> Create(std::shared_ptr<MagnetLink> magnetLink, SaveFolder saveFolder,
                                                  std::shared_ptr<TorrentSettings> settings, SaveFolder torrentFolder);

    TorrentManager(Key, Zelvano::InfoHash infoHash, std::shared_ptr<Common::Torrent> torrent, SaveFolder saveFolder,
                   std::shared_ptr<TorrentSettings> settings, SaveFolder torrentFolder);
    ~TorrentManager() override;

    TorrentManager(const TorrentManager&) = delete;
    TorrentManager& operator=(const TorrentManager&) = delete;

    // Events.
    Common::Event<TorrentManager, PeerConnectionEventArgs> PeerConnected;
    Common::Event<TorrentManager, PeerConnectionEventArgs> PeerDisconnected;
    Common::Event<TorrentManager, PeerConnectionFailedEventArgs> ConnectionAttemptFailed;
    // The record's kind tells the source (DhtPeersAdded, TrackerPeersAdded, ...).
    Common::Event<TorrentManager, std::shared_ptr<const PeersAddedEventArgs>> PeersFound;
    Common::Event<TorrentManager, PieceHashedEventArgs> PieceHashed;
    Common::Event<TorrentManager, PieceHashedEventArgs> PieceStored;
    Common::Event<TorrentManager, TorrentStateChangedEventArgs> TorrentStateChanged;
    Common::Event<TorrentManager, PeerAddedEventArgs> PeerFound;

    // Safe from any thread.
    Common::TorrentState State() const noexcept override;
    const Zelvano::InfoHash& InfoHash() const noexcept override { return infohash_; }
    // IPeerTorrent: the metainfo, or null while it is unknown.
    std::shared_ptr<const Common::Torrent> Torrent() const override;
    bool HasMetadata() const override { return Torrent() != nullptr; }
    const TorrentSettings& Settings() const override { return *settings_; }
    const std::shared_ptr<TorrentSettings>& SettingsPtr() const noexcept { return settings_; }
    bool CanUseDht() const;
    bool Complete() const override;
    double Progress() const;
    bool HashChecked() const noexcept { return hashChecked_.load(); }
    void SetHashChecked(bool value) noexcept override { hashChecked_.store(value); }
    int32_t HashFails() const noexcept { return hashFails_.load(); }
    // The last failure, or none.
    std::optional<Client::Error> Error() const;
    int32_t QueueOrder() const;
    void SetQueueOrder(int32_t value);
    // Takes the order when the torrent is movable (as QueueOrder reports it); tells whether it did.
    bool NumberInQueue(int32_t order);
    int32_t Seeds() const;
    int32_t Leeches() const;
    TimePoint StartTime() const override;
    bool PendingForUnregister() const noexcept override { return pendingForUnregister_.load(); }
    void SetPendingForUnregister(bool value) noexcept { pendingForUnregister_.store(value); }
    SaveFolder GetSaveFolder() const;
    const SaveFolder& TorrentFolder() const noexcept { return torrentFolder_; }
    ConnectionMonitor& Monitor() noexcept override { return monitor_; }
    const ConnectionMonitor& Monitor() const override { return monitor_; }
    RateLimiterGroup& DownloadLimiter() noexcept override { return *downloadLimiter_; }
    RateLimiterGroup& UploadLimiter() noexcept { return *uploadLimiter_; }
    // The engine the torrent is registered with, or null.
    std::shared_ptr<ClientEngine> Engine() const;
    bool Disposed() const noexcept { return disposed_.load(); }
    void Dispose() noexcept { disposed_.store(true); }
    // Copies taken under the lock.
    Common::BitField GetBitfield() const override;
    Common::BitField GetStoredBitfield() const;
    // Each file's own bit field, in file order.
    std::vector<Common::BitField> GetFileBitfields() const;

    // The lock of the bit fields (the torrent's and its files'), of seeds, leeches and the queue
    // order. Whoever writes a bit field of this torrent holds it.
    std::mutex& Locker() const noexcept { return locker_; }

    // IPausable: paused, or files being moved (transfers wait for the move).
    bool IsPaused() const override;

    // Blocking forms run on the engine loop and wait (inline there); a failure of the work reaches
    // a caller off the loop as TorrentException "Exception in mainloop" with it inside. Task forms
    // complete with the work's result or failure.
    void Start(bool resume);
    Rivulo::Platform::Task<void> StartAsync(bool resume);
    // Posted: marks the unregistration wish, then Stop().
    void Stop(bool unregister);
    Rivulo::Platform::Task<void> StopAsync(bool unregister);
    void Stop();
    void Pause();
    Rivulo::Platform::Task<void> PauseAsync();
    // Posted; on a torrent that cannot be checked now nothing happens.
    void HashCheck(bool autoStart);
    // Waits for the move (off the loop); on the loop it starts it and returns.
    void Relocate(SaveFolder newRoot, const std::string& newName);
    // Completes once the files have moved, with the move's failure if it failed.
    Rivulo::Platform::Task<void> RelocateAsync(SaveFolder newRoot, std::string newName);
    // On the calling thread: "file"; registration check; the disk manager's move, waited for.
    void MoveFile(const FilePtr& file, const std::filesystem::path& newRoot);
    void LoadFastResume(const std::shared_ptr<FastResume>& data);
    Rivulo::Platform::Task<void> LoadFastResumeAsync(std::shared_ptr<FastResume> data);
    // On the calling thread: a record of what is in storage now.
    std::shared_ptr<FastResume> SaveFastResume() const;

    void AddPeers(const std::shared_ptr<Peer>& peer);
    void AddPeers(const std::vector<std::shared_ptr<Peer>>& peers);
    void ChangePicker(std::shared_ptr<PiecePicker> picker);
    Rivulo::Platform::Task<void> ChangePickerAsync(std::shared_ptr<PiecePicker> picker);
    std::shared_ptr<PiecePicker> CreateStandardPicker() const;
    std::shared_ptr<SlidingWindowPicker> CreateStreamingPicker(int32_t streamStart, int32_t size) const;
    std::string GetMagnetLink() const;
    std::vector<std::shared_ptr<PeerId>> GetPeers();
    Rivulo::Platform::Task<void> MoveUpAsync();
    Rivulo::Platform::Task<void> MoveDownAsync();

    // "<Metadata Mode>" without metadata.
    std::string ToString() const override;
    bool Equals(const TorrentManager& other) const noexcept { return infohash_ == other.infohash_; }
    int32_t GetHashCode() const noexcept { return infohash_.GetHashCode(); }

    // ---- On the engine loop only -------------------------------------------------------------

    // The current mode (off the loop, a copy of the pointer; do not read its state there).
    std::shared_ptr<Client::Mode> Mode() const override;
    // Stores the mode, raises TorrentStateChanged when the state differs, and runs one tick of
    // the new mode at once. Moves to the loop and waits.
    void SetMode(std::shared_ptr<Client::Mode> mode) override;
    // Re-publishes the mode's state after a mode changed it in place.
    void PublishState() override;
    // Raises TorrentStateChanged (nothing when the two are equal).
    void RaiseTorrentStateChanged(Common::TorrentState oldState, Common::TorrentState newState) override;

    Common::BitField& Bitfield() noexcept override { return *bitfield_; }
    const Common::BitField& Bitfield() const noexcept override { return *bitfield_; }
    const std::shared_ptr<Common::BitField>& BitfieldPtr() const noexcept override { return bitfield_; }
    Common::BitField& StoredBitfield() noexcept { return storedBitfield_; }
    PeerManager& Peers() override { return peers_; }
    Client::PieceManager& PieceManager() noexcept override { return *pieceManager_; }
    Tracker::TrackerManager& TrackerManager() noexcept override { return *trackerManager_; }
    Client::InactivePeerManager& InactivePeerManager() noexcept override { return *inactivePeerManager_; }
    const std::shared_ptr<IUnchoker>& ChokeUnchoker() const noexcept override { return chokeUnchoker_; }
    void SetChokeUnchoker(std::shared_ptr<IUnchoker> unchoker) override { chokeUnchoker_ = std::move(unchoker); }
    std::vector<int32_t>& FinishedPieces() noexcept override { return finishedPieces_; }
    // When the mode tick last ran the inactive-peer check.
    TimePoint LastCalledInactivePeerManager() const noexcept override { return lastCalledInactivePeerManager_; }
    void SetLastCalledInactivePeerManager(TimePoint value) noexcept override { lastCalledInactivePeerManager_ = value; }
    void SetStartTime(TimePoint value);
    void SetTorrent(std::shared_ptr<Common::Torrent> torrent);
    void SetSaveFolder(SaveFolder folder);
    bool IsInEndGame() const noexcept;
    void SetIsInEndGame(bool value) noexcept { isInEndGame_.store(value); }
    int32_t UploadingTo() const override { return uploadingTo_; }
    void SetUploadingTo(int32_t value) override { uploadingTo_ = value; }
    // IChokingTorrent.
    bool IsSeeding() const override { return State() == Common::TorrentState::Seeding; }
    void AddPieceRequests(PeerId& id) override;
    void CleanupSocket(PeerId& id, const std::string& reason) override;
    // Any thread (off the loop it asks the loop).
    int32_t OpenConnections() const;

    // The torrent's lifecycle, on the loop.
    void StartImpl(bool resume) override;
    void PauseImpl();
    void HashCheckImpl(bool autoStart);
    // Stores the error and switches to the error mode (nothing when already there). From any
    // thread: the work is queued onto the loop. A full disk's and a too-long path's failures are
    // stored as the disk manager hands them over.
    void SetError(Client::Reason reason, std::exception_ptr failure);

    // Registration, by the engine.
    void SetEngine(const std::shared_ptr<ClientEngine>& engine);

    void UpdateLimiters() override;
    void UpdateStats();
    void HashedPiece(const PieceHashedEventArgs& args);
    void RaisePieceHashed(const PieceHashedEventArgs& args) override;
    void RaisePieceStored(const PieceHashedEventArgs& args) override;
    void RaisePeerConnected(const PeerConnectionEventArgs& args) override;
    void RaisePeerDisconnected(const PeerConnectionEventArgs& args);
    void RaisePeersFound(std::shared_ptr<const PeersAddedEventArgs> args) override;
    void RaisePeerFound(const PeerAddedEventArgs& args);
    void RaiseConnectionAttemptFailed(const PeerConnectionFailedEventArgs& args);
    void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction);
    int32_t AddPeersCore(const std::shared_ptr<Peer>& peer) override;
    int32_t AddPeersCore(const std::vector<std::shared_ptr<Peer>>& peers) override;

    // Sets (or clears) the bits [first, last] of the torrent's verified or stored bit field and
    // the matching bits of the files that cover them, under the lock, in one pass.
    void SetVerifiedRange(int32_t first, int32_t last, bool value) override;
    void SetStoredRange(int32_t first, int32_t last, bool value) override;

    // The torrent as the disk manager sees it (it holds the view weakly; the manager keeps it).
    const std::shared_ptr<IDiskTorrent>& DiskTorrent() const noexcept { return diskTorrent_; }
    // The disk manager lost these pieces' data: they leave the bit fields and are fetched again.
    void PiecesLost(const std::vector<int32_t>& pieces);
    // On the loop: stores the error and switches to the error mode unless already there.
    void EnterError(Client::Error error) override;
    void InstallMetadata(std::shared_ptr<Common::Torrent> torrent) override;

    // The torrent's events, in order, off the loop.
    EventStrand& Events() noexcept { return events_; }

    // IPeerTorrent.
    const Client::EngineSettings& EngineSettings() const override;
    std::optional<Zelvano::InfoHash> TorrentInfoHash() const override { return infohash_; }
    void HandleMessage(PeerId& id, Messages::PeerMessage& message) override;
    void ProcessQueue(PeerId& id) override;
    void QueueWait(const std::function<void()>& work) override;

    // IModeTorrent.
    std::shared_ptr<TorrentManager> SharedManager() override { return shared_from_this(); }
    std::weak_ptr<TorrentManager> WeakManager() override { return weak_from_this(); }
    std::shared_ptr<IModeTorrent> SharedView() override { return shared_from_this(); }
    std::weak_ptr<IModeTorrent> WeakView() override { return weak_from_this(); }
    std::shared_ptr<IModeEngine> ModeEngine() const override;
    IChokingTorrent& ChokingView() override { return *this; }

    // ITrackerTorrent.
    bool IsNetworkAvailable() const override;
    std::string LocalPeerId() const override;
    void AddTrackerPeers(const std::vector<std::shared_ptr<Peer>>& peers,
                         const std::shared_ptr<Tracker::Tracker>& tracker) override;

    // IPieceTorrent.
    int32_t PieceLength() const override;
    int64_t Size() const override;
    bool IsValidHash(std::span<const uint8_t> hash, int32_t pieceIndex) const override;
    bool IsRegistered() const override { return Engine() != nullptr; }
    const ConnectedPeerList& ConnectedPeers() const override { return peers_.ConnectedPeers; }
    bool IsWebSeed(const PeerId& id) const override;
    const Rivulo::Platform::IClock& Clock() const override;
    std::shared_ptr<IPieceTorrent> Shared() override { return shared_from_this(); }
    std::mutex* BitFieldLock() const override { return &locker_; }
    void QueueWrite(int64_t offset, std::span<const uint8_t> data, std::function<void(WriteResult)> done) override;
    void QueueWrites(std::vector<BlockWrite> writes, std::function<void(std::vector<WriteResult>)> done) override;
    void Defer(std::function<void()> work) override;
    void BeginGetHash(int32_t pieceIndex, HashCallback done) override;
    void QueueTimeout(Duration delay, std::function<void()> work) override;
    void HashedPiece(int32_t pieceIndex, bool passed) override;
    void AddFinishedPiece(int32_t pieceIndex) override { finishedPieces_.push_back(pieceIndex); }
    void CloseConnection(PeerId& id, const std::string& reason) override;

private:
    void Initialise(const std::vector<RawTrackerTier>& announces);
    PickerChains::Layout PickerLayout() const;
    void CreateRateLimiters();
    void StopImpl();
    void VerifyHashState();
    void StartDht();
    void DhtPeersFound(const PeersFoundEventArgs& e);
    void AnnounceStartedAfterStopped(std::shared_ptr<Common::WaitHandle> stopped);
    void RelocateImpl(SaveFolder newRoot, const std::string& newName, std::function<void(std::exception_ptr)> done);
    void MoveFiles(SaveFolder newRoot, bool overWriteExisting, std::function<void(std::exception_ptr)> done);
    void LoadFastResumeImpl(const FastResume& data);
    void CheckRegistered() const;
    void CheckMetadata() const;
    static bool IsIdleState(Common::TorrentState state);
    void SetFileBits(int32_t first, int32_t last, bool value, bool stored);
    // On the loop: peers to dial are there, or may be dialled now; the engine dials them at once.
    void DialSoon();
    std::shared_ptr<Client::Mode> CurrentModeOnLoop() const noexcept { return mode_; }

    std::shared_ptr<Common::Torrent> TorrentOnLoop() const noexcept { return torrent_; }

    // Identity.
    const Zelvano::InfoHash infohash_;
    const std::shared_ptr<TorrentSettings> settings_;
    const SaveFolder torrentFolder_;

    mutable std::mutex locker_;
    std::shared_ptr<Common::BitField> bitfield_;  // written under locker_
    Common::BitField storedBitfield_{1};  // written under locker_
    int32_t seeds_ = 0;                   // under locker_
    int32_t leeches_ = 0;                 // under locker_
    int32_t queueOrder_ = -1;             // under locker_
    std::optional<Client::Error> error_;  // under locker_
    SaveFolder saveFolder_;               // under locker_
    TimePoint startTime_{};               // under locker_

    mutable std::mutex torrentLock_;
    std::shared_ptr<Common::Torrent> torrent_;  // written on the loop under torrentLock_

    mutable std::mutex modeLock_;
    std::shared_ptr<Client::Mode> mode_;  // written on the loop under modeLock_
    std::atomic<Common::TorrentState> state_{Common::TorrentState::Stopped};
    std::atomic<bool> movable_{true};

    mutable std::mutex engineLock_;
    std::weak_ptr<ClientEngine> engine_;
    std::shared_ptr<Client::EngineSettings> engineSettings_;  // kept after unregistration

    std::atomic<bool> disposed_{false};
    std::atomic<bool> hashChecked_{false};
    std::atomic<int32_t> hashFails_{0};
    std::atomic<bool> pendingForUnregister_{false};
    std::atomic<bool> moving_{false};

    std::vector<int32_t> finishedPieces_;
    std::atomic<bool> isInEndGame_{false};
    ConnectionMonitor monitor_{12};
    PeerManager peers_;
    std::unique_ptr<Client::PieceManager> pieceManager_;
    std::unique_ptr<Tracker::TrackerManager> trackerManager_;
    std::unique_ptr<Client::InactivePeerManager> inactivePeerManager_;
    std::shared_ptr<IUnchoker> chokeUnchoker_;
    int32_t uploadingTo_ = 0;
    TimePoint lastCalledInactivePeerManager_{};
    std::string newTorrentName_;
    bool dhtInitialised_ = false;
    // Raised by every stop: timeouts of an earlier start end.
    uint64_t startGeneration_ = 0;
    // A stop from Error wrote out the cache: what it could not write is reported lost and checked
    // again at the next start, and the torrent stays Stopped. Cleared when it leaves Stopped.
    bool stoppedFromError_ = false;
    std::shared_ptr<IDhtEngine> dhtSubscribed_;  // the DHT engine DhtPeersFound is subscribed to
    uint64_t dhtToken_ = 0;

    std::shared_ptr<RateLimiterGroup> downloadLimiter_;
    std::shared_ptr<RateLimiterGroup> uploadLimiter_;

    std::shared_ptr<IDiskTorrent> diskTorrent_;
    EventStrand events_;
};

}  // namespace Zelvano::Client
