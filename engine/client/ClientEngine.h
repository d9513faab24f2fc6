#pragma once

// The engine: the shared machinery of all torrents (disk manager, connection and listen managers,
// peer listener, local peer discovery, the engine-wide rate limiters and the DHT engine), the
// registered torrents in queue order, the 500 ms logic tick that drives them, the queue numbers,
// the summed statistics and the engine events.
//
// All engine state is touched on the engine loop; the public operations post their work there
// and wait (blocking forms) or return a Task that completes once the loop has run it, with the
// work's result or its failure (task forms). The engine is held by shared pointer (Create).
//
// Events run off the loop: StatsUpdate (once a second while running, and on stop and
// unregistration) one at a time and in order on the engine's own strand; TorrentRegistered and
// TorrentUnregistered on the thread that continues the operation (the caller of a blocking form
// off the loop, the strand otherwise); TorrentCompleted on the strand. A handler may call any
// blocking engine operation.
//
// A torrent whose tick fails is logged and skipped for that tick; the other torrents, the queue
// numbering and the statistics still run.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/Event.h"
#include "engine/core/EventArgs.h"
#include "engine/core/EventStrand.h"
#include "engine/core/MainLoop.h"
#include "engine/core/RateLimiterGroup.h"
#include "engine/client/disk/PieceWriter.h"
#include "engine/client/modes/IModeTorrent.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/Torrent.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Zelvano {
class IDhtEngine;
}

namespace Zelvano::Client {

class ConnectionManager;
class IDiskManager;
class ListenManager;
class LocalPeerListener;
class LocalPeerManager;
class PeerExchangeManager;
class PeerId;
class PeerListener;
class TorrentManager;

class ClientEngine final : public std::enable_shared_from_this<ClientEngine>, public IModeEngine {
    struct Key {};

public:
    using DiskManagerFactory =
        std::function<std::shared_ptr<IDiskManager>(ClientEngine& engine, std::shared_ptr<PieceWriters::PieceWriter>)>;

    // What a test changes: the clock that measures the engine's waits (the tick itself runs on
    // the loop's real schedule), the disk manager, local peer discovery (on by default) and how
    // often connected peers are told of new peers.
    static constexpr std::chrono::milliseconds DefaultFlushRetryDelay{20000};
    static constexpr std::chrono::milliseconds DefaultPeerExchangeInterval{60000};
    struct Options {
        Rivulo::Platform::IClock* Clock = nullptr;
        DiskManagerFactory DiskManager;
        // Off: the local peer listener never starts (no socket on 6771, no group joined, nothing
        // announced), whatever SetLocalPeerSearchEnabled is told later.
        bool LocalPeerDiscovery = true;
        std::chrono::milliseconds PeerExchangeInterval = DefaultPeerExchangeInterval;
        // How long after a failed flush of a hashed piece it is tried again.
        std::chrono::milliseconds FlushRetryDelay = DefaultFlushRetryDelay;
        // Web seeds join a download that is still slow this long after its start.
        std::chrono::milliseconds WebSeedDelay = std::chrono::minutes(1);
        // A web seed's request fails without a response this long, or without body bytes.
        std::chrono::milliseconds WebSeedConnectTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds WebSeedProgressTimeout = std::chrono::seconds(10);
    };

    static constexpr bool SupportsInitialSeed = true;
    static constexpr bool SupportsLocalPeerDiscovery = true;
    static constexpr bool SupportsWebSeed = true;
    static constexpr bool SupportsExtended = true;
    static constexpr bool SupportsFastPeer = true;
    static constexpr bool SupportsEncryption = true;
    static constexpr bool SupportsEndgameMode = true;
    static constexpr bool SupportsDht = true;
    static constexpr int32_t TickLength = 500;

    // The engine loop: created on first use, never destroyed.
    static Client::MainLoop& MainLoop();
    static Client::BufferManager& BufferManager() { return Client::BufferManager::Shared(); }

    // The writer is a new DiskWriter of 512 streams when not given; the listener a SocketListener
    // on "0.0.0.0" port "0" (which takes the settings' ListenPort). Argument-null errors naming
    // "settings", "listener", "writer".
    static std::shared_ptr<ClientEngine> Create(std::shared_ptr<EngineSettings> settings);
    static std::shared_ptr<ClientEngine> Create(std::shared_ptr<EngineSettings> settings,
                                                std::shared_ptr<PieceWriters::PieceWriter> writer);
    static std::shared_ptr<ClientEngine> Create(std::shared_ptr<EngineSettings> settings,
                                                std::shared_ptr<PeerListener> listener);
    static std::shared_ptr<ClientEngine> Create(std::shared_ptr<EngineSettings> settings,
                                                std::shared_ptr<PeerListener> listener,
                                                std::shared_ptr<PieceWriters::PieceWriter> writer);
    static std::shared_ptr<ClientEngine> Create(std::shared_ptr<EngineSettings> settings,
                                                std::shared_ptr<PeerListener> listener,
                                                std::shared_ptr<PieceWriters::PieceWriter> writer, Options options);

    ClientEngine(Key, std::shared_ptr<EngineSettings> settings, std::shared_ptr<PeerListener> listener,
                 std::shared_ptr<PieceWriters::PieceWriter> writer, Options options);
    ~ClientEngine();

    ClientEngine(const ClientEngine&) = delete;
    ClientEngine& operator=(const ClientEngine&) = delete;

    Common::Event<ClientEngine, StatsUpdateEventArgs> StatsUpdate;
    Common::Event<ClientEngine, CriticalExceptionEventArgs> CriticalException;
    Common::Event<ClientEngine, TorrentEventArgs> TorrentRegistered;
    Common::Event<ClientEngine, TorrentEventArgs> TorrentUnregistered;
    Common::Event<ClientEngine, TorrentCompletedEventArgs> TorrentCompleted;

    Client::ConnectionManager& ConnectionManager() noexcept { return *connectionManager_; }
    // On the loop.
    const std::shared_ptr<IDhtEngine>& DhtEngine() const noexcept { return dhtEngine_; }
    IDiskManager& DiskManager() noexcept override { return *diskManager_; }
    const std::shared_ptr<IDiskManager>& DiskManagerPtr() const noexcept { return diskManager_; }
    Client::ListenManager& ListenManager() noexcept { return *listenManager_; }
    Client::LocalPeerManager& LocalPeerManager() noexcept { return *localPeerManager_; }
    Client::LocalPeerListener& LocalPeerListener() noexcept { return *localPeerListener_; }
    std::chrono::milliseconds PeerExchangeInterval() const noexcept { return peerExchangeInterval_; }
    bool Disposed() const noexcept override { return disposed_.load(); }
    const std::shared_ptr<PeerListener>& Listener() const noexcept { return listener_; }
    bool IsRunning() const noexcept { return isRunning_.load(); }
    const std::string& PeerId() const noexcept { return peerId_; }
    EngineSettings& Settings() const noexcept override { return *settings_; }
    const std::shared_ptr<EngineSettings>& SettingsPtr() const noexcept { return settings_; }
    // The registered torrents in queue order, as of the last change.
    std::vector<std::shared_ptr<TorrentManager>> Torrents() const;
    int32_t ProcessedActiveTorrentsCount() const noexcept override { return processedActiveTorrentsCount_.load(); }
    RateLimiterGroup& DownloadLimiter() noexcept { return *downloadLimiter_; }
    RateLimiterGroup& UploadLimiter() noexcept { return *uploadLimiter_; }
    const std::shared_ptr<RateLimiterGroup>& DownloadLimiterPtr() const noexcept { return downloadLimiter_; }
    const std::shared_ptr<RateLimiterGroup>& UploadLimiterPtr() const noexcept { return uploadLimiter_; }
    // Figures of the last statistics update.
    int64_t TotalDownloadSpeed() const;
    int64_t TotalUploadSpeed() const;
    int64_t TotalBytesDownloaded() const;
    int64_t TotalBytesUploaded() const;
    int32_t TickCount() const noexcept { return tickCount_.load(); }
    Rivulo::Platform::IClock& Clock() const noexcept override { return *clock_; }

    // Makes the engine running and starts the listener; the port it bound becomes the settings'
    // ListenPort.
    void Start();
    // Stays running while any torrent is not stopped; otherwise stops, raises StatsUpdate and
    // stops the listener.
    void Stop() override;
    void Dispose();

    void Register(const std::shared_ptr<TorrentManager>& manager);
    Rivulo::Platform::Task<void> RegisterAsync(std::shared_ptr<TorrentManager> manager);
    // A batch in one loop task: each manager is registered as Register would register it alone, in
    // the order given (its queue order follows the ones before it), and succeeds or fails on its
    // own; the result holds, at its index, null or that failure (a null manager fails as
    // "manager"). TorrentRegistered is raised for each one registered, in that order, where the
    // single form raises it; the task completes after the last handler.
    std::vector<std::exception_ptr> Register(const std::vector<std::shared_ptr<TorrentManager>>& managers);
    Rivulo::Platform::Task<std::vector<std::exception_ptr>> RegisterAsync(
        std::vector<std::shared_ptr<TorrentManager>> managers);
    void Unregister(const std::shared_ptr<TorrentManager>& manager) override;
    Rivulo::Platform::Task<void> UnregisterAsync(std::shared_ptr<TorrentManager> manager);
    // Argument-null ("manager") and "The manager has not been registered with this engine" fail
    // at once, not in the task.
    Rivulo::Platform::Task<void> MoveUpAsync(std::shared_ptr<TorrentManager> manager);
    Rivulo::Platform::Task<void> MoveDownAsync(std::shared_ptr<TorrentManager> manager);

    // Null: back to the engine that does nothing.
    void RegisterDht(std::shared_ptr<IDhtEngine> engine);
    void ChangeListenEndpoint(const std::optional<EndPoint>& endpoint);

    void StartAll();
    void StopAll();
    void PauseAll();

    std::shared_ptr<TorrentManager> Find(const std::optional<InfoHash>& infoHash);
    std::shared_ptr<TorrentManager> Find(const std::function<bool(const TorrentManager&)>& predicate);
    int32_t FindIndex(int32_t startIndex, const std::function<bool(const TorrentManager&)>& predicate);
    int32_t Count();
    void ForEach(const std::function<void(TorrentManager&)>& action);
    bool Contains(const std::optional<InfoHash>& infoHash);
    bool Contains(const std::shared_ptr<const Common::Torrent>& torrent);
    bool Contains(const std::shared_ptr<TorrentManager>& manager);
    template <typename T>
    T Aggregate(T seed, const std::function<T(T, TorrentManager&)>& func);

    std::shared_ptr<Client::PeerExchangeManager> MakePeerExchangeManager(
        const std::shared_ptr<Client::PeerId>& id, const std::shared_ptr<TorrentManager>& manager) override;

    bool LocalPeerSearchEnabled() const;
    void SetLocalPeerSearchEnabled(bool value);
    void Broadcast(TorrentManager& manager);

    // Keeps a stopped torrent's bytes in the totals.
    void SaveStats(TorrentManager& manager);
    void IncrementActiveProcessed() noexcept override { ++processedActiveTorrentsCount_; }
    void RaiseTorrentCompleted(TorrentCompletedEventArgs args) override;
    void RaiseCriticalException(CriticalExceptionEventArgs args);

    // The client version string, then random digits 0 to 8 up to 20 characters.
    static std::string GeneratePeerId();

    // Queues the work on the engine loop; the task completes with its result or its failure
    // (an ObjectDisposedException-like failure when the loop refuses the work).
    template <typename F>
    static auto MakeAsyncTask(F work) -> Rivulo::Platform::Task<std::invoke_result_t<F&>>;

    // ---- On the engine loop only ---------------------------------------------------------------
    // One hash check at a time in this engine.
    bool& HashingCanStart() noexcept override { return hashingCanStart_; }
    // IModeEngine: the connection manager's.
    void CancelPendingConnects(TorrentManager& manager) override;
    WebSeedTimes WebSeeds() const override { return webSeeds_; }
    void StartReceiving(const std::shared_ptr<Client::PeerId>& id, const std::shared_ptr<TorrentManager>& manager) override;
    EventStrand& Events() noexcept { return events_; }
    void LogicTick();

private:
    void RegisterImpl(const std::shared_ptr<TorrentManager>& manager);
    // RegisterImpl without the view and the queue numbers, which a batch updates once.
    void AttachImpl(const std::shared_ptr<TorrentManager>& manager);
    // On the loop: the failure of each (null where registered).
    std::vector<std::exception_ptr> RegisterBatchImpl(const std::vector<std::shared_ptr<TorrentManager>>& managers);
    void UnregisterImpl(const std::shared_ptr<TorrentManager>& manager);
    void MoveImpl(const std::shared_ptr<TorrentManager>& manager, bool up);
    void RegisterDhtImpl(std::shared_ptr<IDhtEngine> engine);
    void DhtEngineStateChanged();
    void CreateRateLimiters();
    void StartTimeouts();
    void UpdateQueueOrders();
    void UpdateStats();
    void RaiseStatsUpdate();
    void PublishTorrents();
    void FlushHashedPiece(const PieceHashedEventArgs& args);
    void WriteBackListenPort();
    void CheckDisposed() const;
    void CheckRegisteredHere(const std::shared_ptr<TorrentManager>& manager) const;
    // Raises a registration event where the operation continues.
    // Runs the event's handlers on the calling thread, each failure logged.
    void RunRegistrationHandlers(const Common::Event<ClientEngine, TorrentEventArgs>& event,
                                 std::shared_ptr<TorrentManager> manager);
    // Registers or unregisters on the loop; the task completes once the event's handlers have run.
    Rivulo::Platform::Task<void> ChangeRegistrationAsync(
        std::shared_ptr<TorrentManager> manager, void (ClientEngine::*change)(const std::shared_ptr<TorrentManager>&),
        const Common::Event<ClientEngine, TorrentEventArgs>& event);
    void RaiseRegistrationEvent(const Common::Event<ClientEngine, TorrentEventArgs>& event,
                                std::shared_ptr<TorrentManager> manager);

    mutable std::mutex locker_;
    int64_t totalDownloadSpeed_ = 0;             // under locker_
    int64_t totalUploadSpeed_ = 0;               // under locker_
    int64_t initialTotalBytesDownloaded_ = 0;    // under locker_
    int64_t totalBytesDownloaded_ = 0;           // under locker_
    int64_t initialTotalBytesUploaded_ = 0;      // under locker_
    int64_t totalBytesUploaded_ = 0;             // under locker_

    Rivulo::Platform::IClock* clock_;
    std::chrono::milliseconds flushRetryDelay_;
    std::shared_ptr<EngineSettings> settings_;
    std::shared_ptr<PeerListener> listener_;
    std::unique_ptr<Client::ConnectionManager> connectionManager_;
    std::shared_ptr<IDhtEngine> dhtEngine_;
    uint64_t dhtStateToken_ = 0;
    std::shared_ptr<IDiskManager> diskManager_;
    std::unique_ptr<Client::ListenManager> listenManager_;
    std::shared_ptr<Client::LocalPeerListener> localPeerListener_;
    std::unique_ptr<Client::LocalPeerManager> localPeerManager_;
    const bool localPeerDiscovery_;
    const std::chrono::milliseconds peerExchangeInterval_;
    const WebSeedTimes webSeeds_;
    std::atomic<bool> disposed_{false};
    std::atomic<bool> isRunning_{false};
    std::string peerId_;
    std::atomic<int32_t> tickCount_{0};
    std::vector<std::shared_ptr<TorrentManager>> torrents_;  // on the loop
    // torrents_ by info hash (on the loop): the duplicate check of a registration without a scan.
    struct InfoHashHasher {
        size_t operator()(const Zelvano::InfoHash& hash) const noexcept {
            return static_cast<uint32_t>(hash.GetHashCode());
        }
    };
    std::unordered_multimap<Zelvano::InfoHash, TorrentManager*, InfoHashHasher> byHash_;
    struct Registration {
        std::shared_ptr<TorrentManager> manager;
        uint64_t pieceHashedToken;
    };
    std::vector<Registration> registrations_;                 // on the loop
    mutable std::mutex torrentsLock_;
    std::vector<std::shared_ptr<TorrentManager>> torrentsView_;  // under torrentsLock_
    std::shared_ptr<RateLimiterGroup> uploadLimiter_;
    std::shared_ptr<RateLimiterGroup> downloadLimiter_;
    std::atomic<int32_t> processedActiveTorrentsCount_{0};  // written on the loop
    bool hashingCanStart_ = true;               // on the loop
    uint64_t listenerStatusToken_ = 0;
    EventStrand events_;
};

namespace Detail {
// The failure for work the engine loop refused.
std::exception_ptr LoopRefused();
}  // namespace Detail

template <typename F>
auto ClientEngine::MakeAsyncTask(F work) -> Rivulo::Platform::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    Rivulo::Platform::TaskCompletionSource<R> source;
    auto task = source.GetTask();
    const bool queued = MainLoop().Post([source, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                source.SetResult();
            } else {
                source.SetResult(work());
            }
        } catch (...) {
            source.SetException(std::current_exception());
        }
    });
    if (!queued) {
        source.TrySetException(Detail::LoopRefused());
    }
    return task;
}

template <typename T>
T ClientEngine::Aggregate(T seed, const std::function<T(T, TorrentManager&)>& func) {
    CheckDisposed();
    return MainLoop().QueueWait([&]() -> T {
        T value = std::move(seed);
        for (const auto& manager : torrents_) {
            value = func(std::move(value), *manager);
        }
        return value;
    });
}

}  // namespace Zelvano::Client
