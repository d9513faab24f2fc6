#pragma once

// One torrent of the app's list. It owns the engine torrent (TorrentManager) and adds what the
// engine does not keep: the date it was added, transfer totals over restarts, the time spent
// downloading, the file priorities, the queue order, whether it was running, the display name, the
// save folder's access token, the name of the app's copy of the .torrent file and, for a magnet
// link without metadata yet, the link itself. Twelve fields go to the list file (TorrentDataContract).
//
// Threads: no thread of its own. The object lock guards the six locked properties and the peer
// list; the awaitable lock makes the long operations of one entry exclusive (start, pause,
// relocation, reload, removal, reading the .torrent copy); it is not re-entrant. StopAsync and
// ResumeAsync do not take it. The derived values (Order, the totals, ElapsedTime) update their
// stored fields under a small lock of their own. Peer events run on the engine's event strand, in
// order, and raise PeerConnected/PeerDisconnected there, outside the object lock.
//
// An entry read from the list file has no engine torrent until ReloadAsync has succeeded; such an
// entry never enters TorrentsManager's list.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Model/Common/DataContract.h"
#include "app/Model/Events.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "lib/utils/Event.h"
#include "platform/core/AsyncLock.h"
#include "platform/core/Task.h"

namespace Zelvano::Client {
class ClientEngine;
class SlidingWindowPicker;
class PiecePicker;
class TorrentSettings;
}  // namespace Zelvano::Client

namespace Rivulo::Model {

class PeerData;
struct TorrentDataContract;

class TorrentData {
public:
    using ManagerPtr = std::shared_ptr<Zelvano::Client::TorrentManager>;
    using Folder = std::optional<std::filesystem::path>;
    using Ticks = Rivulo::Common::Ticks;
    using Priority = Zelvano::Common::Priority;
    using State = Zelvano::Common::TorrentState;

    // What the whole-folder deletion of RemoveTorrentAsync must respect.
    struct RemovalContext {
        // The user's download folder: never trashed whole, nor its parent.
        Folder DownloadFolder;
        // Save folders of the other entries of the list: a folder holding one is not trashed whole.
        std::vector<std::filesystem::path> OtherFolders;
    };

    // A new torrent from a .torrent file (TorrentsManager).
    TorrentData(ManagerPtr manager, std::string name, bool newFolderCreated, bool startAutomatically,
                std::string torrentFileName);
    // A new torrent from a magnet link: no copy yet, `Uri` = the link.
    TorrentData(ManagerPtr manager, std::string name, std::string magnetLink, bool startAutomatically);
    // An empty entry as the list file's reader makes it (the deserialising hook has run).
    static std::shared_ptr<TorrentData> CreateForReading();
    ~TorrentData();

    TorrentData(const TorrentData&) = delete;
    TorrentData& operator=(const TorrentData&) = delete;

    // ---- Forwarded to the engine torrent -------------------------------------------------------
    // Null only for an entry read from the list file and not reloaded.
    const ManagerPtr& Manager() const noexcept { return manager_; }
    State GetState() const;
    std::optional<Zelvano::InfoHash> InfoHash() const;
    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const;
    bool HasMetadata() const;
    double Progress() const;
    bool HashChecked() const;
    int32_t Seeds() const;
    int32_t Leeches() const;
    bool Complete() const;
    Folder SaveFolder() const;
    Zelvano::Common::BitField BitField() const;

    // ---- Stored values --------------------------------------------------------------------------
    std::string Name();
    std::string FixName();
    void SetName(const std::string& name);
    std::optional<std::string> Uri() const;
    void SetUri(std::optional<std::string> uri);
    std::optional<std::string> TorrentFileName() const;
    // The name; when empty, the file-name part of the metadata's own path (no change without one).
    void SetTorrentFileName(const std::optional<std::string>& name);
    bool NewFolderCreated() const;
    void SetNewFolderCreated(bool value);
    bool IsActiveState() const;
    void SetIsActiveState(bool value);
    std::optional<std::string> TargetFolderKey() const;
    void SetTargetFolderKey(std::optional<std::string> key);
    std::optional<std::vector<Priority>> FilesPriority() const;
    void SetFilesPriority(std::optional<std::vector<Priority>> priorities);
    std::optional<Rivulo::Common::DateTimeOffset> Date() const;
    void SetDate(std::optional<Rivulo::Common::DateTimeOffset> date);
    bool StartAutomaticaly() const noexcept { return startAutomaticaly_.load(); }
    void SetStartAutomaticaly(bool value) noexcept { startAutomaticaly_.store(value); }
    bool IsPendingToRemove() const noexcept { return isPendingToRemove_.load(); }
    void SetIsPendingToRemove(bool value) noexcept { isPendingToRemove_.store(value); }

    // ---- Derived values (each refreshes its stored field) -------------------------------------
    int32_t Order();
    bool Movable();
    int64_t DataBytesDownloaded();
    int64_t DataBytesUploaded();
    Ticks ElapsedTime();
    int64_t SizeSelectedToDownload() const;

    bool IsDownloading() const;
    bool IsTorrentInActiveState() const;
    bool IsSeeding() const;
    bool IsActive() const;
    bool CanStart() const;
    bool CanPause() const;
    bool CanStop() const;
    bool IsEqual(const TorrentData* other) const;
    std::string GetMagnetLink() const;

    // Before every save: the active flag, the priorities, the copy name, the magnet link, and the
    // order, totals and elapsed time, so that a save never stores stale values.
    void UpdateStatus();
    // True when data started or stopped moving since the last call.
    bool UpdateActivity();

    // ---- State operations ------------------------------------------------------------------------
    // The forms without "Async" drop every failure.
    Rivulo::Platform::Task<void> StartAsync(bool resume);
    void Start(bool resume);
    // Completes once the torrent is Stopped or in Error; with `removing` a stopped torrent is also
    // unregistered from its engine.
    Rivulo::Platform::Task<void> StopAsync(bool removing);
    void Stop(bool removing);
    Rivulo::Platform::Task<void> PauseAsync();
    void Pause();
    // Starts (resuming) when the torrent was active at the last refresh.
    Rivulo::Platform::Task<void> ResumeAsync();
    void Resume();
    // Marks a torrent that was active for the resume to come: until that resume has started it, a
    // refresh (a save of the list) keeps it active instead of storing it as stopped. True when
    // marked. The list marks every entry first, then resumes them, so that a save on one entry's
    // state change cannot stop the others.
    bool PrepareResume();
    Rivulo::Platform::Task<void> ChangePickerAsync(std::shared_ptr<Zelvano::Client::PiecePicker> picker);
    void ChangePicker(std::shared_ptr<Zelvano::Client::PiecePicker> picker);
    std::shared_ptr<Zelvano::Client::PiecePicker> CreateStandardPicker() const;
    std::shared_ptr<Zelvano::Client::SlidingWindowPicker> CreateStreamingPicker(int32_t firstPiece, int32_t size) const;
    // Moves the data to `folder` (a new name renames the torrent); the token then names the new
    // folder, and an old app-made folder goes to the trash unless the new one is it or inside it.
    Rivulo::Platform::Task<void> RelocateAsync(std::filesystem::path folder, bool newFolderCreated,
                                               std::optional<std::string> name);
    Rivulo::Platform::Task<void> MoveUpAsync();
    Rivulo::Platform::Task<void> MoveDownAsync();
    Rivulo::Platform::Task<void> RegisterAsync(std::shared_ptr<Zelvano::Client::ClientEngine> engine);

    // Reads up to `count` bytes of `file` from `offset` through the engine's disk manager into
    // `buffer`, which comes back holding exactly the bytes read. An offset past the file's end is
    // an argument-out-of-range failure; at the end the buffer comes back empty. It does not check
    // that the range has been downloaded.
    Rivulo::Platform::Task<std::vector<uint8_t>> ReadAsync(std::shared_ptr<Zelvano::Common::TorrentFile> file,
                                                           int64_t offset, std::vector<uint8_t> buffer,
                                                           uint32_t count);

    // ---- Connected peers ---------------------------------------------------------------------------
    Orvel::Utils::Event<TorrentData, Events::PeerDataEventArgs> PeerConnected;
    Orvel::Utils::Event<TorrentData, Events::PeerDataEventArgs> PeerDisconnected;
    // Runs the action for each peer, in order, under the object lock.
    void ForEachConnectedPeer(const std::function<void(const std::shared_ptr<PeerData>&)>& action);
    // Hands the engine a tcp peer with an empty id for "host:port"; a bad address fails here.
    void AddPeer(const std::string& address);
    // Copies every peer's request counters on the engine loop.
    Rivulo::Platform::Task<void> RefreshPeerCountsAsync();

    // ---- Folders, reload and removal --------------------------------------------------------------
    // The folder stored under TargetFolderKey while it exists; never fails.
    Rivulo::Platform::Task<Folder> GetTargetFolderAsync() const;
    Rivulo::Platform::Task<std::filesystem::path> GetTorrentFileAsync();
    // The copy of that name in the local folder; FileNotFoundError when it is missing.
    static Rivulo::Platform::Task<std::filesystem::path> GetTorrentFileAsync(std::string fileName);
    // Rebuilds the engine torrent from the stored link or copy, restores the priorities and a
    // trusted resume record, and registers it. A missing save folder does not fail: the torrent
    // loads without one (StartAsync looks for it again).
    Rivulo::Platform::Task<void> ReloadAsync(std::shared_ptr<Zelvano::Client::ClientEngine> engine,
                                             std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> fastResumeData,
                                             std::shared_ptr<Zelvano::Client::TorrentSettings> settings,
                                             std::filesystem::path downloadFolder);
    // ReloadAsync in two halves, for a list that registers its entries in batches: the engine
    // torrent rebuilt but not registered, and the entry's awaitable lock held until FinishReload.
    // A trusted resume record is left in `record`, not yet loaded: LoadRecordsAsync loads the
    // records of a whole batch in one loop task.
    struct PreparedReload {
        Rivulo::Platform::AsyncLock::AsyncLockResult lock;
        ManagerPtr manager;
        std::shared_ptr<Zelvano::Client::FastResume> record;
    };
    Rivulo::Platform::Task<PreparedReload> PrepareReloadAsync(
        std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> fastResumeData,
        std::shared_ptr<Zelvano::Client::TorrentSettings> settings, std::filesystem::path downloadFolder);
    // Takes the manager when its registration succeeded (`failure` null); otherwise leaves the
    // entry without one and rethrows the failure.
    void FinishReload(PreparedReload prepared, std::exception_ptr failure);
    // Loads the records left in `prepared` (null entries skipped) in one loop task and clears them;
    // a record the engine refuses leaves its torrent to a hash check. Call before registration.
    static Rivulo::Platform::Task<void> LoadRecordsAsync(std::vector<PreparedReload*> prepared);
    // Trashes the .torrent copy and, with `removeData`, the data (see RemovalContext).
    Rivulo::Platform::Task<void> RemoveTorrentAsync(bool removeData, RemovalContext context = {});
    // Stops the torrent, trashes its files one by one and makes the engine forget every piece.
    Rivulo::Platform::Task<void> RemoveFilesAsync();

    // A resume record can be trusted: every file holding one of its set pieces exists and reaches
    // that piece's end (or its own end).
    static bool RecordMatchesFiles(const Zelvano::Common::Torrent& torrent, const std::filesystem::path& saveFolder,
                                   const Zelvano::Common::BitField& pieces);

private:
    friend struct TorrentDataContract;
    struct ReadingTag {};
    struct HandlerGuard;

    explicit TorrentData(ReadingTag);
    void SubscribePeers(const ManagerPtr& manager);
    void UnsubscribePeers();
    void OnPeerConnected(const std::shared_ptr<Zelvano::Client::PeerId>& id);
    void OnPeerDisconnected(const std::shared_ptr<Zelvano::Client::PeerId>& id);
    void RemoveDataFiles(const std::filesystem::path& folder);
    Rivulo::Platform::Task<void> RemoveDataAsync(bool deleteFolder, const RemovalContext& context);
    std::string MD5Of(const Folder& folder) const;
    const ManagerPtr& RequireManager() const;

    mutable std::mutex lock_;                  // the object lock
    Rivulo::Platform::AsyncLock asyncLock_;    // the awaitable lock
    ManagerPtr manager_;

    // Stored fields (list-file names in comments).
    std::optional<std::string> name_;                    // _name, locked
    std::optional<std::string> uri_;                     // _uri, locked
    std::optional<std::string> torrentFileName_;         // _torrentFileName, locked
    bool newFolderCreated_ = false;                      // _newFolderCreated, locked
    bool isActive_ = false;                              // _isActive, locked
    bool resumePending_ = false;                         // PrepareResume until the resume started, locked
    std::optional<std::string> targetFolderKey_;         // _targetFolderKey, locked
    std::optional<std::vector<Priority>> filesPriority_; // _filesPriority, locked
    std::optional<Rivulo::Common::DateTimeOffset> date_; // Date, locked

    mutable std::mutex valuesLock_;  // the derived values' fields
    int32_t order_ = -1;                      // _order
    int64_t dataBytesDownloaded_ = 0;         // _dataBytesDownloaded
    int64_t dataBytesUploaded_ = 0;           // _dataBytesUploaded
    int64_t initialDataBytesDownloaded_ = 0;
    int64_t initialDataBytesUploaded_ = 0;
    Ticks elapsedTime_{0};                    // _elapsedTime
    std::chrono::steady_clock::time_point lastElapsedTimeUpdate_;

    std::atomic<bool> startAutomaticaly_{false};
    std::atomic<bool> isPendingToRemove_{false};
    std::atomic<bool> hasNetworkActivity_{false};

    std::vector<std::shared_ptr<PeerData>> peers_;  // under lock_
    std::shared_ptr<HandlerGuard> guard_;
    ManagerPtr subscribed_;  // the manager the peer handlers are on
    uint64_t connectedToken_ = 0;
    uint64_t disconnectedToken_ = 0;
};

}  // namespace Rivulo::Model
