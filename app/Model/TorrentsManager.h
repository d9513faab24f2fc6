#pragma once

// The app's owner of the engine: it creates and configures the engine from the options, keeps the
// torrent list, the resume records ("fastresume.data") and the DHT's nodes ("dhtnodes.data"), runs
// the savers and handles hiding, suspension and resumption.
//
// Locks: the state mutex (start bookkeeping, IsTorrentsLoaded) may be taken while the list mutex is
// held, never the reverse; a file lock may be held while the resume mutex is taken, never the
// reverse. No mutex is held across a file write.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
        // Empty members: a DhtEngine (routers from the build setting) on a DhtListener.
        DhtFactory Dht;
        // The savers' clock; the system clock when null.
        Rivulo::Platform::IClock* Clock = nullptr;
        AppLifecycle* Lifecycle = nullptr;
        // Called after each save has finished (written or dropped), on the saving thread.
        std::function<void(SaveKind)> Saved;
    };

    static constexpr const char* FastResumeFileName = "fastresume.data";
    static constexpr const char* DhtNodesFileName = "dhtnodes.data";
    static constexpr const char* TorrentsFileName = "torrents.data";
    static constexpr auto TorrentsSaverPeriod = std::chrono::seconds(60);
    static constexpr auto FastResumeSaverPeriod = std::chrono::seconds(20);
    static constexpr auto DhtNodesSaverPeriod = std::chrono::minutes(5);

    static DhtFactory DefaultDhtFactory();

    explicit TorrentsManager(SettingsManager& settings);
    TorrentsManager(SettingsManager& settings, Options options);
    ~TorrentsManager();

    TorrentsManager(const TorrentsManager&) = delete;
    TorrentsManager& operator=(const TorrentsManager&) = delete;

    std::shared_ptr<Zelvano::Client::ClientEngine> TorrentEngine() const;
    bool IsTorrentsLoaded() const;
    std::shared_ptr<NatManager> GetNatManager() const;
    std::weak_ptr<Zelvano::Client::PieceWriters::MemoryWriter> WriteCache() const;
    const std::shared_ptr<Zelvano::Client::Listener>& DhtListener() const noexcept { return dhtListener_; }
    std::shared_ptr<Zelvano::IDhtEngine> DhtEngine() const;
    std::vector<std::shared_ptr<TorrentData>> GetAllTorrents() const;
    // Appends an entry to the list, the last step of adding or reloading a torrent.
    void AppendTorrentData(std::shared_ptr<TorrentData> data);

    Rivulo::Platform::Task<void> EnsureEngineStartedAsync();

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
    // Subscribes the resume updater to a manager of the list.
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
    Rivulo::Platform::Task<void> InitializeTorrentEngineAsync();
    std::shared_ptr<Zelvano::Client::ClientEngine> CreateEngine(std::shared_ptr<Zelvano::Client::EngineSettings> settings);
    Rivulo::Platform::Task<void> InizializeFastResumeAsync();
    Rivulo::Platform::Task<std::optional<std::vector<uint8_t>>> LoadDhtNodesAsync();
    Rivulo::Platform::Task<void> DoSaveDhtNodesAsync(Rivulo::Platform::TaskCompletionSource<void> done);
    void OnSettingsChanged(const std::string& name);
    void ListenerStatusChanged(Zelvano::Client::Listener& listener);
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

    mutable std::mutex resumeMutex_;
    std::shared_ptr<Zelvano::BEncoding::BEncodedDictionary> fastResumeData_;

    mutable std::mutex engineMutex_;
    std::shared_ptr<Zelvano::Client::ClientEngine> engine_;
    std::shared_ptr<Zelvano::IDhtEngine> dht_;
    std::shared_ptr<NatManager> natManager_;
    std::weak_ptr<Zelvano::Client::PieceWriters::MemoryWriter> writeCache_;
    std::shared_ptr<Zelvano::Client::Listener> dhtListener_;
    bool portRetried_ = false;  // under engineMutex_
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

    std::mutex operationsMutex_;
    std::condition_variable operationsDone_;
    int operations_ = 0;

    Orvel::Utils::Event<Orvel::Utils::SettingsOption, Orvel::Utils::PropertyChangedEventArgs>::Token settingsToken_ = 0;
    uint64_t resumingToken_ = 0;
    uint64_t listenerToken_ = 0;
    uint64_t peersFoundToken_ = 0;
};

}  // namespace Rivulo::Model
