#pragma once

// The app's owner of the engine: it creates and configures the engine from the options, keeps the
// torrent list, the resume records ("fastresume.data") and the DHT's nodes ("dhtnodes.data"), runs
// the savers and handles hiding, suspension and resumption.
//
// Locks: the state mutex (start bookkeeping, IsTorrentsLoaded) may be taken while the list mutex is
// held, never the reverse; a file lock may be held while the resume mutex is taken, never the
// reverse. No mutex is held across a file write.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Model/Events.h"
#include "app/Model/HelperCommands.h"
#include "app/Model/ITorrentAdditionController.h"
#include "app/Model/NatManager.h"
#include "app/Model/PeriodicSaver.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentData.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/Listener.h"
#include "engine/dht/IDhtEngine.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/EncryptionTypes.h"
#include "lib/utils/Event.h"
#include "platform/core/AsyncLock.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Zelvano::Client {
class TorrentSettings;
namespace PieceWriters {
class MemoryWriter;
}
}  // namespace Zelvano::Client

namespace Rivulo::Model {

// The application's lifecycle events that the model follows.
struct ResumingEventArgs {};
class AppLifecycle {
public:
    Orvel::Utils::Event<AppLifecycle, ResumingEventArgs> Resuming;
};

enum class SaveKind { Torrents, FastResume, DhtNodes };

class TorrentsManager {
public:
    // The DHT engine and its UDP listener.
    struct DhtFactory {
        std::function<std::shared_ptr<Zelvano::Client::Listener>(Zelvano::Client::EndPoint)> MakeListener;
        std::function<std::shared_ptr<Zelvano::IDhtEngine>(std::shared_ptr<Zelvano::Client::Listener>)> MakeEngine;
    };

    struct Options {
        // The TCP listener's host; "0.0.0.0" in the app, 127.0.0.1 in tests.
        std::string ListenHost = "0.0.0.0";
        Zelvano::Client::ClientEngine::Options Engine;
        // Empty members: a DhtEngine (routers: DhtRouters()) on a DhtListener.
        DhtFactory Dht;
        // The savers' clock; the system clock when null.
        Rivulo::Platform::IClock* Clock = nullptr;
        AppLifecycle* Lifecycle = nullptr;
        // Called after each save has finished (written or dropped), on the saving thread.
        std::function<void(SaveKind)> Saved;
        // Where ShutdownDevice sends "--shutdown"; null: LaunchingHelperCommands().
        std::shared_ptr<IHelperCommands> Helper;
        // How many entries of the list the engine registers in one task at load; 1 reloads the
        // entries one after another, each registered alone.
        size_t LoadBatch = 256;
    };

    static constexpr const char* FastResumeFileName = "fastresume.data";
    static constexpr const char* DhtNodesFileName = "dhtnodes.data";
    static constexpr const char* TorrentsFileName = "torrents.data";
    // The list this run read, kept before its first save; and a list that did not read.
    static constexpr const char* TorrentsBackupFileName = "torrents.data.bak";
    static constexpr const char* TorrentsCorruptFileName = "torrents.data.corrupt";
    static constexpr auto TorrentsSaverPeriod = std::chrono::seconds(60);
    static constexpr auto FastResumeSaverPeriod = std::chrono::seconds(20);
    static constexpr auto DhtNodesSaverPeriod = std::chrono::minutes(5);

    // Where a fresh install's DHT bootstraps, host and port as texts (resolved only when used).
    static constexpr std::array<const char*, 4> DefaultDhtRouters{
        "dht.libtorrent.org:25401", "dht.transmissionbt.com:6881", "router.bt.ouinet.work:6881", "dht.aelitis.com:6881"};
    // A run-time override of the routers for tests and UI runs: "host:port" joined by commas, empty
    // for none.
    static constexpr const char* DhtRoutersVariable = "RIVULO_DHT_ROUTERS";
    // The override when the variable is set, else DefaultDhtRouters.
    static std::vector<std::string> DhtRouters();

    static DhtFactory DefaultDhtFactory();

    explicit TorrentsManager(SettingsManager& settings);
    TorrentsManager(SettingsManager& settings, Options options);
    ~TorrentsManager();

    TorrentsManager(const TorrentsManager&) = delete;
    TorrentsManager& operator=(const TorrentsManager&) = delete;

    std::shared_ptr<Zelvano::Client::ClientEngine> TorrentEngine() const;
    bool IsTorrentsLoaded() const;
    std::shared_ptr<NatManager> GetNatManager() const;
    // The port mapper, made (on the stored port, not started) when there is none yet.
    std::shared_ptr<NatManager> EnsureNatManager();
    std::weak_ptr<Zelvano::Client::PieceWriters::MemoryWriter> WriteCache() const;
    const std::shared_ptr<Zelvano::Client::Listener>& DhtListener() const noexcept { return dhtListener_; }
    std::shared_ptr<Zelvano::IDhtEngine> DhtEngine() const;
    // Appends an entry to the list, the last step of adding or reloading a torrent.
    void AppendTorrentData(std::shared_ptr<TorrentData> data);

    // ---- Events (raised on the thread of the engine event that causes them) --------------------
    Orvel::Utils::Event<TorrentsManager, Zelvano::Client::StatsUpdateEventArgs> EngineUpdated;
    Orvel::Utils::Event<TorrentsManager, Events::TorrentDataEventArgs> TorrentStateChanged;
    // Whether any entry is downloading, at the first step of every torrent state change.
    Orvel::Utils::Event<TorrentsManager, bool> TorrentsStateChanged;
    Orvel::Utils::Event<TorrentsManager, Events::TorrentDataEventArgs> TorrentRegistered;
    Orvel::Utils::Event<TorrentsManager, Events::TorrentDataEventArgs> TorrentUnregistered;
    // Sender: the torrent that entered the Error state.
    Orvel::Utils::Event<Zelvano::Client::TorrentManager, Events::EventArgs> TorrentFailed;
    Orvel::Utils::Event<TorrentsManager, Events::EventArgs> TorrentsLoaded;
    // Sender: the engine.
    Orvel::Utils::Event<Zelvano::Client::ClientEngine, Events::DownloadCompletedEventArgs> DownloadCompleted;

    void RaiseTorrentStateChanged(const std::shared_ptr<TorrentData>& data);
    void RaiseTorrentRegistered(const Zelvano::InfoHash& infoHash);
    void RaiseTorrentUnregistered(const Zelvano::InfoHash& infoHash);

    // ---- Queries (under the list lock unless noted) ---------------------------------------------
    int32_t TorrentsCount() const;
    bool IsActive() const;
    bool IsDownloading() const;
    std::shared_ptr<TorrentData> GetTorrentDataFromInfoHash(const Zelvano::InfoHash& infoHash) const;
    bool IsTorrentExist(const Zelvano::InfoHash& infoHash) const;
    std::vector<std::shared_ptr<TorrentData>> FilterTorrents(const std::function<bool(const TorrentData&)>& predicate) const;
    // Runs the action on every entry, in order, holding the list lock; a null action is an
    // argument error.
    void ForEachTorrents(const std::function<void(const std::shared_ptr<TorrentData>&)>& action) const;
    std::vector<std::shared_ptr<TorrentData>> GetAllTorrents() const;
    // Entries read from the list file whose reload failed: out of the list, written back by every
    // save so that the next run tries again.
    std::vector<std::shared_ptr<TorrentData>> KeptAsideTorrents() const;
    // Totals, without the list lock; zero values while there is no engine (or no DHT).
    int64_t TotalDownloadSpeed() const;
    int64_t TotalUploadSpeed() const;
    int64_t TotalDownloaded() const;
    int64_t TotalUploaded() const;
    // The disk manager's load, 0 to 100.
    int32_t DiskOverload() const;
    int32_t DHTNodesCount() const;
    Zelvano::DhtState DHTStatus() const;

    // ---- Entries ------------------------------------------------------------------------------
    // A new entry for a loaded torrent in `folder` (its own subfolder for several files), with the
    // stored resume record loaded when the engine takes it.
    Rivulo::Platform::Task<std::shared_ptr<TorrentData>> CreateTorrentDataAsync(
        std::shared_ptr<Zelvano::Common::Torrent> torrent, std::optional<std::string> name, std::filesystem::path folder,
        bool startAutomatically, std::string torrentFileName);
    // Subscribes the resume updater and the state handler to the entry's manager; Unsubscribe
    // removes them again (before a removal).
    void SubscribeToTorrent(const std::shared_ptr<TorrentData>& data);
    void UnsubscribeFromTorrent(const TorrentData& data);
    // What RemoveTorrentAsync of `data` must not trash whole: the download folder and the other
    // entries' folders.
    Rivulo::Platform::Task<TorrentData::RemovalContext> RemovalContextForAsync(const TorrentData& data);

    Rivulo::Platform::Task<void> EnsureEngineStartedAsync();

    // ---- Adding, relocating, removing ---------------------------------------------------------
    // Each add runs on a pool thread and returns the new entry, registered but not started
    // (FinishTorrentAddition starts it). A torrent already in the list goes to the controller,
    // which must outlive the task. A failed add leaves no entry, token or copy behind.
    Rivulo::Platform::Task<std::shared_ptr<TorrentData>> AddAsync(ITorrentAdditionController& controller,
                                                                  std::string magnet);
    Rivulo::Platform::Task<std::shared_ptr<TorrentData>> AddAsync(ITorrentAdditionController& controller,
                                                                  std::shared_ptr<Zelvano::Common::Torrent> torrent,
                                                                  std::filesystem::path file);
    Rivulo::Platform::Task<std::shared_ptr<TorrentData>> AddAsync(ITorrentAdditionController& controller,
                                                                  std::shared_ptr<Zelvano::Common::Torrent> torrent,
                                                                  std::filesystem::path file,
                                                                  std::optional<std::string> name,
                                                                  std::filesystem::path folder, bool startAutomatically);
    void FinishTorrentAddition(const std::shared_ptr<TorrentData>& data);
    static void StartTorrentIfNeeded(TorrentData& data);
    Rivulo::Platform::Task<void> RelocateAsync(std::filesystem::path folder, std::shared_ptr<TorrentData> data,
                                               std::optional<std::string> name);
    Rivulo::Platform::Task<void> RemoveAsync(std::vector<std::shared_ptr<TorrentData>> torrents, bool removeFiles);
    Rivulo::Platform::Task<void> RemoveFilesAsync(std::vector<std::shared_ptr<TorrentData>> torrents);
    Rivulo::Platform::Task<void> RemoveAllDownloadedFilesAsync();
    // Stores key -> folder in the future-access list; when the list is full, the tokens of folders
    // that no longer exist go first.
    static Rivulo::Platform::Task<void> SaveTargetFolderAsync(std::string key, std::filesystem::path folder);
    // Drops the token unless an entry of the list still uses it.
    void ClearTargetFolder(const std::optional<std::string>& key);
    // Asks the helper to shut the device down; neither waited for nor checked.
    void ShutdownDevice();
    // The copy's name for the torrent in the local folder: GenerateFilesystemName + ".torrent",
    // or "name (2).torrent" and so on when taken.
    static std::string UniqueTorrentFileName(const Zelvano::Common::Torrent& torrent);

    // Port and per-torrent settings from the options.
    std::shared_ptr<Zelvano::Client::TorrentSettings> GetDefaultTorrentSettings() const;
    static Zelvano::EncryptionTypes GetAllowedEncryption(bool enable);
    // A speed option (KB/s) in bytes per second: 64-bit arithmetic, capped at 2^31 - 1.
    static int32_t SpeedToBytes(int32_t kilobytes);

    void SetMaxDownloadSpeed(int32_t bytesPerSecond);
    void SetMaxUploadSpeed(int32_t bytesPerSecond);
    void SetUploadSlotsNumber(int32_t slots);
    void SetMaxConectedPeers(int32_t peers);
    void EnablePEX(bool enable);
    void SetMaxConnections(int32_t connections);
    void SetMaxActiveTorrents(int32_t torrents);
    void EnableCheckHashAfterCompletion(bool enable);
    void EnableDontUseWwan(bool enable);
    void EnableOutgoingEncryption(bool enable);
    void SetListenPort(int32_t port);
    void SetDiskWriteCacheSize(int32_t megabytes);

    void StartDht();
    void StopDht();
    Rivulo::Platform::Task<void> StopAndSaveDhtAsync();
    void StopDhtEngine();

    // Resume records.
    std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> FastResumeSnapshot() const;
    void UpdateFastResume(const Zelvano::Client::TorrentManager& manager);
    void ClearFastResumeForTorrent(const TorrentData& data);
    // Loads the stored record into the manager. A record the engine refuses is removed and the
    // torrent is hashed instead; true when a record was accepted.
    bool TryLoadFastResume(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager);
    // Subscribes the resume updater to a manager of the list (tests; entries use SubscribeToTorrent).
    void WatchTorrent(const std::shared_ptr<Zelvano::Client::TorrentManager>& manager);

    Rivulo::Platform::Task<void> SaveFastResumeAsync();
    Rivulo::Platform::Task<void> SaveDhtNodesAsync();
    Rivulo::Platform::Task<void> SaveTorrentsAsync();
    Rivulo::Platform::Task<void> LoadTorrentsAsync();

    void StartTorrentsDataSaver();
    void StartFastResumeDataSaver();
    void StopTorrentsDataSaver();
    void StopFastResumeSaver();

    void PrepareForSuspending();
    // The save the last PrepareForSuspending started, if any.
    std::optional<Rivulo::Platform::Task<void>> SuspendSaveTask() const;
    // Whether an operation of the list is under way (the destructor waits for them all; one that
    // resumes on the UI thread needs that thread's events to end).
    bool HasOperations() const;
    Rivulo::Platform::Task<void> PrepareForSuspendingAsync();
    Rivulo::Platform::Task<void> SuspendAsync();
    void Resuming();

    // Removes what killed writers left of the model's files (".<name>.*.tmp" older than this
    // process) in the local and roaming folders.
    static void RemoveStrayTemporaryFiles();
    // Replaces a file of the local folder through the transacted write; a failure leaves the old
    // content and is dropped.
    static void SaveBytesToFile(const std::string& fileName, std::span<const uint8_t> bytes);

    // The hexadecimal key of a resume record: 40 upper-case digits.
    static std::string FastResumeKey(const Zelvano::InfoHash& infoHash);

private:
    using TorrentList = std::vector<std::shared_ptr<TorrentData>>;
    // Resumes every entry that was active (all marked first).
    void ResumeAll();
    struct ReadList {
        std::optional<TorrentList> entries;  // none: nothing read
        std::string bytes;                   // what was read
        bool fromBackup = false;
    };
    Rivulo::Platform::Task<void> DoLoadTorrentsAsync();
    Rivulo::Platform::Task<ReadList> GetTorrentDatas();
    Rivulo::Platform::Task<TorrentList> GetTorrentDatasFromFiles(const std::vector<std::string>& except);
    Rivulo::Platform::Task<std::shared_ptr<TorrentData>> CreateTorrentDataFromFileAsync(std::filesystem::path file,
                                                                                        std::filesystem::path folder,
                                                                                        bool startAutomatically);
    Rivulo::Platform::Task<TorrentList> ReloadTorrentsAsync(TorrentList entries,
                                                            std::shared_ptr<Zelvano::Client::TorrentSettings> settings,
                                                            std::filesystem::path folder, TorrentList* failed);
    // An entry's reload up to its registration, on the pool; the slot at `index` holds what it made.
    struct PreparedSlot {
        std::optional<TorrentData::PreparedReload> prepared;
    };
    static Rivulo::Platform::Task<void> PrepareOnPoolAsync(
        std::shared_ptr<TorrentData> entry, std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> resume,
        std::shared_ptr<Zelvano::Client::TorrentSettings> settings, std::filesystem::path folder,
        std::shared_ptr<std::vector<PreparedSlot>> slots, size_t index);
    Rivulo::Platform::Task<void> DoSaveTorrentsAsync(TorrentList snapshot);
    void OnTorrentStateChanged(Zelvano::Client::TorrentManager& sender,
                               const Zelvano::Client::TorrentStateChangedEventArgs& args);
    Rivulo::Platform::Task<void> SaveAfterStateChangeAsync();
    Rivulo::Platform::Task<void> CheckForExistingTorrentAsync(const Zelvano::InfoHash& infoHash, std::string name,
                                                              ITorrentAdditionController& controller);
    static Rivulo::Platform::Task<std::string> CreateTorrentFileAsync(std::filesystem::path file,
                                                                      std::shared_ptr<Zelvano::Common::Torrent> torrent);
    Rivulo::Platform::Task<void> AddTorrentDataAsync(std::shared_ptr<TorrentData> data,
                                                     ITorrentAdditionController& controller);
    void OnTorrentCompleted(Zelvano::Client::ClientEngine& engine,
                            const std::shared_ptr<Zelvano::Client::TorrentManager>& manager);
    void ClearTargetFolder(const std::optional<std::string>& key, const TorrentData* except);
    // What the one-shot handlers on a torrent reach this object through; cleared first by the
    // destructor, so that a handler that fires later does nothing.
    struct Anchor {
        std::mutex mutex;
        TorrentsManager* owner = nullptr;  // under mutex
    };
    std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>();
    // A handler for an engine or torrent event that calls `f` only while this object lives, as
    // one of its operations (the destructor waits for it). Such events are raised later on the
    // pool, possibly after their handler was removed.
    template <typename F>
    auto Anchored(F f) {
        return [anchor = std::weak_ptr<Anchor>(anchor_), f = std::move(f)](auto&&... args) {
            auto held = anchor.lock();
            if (!held) {
                return;
            }
            std::unique_lock lock(held->mutex);
            if (held->owner == nullptr) {
                return;
            }
            Operation operation(*held->owner);
            lock.unlock();
            f(std::forward<decltype(args)>(args)...);
        };
    }
    void TorrentEngine_StatsUpdate();
    void RaiseTorrentDataEvent(const Zelvano::InfoHash& infoHash,
                               Orvel::Utils::Event<TorrentsManager, Events::TorrentDataEventArgs>& event);
    Rivulo::Platform::Task<void> InitializeTorrentEngineAsync();
    std::shared_ptr<Zelvano::Client::ClientEngine> CreateEngine(std::shared_ptr<Zelvano::Client::EngineSettings> settings);
    Rivulo::Platform::Task<void> InizializeFastResumeAsync();
    Rivulo::Platform::Task<std::optional<std::vector<uint8_t>>> LoadDhtNodesAsync();
    Rivulo::Platform::Task<void> DoSaveDhtNodesAsync(Rivulo::Platform::TaskCompletionSource<void> done);
    void OnSettingsChanged(const std::string& name);
    void ListenerStatusChanged(Zelvano::Client::Listener& listener);
    void MoveToAnyPortLocked(Zelvano::Client::Listener& listener);
    void ForEachSettings(const std::function<void(Zelvano::Client::TorrentSettings&)>& action);
    void NotifySaved(SaveKind kind);
    Rivulo::Platform::IClock& Clock() const;

    // Keeps the destructor waiting until running saves have finished.
    class Operation;
    void Enter();
    void Leave();

    SettingsManager& settings_;
    Options options_;

    mutable std::mutex stateMutex_;
    std::optional<Rivulo::Platform::Task<void>> startTask_;  // under stateMutex_
    bool engineStarted_ = false;                             // under stateMutex_
    bool isTorrentsLoaded_ = false;                          // under stateMutex_
    std::optional<Rivulo::Platform::Task<void>> suspendSaveTask_;  // under stateMutex_

    mutable std::mutex listMutex_;
    std::vector<std::shared_ptr<TorrentData>> torrents_;
    std::vector<std::shared_ptr<TorrentData>> keptAside_;  // under listMutex_

    // Under torrentsFileLock_: the bytes of the list this run read, until they are kept as the
    // backup before the first save.
    std::optional<std::string> pendingBackup_;

    struct Subscription {
        std::shared_ptr<Zelvano::Client::TorrentManager> manager;
        uint64_t pieceStored = 0;
        uint64_t stateChanged = 0;
    };
    std::mutex subscriptionsMutex_;
    std::map<const TorrentData*, Subscription> subscriptions_;  // under subscriptionsMutex_

    mutable std::mutex resumeMutex_;
    std::shared_ptr<Zelvano::BEncoding::BEncodedDictionary> fastResumeData_;

    mutable std::mutex engineMutex_;
    std::shared_ptr<Zelvano::Client::ClientEngine> engine_;
    std::shared_ptr<Zelvano::IDhtEngine> dht_;
    std::shared_ptr<NatManager> natManager_;
    std::weak_ptr<Zelvano::Client::PieceWriters::MemoryWriter> writeCache_;
    std::shared_ptr<Zelvano::Client::Listener> dhtListener_;
    // Port changes and the listener's reports run on different threads: one at a time, each on the
    // listener's state of now, so a late report never spends the fallback of a newer port.
    std::mutex listenMutex_;
    bool portRetried_ = false;  // under listenMutex_
    bool nodesLoaded_ = false;  // under engineMutex_

    Rivulo::Platform::AsyncLock resumeFileLock_;
    Rivulo::Platform::AsyncLock nodesFileLock_;
    Rivulo::Platform::AsyncLock torrentsFileLock_;

    std::mutex nodeSaveMutex_;
    std::optional<Rivulo::Platform::Task<void>> pendingNodeSave_;  // under nodeSaveMutex_

    std::mutex saverMutex_;
    std::unique_ptr<PeriodicSaver> torrentsSaver_;
    std::unique_ptr<PeriodicSaver> fastResumeSaver_;
    std::unique_ptr<PeriodicSaver> nodesSaver_;

    mutable std::mutex operationsMutex_;
    std::condition_variable operationsDone_;
    int operations_ = 0;

    Orvel::Utils::Event<Orvel::Utils::SettingsOption, Orvel::Utils::PropertyChangedEventArgs>::Token settingsToken_ = 0;
    uint64_t resumingToken_ = 0;
    uint64_t listenerToken_ = 0;
    uint64_t peersFoundToken_ = 0;
    uint64_t statsToken_ = 0;
    uint64_t registeredToken_ = 0;
    uint64_t unregisteredToken_ = 0;
    uint64_t completedToken_ = 0;
};

class TorrentsManager::Operation {
public:
    explicit Operation(TorrentsManager& owner) : owner_(owner) { owner_.Enter(); }
    ~Operation() { owner_.Leave(); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TorrentsManager& owner_;
};

}  // namespace Rivulo::Model
