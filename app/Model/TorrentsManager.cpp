/*
 * Runs the torrent engine for the app: builds it from the settings, restores resume data, torrents
 * and DHT nodes from disk, applies changed options, and saves its state periodically and on
 * suspension. The start runs once and is shared as a task by callers of EnsureEngineStartedAsync;
 * it reads the resume data before the torrents, resumes them, and then brings up DHT and port
 * mapping. Fields are guarded in groups by separate mutexes, and file access is serialized by
 * asynchronous locks, so slow work is mostly done on copies. The destructor depends on order: it
 * detaches callbacks and savers, waits for running work, and then disposes the engine.
 */
#include "app/Model/TorrentsManager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <sstream>

#include "app/Model/RivuloDiskWriter.h"
#include "engine/client/FastResume.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/dht/DhtEngine.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/VersionInfo.h"
#include "platform/core/Executor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/StorageError.h"

namespace Rivulo::Model {

namespace {

using Zelvano::BEncoding::BEncodedDictionary;
using Zelvano::BEncoding::BEncodedKind;
using Zelvano::BEncoding::BEncodedString;
using Zelvano::BEncoding::BEncodedValue;
using Zelvano::Client::ClientEngine;
using Zelvano::Client::EndPoint;
using Zelvano::Client::EngineSettings;
using Zelvano::Client::TorrentManager;
using Zelvano::Client::TorrentSettings;
using Zelvano::Client::PieceWriters::MemoryWriter;
using Rivulo::Platform::Task;

// Files written by this process are newer than this; older temporary files were left by a
// killed writer.
const std::filesystem::file_time_type processStart = std::filesystem::file_time_type::clock::now();

}  // namespace

// The environment variable replaces the default routers and does not add to them. Set but empty,
// it gives an empty list, so DHT gets no routers at all.
std::vector<std::string> TorrentsManager::DhtRouters() {
    const char* override = std::getenv(DhtRoutersVariable);
    if (override == nullptr) {
        return {DefaultDhtRouters.begin(), DefaultDhtRouters.end()};
    }
    std::vector<std::string> routers;
    std::stringstream text(override);
    std::string item;
    // Splits at commas and drops empty items: "a:1,,b:2" gives "a:1" and "b:2". Spaces are kept as
    // part of an item.
    while (std::getline(text, item, ',')) {
        if (!item.empty()) {
            routers.push_back(item);
        }
    }
    return routers;
}


TorrentsManager::DhtFactory TorrentsManager::DefaultDhtFactory() {
    DhtFactory factory;
    factory.MakeListener = [](EndPoint endpoint) -> std::shared_ptr<Zelvano::Client::Listener> {
        return std::make_shared<Zelvano::Dht::Listeners::DhtListener>(std::move(endpoint));
    };
    factory.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener> listener) -> std::shared_ptr<Zelvano::IDhtEngine> {
        // The default engine expects the listener type made by the default MakeListener; for
        // another type the cast gives null.
        auto udp = std::dynamic_pointer_cast<Zelvano::Dht::Listeners::DhtListener>(listener);
        Zelvano::Dht::DhtEngine::Options options;
        options.Routers = DhtRouters();
        return std::make_shared<Zelvano::Dht::DhtEngine>(std::move(udp), std::move(options));
    };
    return factory;
}

TorrentsManager::TorrentsManager(SettingsManager& settings) : TorrentsManager(settings, Options{}) {}

TorrentsManager::TorrentsManager(SettingsManager& settings, Options options)
    : settings_(settings), options_(std::move(options)) {
    anchor_->owner = this;
    DhtFactory defaults = DefaultDhtFactory();
    // The two halves are defaulted one by one, so a caller can replace just the listener or just
    // the engine.
    if (!options_.Dht.MakeListener) {
        options_.Dht.MakeListener = defaults.MakeListener;
    }
    if (!options_.Dht.MakeEngine) {
        options_.Dht.MakeEngine = defaults.MakeEngine;
    }
    // Created here but not started: StartDht starts it, and CreateEngine hands it to the DHT
    // engine. Its port is fixed and independent of the ListenPort option.
    dhtListener_ = options_.Dht.MakeListener(EndPoint("0.0.0.0", 15000));
    if (options_.Lifecycle != nullptr) {
        resumingToken_ = options_.Lifecycle->Resuming.Add([this](AppLifecycle&, const ResumingEventArgs&) { Resuming(); });
    }
    settingsToken_ = settings_.PropertyChanged.Add(
        [this](Orvel::Utils::SettingsOption&, const Orvel::Utils::PropertyChangedEventArgs& args) {
            OnSettingsChanged(args.PropertyName);
        });
}

TorrentsManager::~TorrentsManager() {
    {
        // Cleared before anything else and under the anchor's mutex. EnsureEngineStartedAsync
        // checks the owner under the same mutex, so a caller resumed after this point leaves the
        // members alone.
        std::lock_guard lock(anchor_->mutex);
        anchor_->owner = nullptr;
    }
    settings_.PropertyChanged.Remove(settingsToken_);
    if (options_.Lifecycle != nullptr) {
        options_.Lifecycle->Resuming.Remove(resumingToken_);
    }
    {
        // The savers go before the waits below, so that no periodic save begins while the
        // destructor waits for the running ones to end.
        std::lock_guard lock(saverMutex_);
        torrentsSaver_.reset();
        fastResumeSaver_.reset();
        nodesSaver_.reset();
    }
    // A start in progress and running saves use this object.
    std::optional<Task<void>> start;
    {
        std::lock_guard lock(stateMutex_);
        start = startTask_;
    }
    // Waited for without stateMutex_, because the start takes that mutex itself and would
    // otherwise never finish. Whether it succeeded does not matter here.
    if (start) {
        try {
            start->Wait();
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(subscriptionsMutex_);
        for (auto& [data, subscription] : subscriptions_) {
            subscription.manager->PieceStored.Remove(subscription.pieceStored);
            subscription.manager->TorrentStateChanged.Remove(subscription.stateChanged);
        }
        subscriptions_.clear();
    }
    // Comes after the savers and subscriptions are gone, since those are sources of new work; the
    // count can then drain to zero.
    std::unique_lock lock(operationsMutex_);
    operationsDone_.wait(lock, [this] { return operations_ == 0; });
    lock.unlock();
    std::shared_ptr<ClientEngine> engine;
    std::shared_ptr<Zelvano::IDhtEngine> dht;
    {
        // The pointers are copied out so that Dispose runs without engineMutex_, which handlers
        // take through TorrentEngine() and DhtEngine().
        std::lock_guard engineLock(engineMutex_);
        engine = engine_;
        dht = dht_;
    }
    // Handlers are removed before Dispose, so that events raised by the shutdown do not come back
    // into this object.
    if (engine) {
        engine->StatsUpdate.Remove(statsToken_);
        engine->TorrentRegistered.Remove(registeredToken_);
        engine->TorrentUnregistered.Remove(unregisteredToken_);
        engine->TorrentCompleted.Remove(completedToken_);
        engine->Listener()->StatusChanged.Remove(listenerToken_);
        engine->Dispose();
    }
    if (dht) {
        dht->PeersFound().Remove(peersFoundToken_);
        dht->Dispose();
    }
    // The DHT listener exists from the constructor on, so it is stopped even if no engine was ever
    // created.
    if (dhtListener_) {
        dhtListener_->Stop();
    }
}

// Counts work that uses this object beyond the call that began it. Each Enter needs one Leave, or
// the destructor waits for ever.
void TorrentsManager::Enter() {
    std::lock_guard lock(operationsMutex_);
    ++operations_;
}

bool TorrentsManager::HasOperations() const {
    std::lock_guard lock(operationsMutex_);
    return operations_ > 0;
}

// Notifies while the mutex is still held: the destructor cannot leave its wait, and destroy the
// condition variable, before the notification is done.
void TorrentsManager::Leave() {
    std::lock_guard lock(operationsMutex_);
    if (--operations_ == 0) {
        operationsDone_.notify_all();
    }
}

Rivulo::Platform::IClock& TorrentsManager::Clock() const {
    return options_.Clock != nullptr ? *options_.Clock : Rivulo::Platform::SystemClock::Instance();
}

// An exception from the callback stops here. In DoSaveDhtNodesAsync it would otherwise skip the
// completion of the task that others wait for.
void TorrentsManager::NotifySaved(SaveKind kind) {
    if (options_.Saved) {
        try {
            options_.Saved(kind);
        } catch (...) {
        }
    }
}

// Returns null until the engine has been created. The returned copy keeps the engine object alive,
// but not undisposed, while the caller uses it.
std::shared_ptr<ClientEngine> TorrentsManager::TorrentEngine() const {
    std::lock_guard lock(engineMutex_);
    return engine_;
}

std::shared_ptr<Zelvano::IDhtEngine> TorrentsManager::DhtEngine() const {
    std::lock_guard lock(engineMutex_);
    return dht_;
}

bool TorrentsManager::IsTorrentsLoaded() const {
    std::lock_guard lock(stateMutex_);
    return isTorrentsLoaded_;
}

std::shared_ptr<NatManager> TorrentsManager::GetNatManager() const {
    std::lock_guard lock(engineMutex_);
    return natManager_;
}

// Checks and creates under one lock, so that simultaneous callers share a single manager. The port
// is read at creation; ListenerStatusChanged passes on later ones.
std::shared_ptr<NatManager> TorrentsManager::EnsureNatManager() {
    std::lock_guard lock(engineMutex_);
    if (!natManager_) {
        natManager_ = std::make_shared<NatManager>(settings_.ListenPort(), Clock());
    }
    return natManager_;
}

// A weak pointer, so holding it does not prolong the cache's life. Lock it before use and expect
// null, for example before the engine is created.
std::weak_ptr<MemoryWriter> TorrentsManager::WriteCache() const {
    std::lock_guard lock(engineMutex_);
    return writeCache_;
}

void TorrentsManager::AppendTorrentData(std::shared_ptr<TorrentData> data) {
    std::lock_guard lock(listMutex_);
    torrents_.push_back(std::move(data));
}

// ---- Engine start -------------------------------------------------------------------------------

Task<void> TorrentsManager::EnsureEngineStartedAsync() {
    Task<void> start;
    // The list may go while the start runs (its frame closed first): the anchor tells, after it.
    const std::shared_ptr<Anchor> anchor = anchor_;
    // Filled only for the caller that finds no start task. That caller runs the start; the others
    // just wait for its task.
    std::optional<Rivulo::Platform::TaskCompletionSource<void>> starter;
    {
        std::lock_guard lock(stateMutex_);
        if (engineStarted_) {
            co_return;
        }
        // The task is published under the lock before the work begins, so a second caller cannot
        // start another engine. It stays after a failure too, and later calls then receive the
        // same exception.
        if (!startTask_) {
            starter.emplace();
            startTask_ = starter->GetTask();
        }
        start = *startTask_;
    }
    if (starter) {
        // Started outside the state lock: on a pool thread the start can run straight through to
        // the end of the list load, which takes that lock again.
        std::exception_ptr failure;
        // The failure is stored in the shared task and not thrown at once, so the starting caller
        // and the waiting ones all meet it at the same co_await below.
        try {
            co_await InitializeTorrentEngineAsync();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            starter->SetException(failure);
        } else {
            starter->SetResult();
        }
    }
    co_await start;
    // Held to the end of the function, so the destructor cannot clear the owner between the check
    // and the write to engineStarted_.
    std::lock_guard alive(anchor->mutex);
    if (anchor->owner == nullptr) {
        co_return;
    }
    std::lock_guard lock(stateMutex_);
    engineStarted_ = true;
}

// Converts to bytes in 64 bits and clamps both ends: 100 gives 102400, -5 gives 0, and 3000000
// would give 3072000000, which is cut to INT32_MAX.
int32_t TorrentsManager::SpeedToBytes(int32_t kilobytes) {
    int64_t bytes = static_cast<int64_t>(std::max(kilobytes, 0)) * 1024;
    return static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

Zelvano::EncryptionTypes TorrentsManager::GetAllowedEncryption(bool enable) {
    return enable ? Zelvano::EncryptionTypes::All : Zelvano::EncryptionTypes::PlainText;
}

// A snapshot of the options at this moment. Torrents already present get later changes through
// ForEachSettings.
std::shared_ptr<TorrentSettings> TorrentsManager::GetDefaultTorrentSettings() const {
    auto settings = std::make_shared<TorrentSettings>(settings_.NumUploadSlots());
    settings->SetMaxConnections(settings_.MaxConnectedPeers());
    settings->SetMaxDownloadSpeed(SpeedToBytes(settings_.GlobalMaxDownloadSpeed()));
    settings->SetMaxUploadSpeed(SpeedToBytes(settings_.GlobalMaxUploadSpeed()));
    settings->SetInitialSeedingEnabled(false);
    settings->SetEnablePeerExchange(settings_.IsPexEnabled());
    return settings;
}

Task<void> TorrentsManager::InitializeTorrentEngineAsync() {
    // Leaves the caller's thread first, since the clean-up, the file reads and the wait in
    // StartDht block.
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    RemoveStrayTemporaryFiles();

    int32_t port = settings_.ListenPort();
    if (settings_.RandomizePort()) {
        std::random_device seed;
        std::mt19937 random(seed());
        // Both bounds are included, so ports below 1024 are not drawn. The option itself is not
        // changed here; ListenerStatusChanged stores the port once the listener is bound.
        port = std::uniform_int_distribution<int32_t>(1024, 65534)(random);
    }
    auto engineSettings = std::make_shared<EngineSettings>(std::nullopt, port);
    engineSettings->SetGlobalMaxConnections(settings_.MaxConnections());
    engineSettings->SetGlobalMaxDownloadSpeed(SpeedToBytes(settings_.GlobalMaxDownloadSpeed()));
    engineSettings->SetGlobalMaxUploadSpeed(SpeedToBytes(settings_.GlobalMaxUploadSpeed()));
    engineSettings->SetGlobalMaxHalfOpenConnections(20);
    engineSettings->SetPreferEncryption(true);
    engineSettings->SetAllowedEncryption(GetAllowedEncryption(settings_.IsOutgoingEncryptionEnabled()));
    engineSettings->SetMaxActiveTorrents(settings_.MaxActiveTorrents());
    engineSettings->SetCheckHashAfterCompletion(settings_.CheckHashAfterCompletion());
    engineSettings->SetDontUseWwan(settings_.DontUseWwan());
    std::string brand = SettingsManager::RivuloBrandString("ShortAppName").value_or("Rivulo");
    engineSettings->SetUserAgent(brand + " " + Zelvano::VersionInfo::UserAgentVersion());

    // CreateEngine has set writeCache_ and dht_ by the time it returns, and engine_ follows, so
    // code that sees an engine finds those fields set as well.
    auto engine = CreateEngine(engineSettings);
    {
        std::lock_guard lock(engineMutex_);
        engine_ = engine;
    }
    // The order matters: TryLoadFastResume finds nothing while fastResumeData_ is unset, so the
    // records must be in memory before a torrent looks for its own.
    co_await InizializeFastResumeAsync();
    co_await LoadTorrentsAsync();
    ResumeAll();
    if (settings_.IsDhtEnabled()) {
        StartDht();
    }
    if (settings_.IsEnabledUPNP()) {
        EnsureNatManager()->Start();
    }
}

// Builds the chain from disk writer to memory cache to engine, subscribes to the events and
// attaches DHT. The tokens go into members because the destructor needs them to unsubscribe.
std::shared_ptr<ClientEngine> TorrentsManager::CreateEngine(std::shared_ptr<EngineSettings> settings) {
    auto disk = std::make_shared<RivuloDiskWriter>();
    // Megabytes to bytes: 4 gives 4194304. The cast comes before the shift, as 2048 << 20 no
    // longer fits in 32 bits.
    int64_t capacity = static_cast<int64_t>(settings_.DiskWriteCacheSize()) << 20;
    auto cache = std::make_shared<MemoryWriter>(disk, capacity);
    {
        std::lock_guard lock(engineMutex_);
        writeCache_ = cache;
    }
    auto listener = std::make_shared<Zelvano::Client::SocketListener>(EndPoint(options_.ListenHost, settings->ListenPort()));
    // Subscribed before the engine receives the listener, so that a status change during creation
    // is not missed.
    listenerToken_ = listener->StatusChanged.Add(Anchored([this](Zelvano::Client::Listener& sender, const Zelvano::Client::EmptyEventArgs&) {
        ListenerStatusChanged(sender);
    }));
    auto engine = ClientEngine::Create(settings, listener, cache, options_.Engine);
    statsToken_ = engine->StatsUpdate.Add(
        Anchored([this](ClientEngine&, const Zelvano::Client::StatsUpdateEventArgs&) { TorrentEngine_StatsUpdate(); }));
    registeredToken_ = engine->TorrentRegistered.Add(Anchored([this](ClientEngine&, const Zelvano::Client::TorrentEventArgs& args) {
        // Without subscribers the event is not raised, which saves fetching the hash.
        if (args.TorrentManager() && !TorrentRegistered.Empty()) {
            RaiseTorrentRegistered(args.TorrentManager()->InfoHash());
        }
    }));
    unregisteredToken_ = engine->TorrentUnregistered.Add(Anchored([this](ClientEngine&, const Zelvano::Client::TorrentEventArgs& args) {
        if (args.TorrentManager() && !TorrentUnregistered.Empty()) {
            RaiseTorrentUnregistered(args.TorrentManager()->InfoHash());
        }
    }));
    completedToken_ = engine->TorrentCompleted.Add(Anchored(
        [this](ClientEngine& sender, const Zelvano::Client::TorrentCompletedEventArgs& args) { OnTorrentCompleted(sender, args.Manager()); }));

    auto dht = options_.Dht.MakeEngine(dhtListener_);
    peersFoundToken_ = dht->PeersFound().Add(Anchored([this](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs&) {
        // Found peers can be reported in quick succession; SaveDhtNodesAsync merges such requests,
        // so this does not write the file once per report.
        Rivulo::Platform::FireAndForget(SaveDhtNodesAsync(), [](std::exception_ptr) {});
    }));
    {
        std::lock_guard lock(engineMutex_);
        dht_ = dht;
    }
    engine->RegisterDht(dht);
    return engine;
}

void TorrentsManager::ListenerStatusChanged(Zelvano::Client::Listener& listener) {
    // Reports arrive late and side by side on the pool: each acts on the status of now.
    std::lock_guard lock(listenMutex_);
    // The switch reads the listener's present status, not one carried by the event, so a late
    // report of a failed bind does nothing once the listener is up.
    switch (listener.Status()) {
        case Zelvano::Common::ListenerStatus::PortNotFree:
            MoveToAnyPortLocked(listener);
            break;
        case Zelvano::Common::ListenerStatus::Listening: {
            int32_t port = 0;
            // The endpoint may be unavailable if the listener has changed again; the stored port
            // then stays as it was.
            try {
                port = listener.Endpoint().Port();
            } catch (...) {
                return;
            }
            // Stores the port really bound, which differs from the requested one after a fallback
            // to port 0. OnSettingsChanged reacts only to the two speed options, so this write
            // does not loop back through it.
            settings_.SetListenPort(port);
            if (settings_.IsEnabledUPNP()) {
                if (auto nat = GetNatManager()) {
                    nat->SetPort(port);
                }
            }
            break;
        }
        case Zelvano::Common::ListenerStatus::NotListening:
            break;
    }
}

// The caller holds listenMutex_, which guards portRetried_. The status is tested first and the
// exchange runs only for a port that is not free, so the single retry is not used up by a listener
// in another state.
void TorrentsManager::MoveToAnyPortLocked(Zelvano::Client::Listener& listener) {
    // Any free port, at once; only once per port asked for, so a listener that cannot bind at all
    // does not spin.
    if (listener.Status() != Zelvano::Common::ListenerStatus::PortNotFree || std::exchange(portRetried_, true)) {
        return;
    }
    // Port 0 lets the system choose a free port; the number chosen is learned in
    // ListenerStatusChanged.
    listener.ChangeEndpoint(EndPoint(options_.ListenHost, 0));
    try {
        listener.Start();
    } catch (...) {
    }
}

// ---- Appliers -----------------------------------------------------------------------------------

void TorrentsManager::OnSettingsChanged(const std::string& name) {
    try {
        // Before the engine exists there is nothing to update: the start reads the current options
        // itself.
        if (!TorrentEngine()) {
            return;
        }
        if (name == "GlobalMaxDownloadSpeed") {
            SetMaxDownloadSpeed(SpeedToBytes(settings_.GlobalMaxDownloadSpeed()));
        } else if (name == "GlobalMaxUploadSpeed") {
            SetMaxUploadSpeed(SpeedToBytes(settings_.GlobalMaxUploadSpeed()));
        }
    } catch (...) {
        // A handler of the options runs on without a result.
    }
}

// The action runs with listMutex_ held, so it should be short and must not use the list. Entries
// without a manager are skipped.
void TorrentsManager::ForEachSettings(const std::function<void(TorrentSettings&)>& action) {
    std::lock_guard lock(listMutex_);
    for (const auto& data : torrents_) {
        if (data->Manager()) {
            action(*data->Manager()->SettingsPtr());
        }
    }
}

// Sets the same limit for the engine as a whole and for each torrent. The engine must exist
// already, which OnSettingsChanged checks before it calls this.
void TorrentsManager::SetMaxDownloadSpeed(int32_t bytesPerSecond) {
    TorrentEngine()->Settings().SetGlobalMaxDownloadSpeed(bytesPerSecond);
    ForEachSettings([&](TorrentSettings& s) { s.SetMaxDownloadSpeed(bytesPerSecond); });
}

void TorrentsManager::SetMaxUploadSpeed(int32_t bytesPerSecond) {
    TorrentEngine()->Settings().SetGlobalMaxUploadSpeed(bytesPerSecond);
    ForEachSettings([&](TorrentSettings& s) { s.SetMaxUploadSpeed(bytesPerSecond); });
}

// This limit exists per torrent, with no engine-wide value to set; torrents added later take
// theirs from GetDefaultTorrentSettings.
void TorrentsManager::SetUploadSlotsNumber(int32_t slots) {
    ForEachSettings([&](TorrentSettings& s) { s.SetUploadSlots(slots); });
}

void TorrentsManager::SetMaxConectedPeers(int32_t peers) {
    ForEachSettings([&](TorrentSettings& s) { s.SetMaxConnections(peers); });
}

void TorrentsManager::EnablePEX(bool enable) {
    ForEachSettings([&](TorrentSettings& s) { s.SetEnablePeerExchange(enable); });
}

// Engine-wide only, unlike SetMaxConectedPeers, which limits the connections of each torrent.
void TorrentsManager::SetMaxConnections(int32_t connections) {
    TorrentEngine()->Settings().SetGlobalMaxConnections(connections);
}

void TorrentsManager::SetMaxActiveTorrents(int32_t torrents) {
    TorrentEngine()->Settings().SetMaxActiveTorrents(torrents);
}

void TorrentsManager::EnableCheckHashAfterCompletion(bool enable) {
    TorrentEngine()->Settings().SetCheckHashAfterCompletion(enable);
}

void TorrentsManager::EnableDontUseWwan(bool enable) { TorrentEngine()->Settings().SetDontUseWwan(enable); }

void TorrentsManager::EnableOutgoingEncryption(bool enable) {
    TorrentEngine()->Settings().SetAllowedEncryption(GetAllowedEncryption(enable));
}

void TorrentsManager::SetListenPort(int32_t port) {
    auto listener = TorrentEngine()->Listener();
    // Keeps status reports out until the change is complete. A report handled between the reset of
    // portRetried_ and the new endpoint would spend the retry on the old port.
    std::lock_guard lock(listenMutex_);
    portRetried_ = false;  // a new port may again fall back once
    // ChangeEndpoint restarts a listening listener on the new endpoint. One that failed to bind
    // before was meant to listen: it tries the new port too, then moves on once.
    const bool failedBefore = listener->Status() == Zelvano::Common::ListenerStatus::PortNotFree;
    listener->ChangeEndpoint(EndPoint(options_.ListenHost, port));
    if (failedBefore) {
        try {
            listener->Start();
        } catch (...) {
        }
    }
    // Acts at once if the new port is taken as well. The report of that failure, arriving later,
    // finds portRetried_ set and does not move the listener again.
    MoveToAnyPortLocked(*listener);
}

void TorrentsManager::SetDiskWriteCacheSize(int32_t megabytes) {
    if (auto cache = WriteCache().lock()) {
        cache->SetCapacity(static_cast<int64_t>(megabytes) << 20);
    }
}

// ---- DHT ----------------------------------------------------------------------------------------

void TorrentsManager::StartDht() {
    // Starts the listener first, then the DHT engine, then the saver. It is used both at the first
    // start and after a suspension, and a failure leaves the rest of the app running.
    try {
        auto dht = DhtEngine();
        if (!dht) {
            return;
        }
        dhtListener_->Start();
        bool first = false;
        {
            std::lock_guard lock(engineMutex_);
            // The exchange lets exactly one call per object load the saved nodes; a restart after
            // StopDhtEngine passes none.
            first = !std::exchange(nodesLoaded_, true);
        }
        if (first) {
            // Blocks this thread until the file is read. A missing file gives an empty vector and
            // a failed read gives nullopt; both lead to a start without saved nodes.
            std::optional<std::vector<uint8_t>> nodes = LoadDhtNodesAsync().Get();
            if (nodes && !nodes->empty()) {
                dht->Start(*nodes);
            } else {
                dht->Start();
            }
        } else {
            dht->Start();
        }
        // The saver is created after the nodes were read, so its periodic save cannot replace the
        // file before the first start has used it.
        std::lock_guard lock(saverMutex_);
        if (!nodesSaver_) {
            nodesSaver_ = std::make_unique<PeriodicSaver>(Clock(), DhtNodesSaverPeriod, [this] { return SaveDhtNodesAsync(); });
        }
    } catch (...) {
        // Runs on without a result.
    }
}

void TorrentsManager::StopDhtEngine() {
    // The saver is moved out under the lock and destroyed after it, so its teardown does not run
    // with saverMutex_ held. It goes before the engine stops, which ends the periodic saves first.
    std::unique_ptr<PeriodicSaver> saver;
    {
        std::lock_guard lock(saverMutex_);
        saver = std::move(nodesSaver_);
    }
    saver.reset();
    if (auto dht = DhtEngine()) {
        dht->Stop();
    }
}

Task<void> TorrentsManager::StopAndSaveDhtAsync() {
    StopDhtEngine();
    co_await SaveDhtNodesAsync();
}

// Like StopAndSaveDhtAsync, but returns without waiting for the save; errors are dropped because
// no one is left to receive them.
void TorrentsManager::StopDht() {
    try {
        StopDhtEngine();
        Rivulo::Platform::FireAndForget(SaveDhtNodesAsync(), [](std::exception_ptr) {});
    } catch (...) {
    }
}

Task<std::optional<std::vector<uint8_t>>> TorrentsManager::LoadDhtNodesAsync() {
    Operation operation(*this);
    // The same lock is held by DoSaveDhtNodesAsync while it writes, so loading and saving take
    // turns on the file.
    auto handle = co_await nodesFileLock_.LockAsync();
    try {
        std::filesystem::path path = Rivulo::Platform::LocalFolder() / DhtNodesFileName;
        std::string bytes;
        try {
            bytes = Rivulo::Platform::ReadWholeFile(path);
        } catch (const Rivulo::Platform::FileNotFoundError&) {
            // No file is the normal state of a first run and counts as an empty result, unlike the
            // nullopt below for a read that failed.
            co_return std::vector<uint8_t>{};
        }
        co_return std::vector<uint8_t>(bytes.begin(), bytes.end());
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<void> TorrentsManager::SaveDhtNodesAsync() {
    // Asks that come while a save waits for the file join it: a burst writes at most twice.
    Rivulo::Platform::TaskCompletionSource<void> done;
    {
        // Example: save A is already writing when B and C ask. A has cleared pendingNodeSave_, so
        // B starts a new save, and C gets B's task; three requests make two writes.
        std::lock_guard lock(nodeSaveMutex_);
        if (pendingNodeSave_) {
            return *pendingNodeSave_;
        }
        pendingNodeSave_ = done.GetTask();
    }
    // Started outside the mutex: the save may run on this thread up to its first wait.
    Rivulo::Platform::FireAndForget(DoSaveDhtNodesAsync(done), [](std::exception_ptr) {});
    return done.GetTask();
}

Task<void> TorrentsManager::DoSaveDhtNodesAsync(Rivulo::Platform::TaskCompletionSource<void> done) {
    Operation operation(*this);
    try {
        // Moves to the pool so that collecting the nodes and writing them do not hold up the
        // thread that asked.
        co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
        auto handle = co_await nodesFileLock_.LockAsync();
        {
            // From here on a new ask needs a new write: the nodes may change while this one writes.
            std::lock_guard lock(nodeSaveMutex_);
            // Done after the file lock is obtained and before the nodes are read: whoever joined
            // until now is still covered by the SaveNodes call below.
            pendingNodeSave_.reset();
        }
        if (auto dht = DhtEngine()) {
            std::vector<uint8_t> bytes = dht->SaveNodes();
            SaveBytesToFile(DhtNodesFileName, bytes);
        }
    } catch (...) {
        // Dropped; the old file stays.
        std::lock_guard lock(nodeSaveMutex_);
        // Without this, a failure before the reset above would leave a finished task in place, and
        // later requests would join it instead of saving.
        pendingNodeSave_.reset();
    }
    // Reached after a failure too, so this reports that the attempt has ended, not that the file
    // was written.
    NotifySaved(SaveKind::DhtNodes);
    // Completes on both paths, so those waiting for the save do not hang and do not see its error.
    done.TrySetResult();
}

// ---- Files --------------------------------------------------------------------------------------

void TorrentsManager::SaveBytesToFile(const std::string& fileName, std::span<const uint8_t> bytes) {
    // The write is transacted: the new content replaces the file as a whole or not at all.
    try {
        Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / fileName, bytes);
    } catch (const std::exception&) {
        // The old content stays; the caller never sees a storage failure.
    }
}

// Deletes leftovers of interrupted writes in the local and roaming folders. A name has to look
// like ".settings.json.x.tmp": a dot, a known file name, another dot, and .tmp at the end.
void TorrentsManager::RemoveStrayTemporaryFiles() {
    static const std::vector<std::string> names{FastResumeFileName, DhtNodesFileName, TorrentsFileName,
                                                "futureaccess.json", "settings.json"};
    for (auto folder : {Rivulo::Platform::AppFolder::Local, Rivulo::Platform::AppFolder::Roaming}) {
        std::error_code error;
        std::filesystem::path path = Rivulo::Platform::AppFolderPath(folder);
        // The error_code forms end the loop without throwing, so a folder that is missing or
        // unreadable does not stop the engine start.
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (!name.ends_with(".tmp")) {
                continue;
            }
            bool ours = std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return name.starts_with("." + n + "."); });
            std::error_code timeError;
            auto written = std::filesystem::last_write_time(it->path(), timeError);
            // Files whose time cannot be read are kept, and so are those written since the process
            // started, because a writer of this process may still be using them.
            if (ours && !timeError && written < processStart) {
                std::error_code removeError;
                std::filesystem::remove(it->path(), removeError);
            }
        }
    }
}

// ---- Resume data --------------------------------------------------------------------------------

std::string TorrentsManager::FastResumeKey(const Zelvano::InfoHash& infoHash) {
    // Upper-case hex is the key format in the resume file. Saving, clearing and loading a record
    // all go through here, since differing case would make lookups miss. The unsigned char
    // parameter is what toupper requires.
    std::string hex = infoHash.ToHex();
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return hex;
}

// Returns a clone, so the caller can read it without resumeMutex_ while updates go on. Before the
// load it is an empty dictionary, never null.
std::shared_ptr<const BEncodedDictionary> TorrentsManager::FastResumeSnapshot() const {
    std::lock_guard lock(resumeMutex_);
    if (!fastResumeData_) {
        return std::make_shared<BEncodedDictionary>();
    }
    return BEncodedValue::Clone(*fastResumeData_);
}

Task<void> TorrentsManager::InizializeFastResumeAsync() {
    auto handle = co_await resumeFileLock_.LockAsync();
    std::shared_ptr<BEncodedDictionary> data;
    try {
        std::string bytes = Rivulo::Platform::ReadWholeFile(Rivulo::Platform::LocalFolder() / FastResumeFileName);
        auto value = BEncodedValue::Decode(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // Content that decodes to something other than a dictionary is treated like a corrupt
        // file.
        if (value && value->Kind() == BEncodedKind::Dictionary) {
            data = std::static_pointer_cast<BEncodedDictionary>(value);
        }
    } catch (...) {
        // Missing, empty, corrupt or unreadable: an empty dictionary.
    }
    // The file was read and decoded without this mutex; it covers just the assignment. After this,
    // fastResumeData_ is set, even if the file was unusable.
    std::lock_guard lock(resumeMutex_);
    fastResumeData_ = data ? data : std::make_shared<BEncodedDictionary>();
}

void TorrentsManager::UpdateFastResume(const TorrentManager& manager) {
    // Without a completed hash check the state of the pieces is not established, so an earlier
    // record is left as it is.
    if (!manager.HashChecked()) {
        return;
    }
    // The record and key are built before the lock is taken, which keeps the locked part to one
    // insertion. This changes memory only; SaveFastResumeAsync writes the file.
    auto record = manager.SaveFastResume()->Encode();
    std::string key = FastResumeKey(manager.InfoHash());
    std::lock_guard lock(resumeMutex_);
    if (fastResumeData_) {
        fastResumeData_->Set(BEncodedString(key), record);
    }
}

void TorrentsManager::ClearFastResumeForTorrent(const TorrentData& data) {
    // The key comes from the manager's hash, so an entry without a manager has no record that
    // could be found.
    if (!data.Manager()) {
        return;
    }
    std::string key = FastResumeKey(data.Manager()->InfoHash());
    std::lock_guard lock(resumeMutex_);
    if (fastResumeData_) {
        fastResumeData_->Remove(key);
    }
}

bool TorrentsManager::TryLoadFastResume(const std::shared_ptr<TorrentManager>& manager) {
    std::string key = FastResumeKey(manager->InfoHash());
    // Holds its own reference, so the record can be used after the lock is released even if
    // another thread replaces it in the dictionary.
    BEncodedDictionary::Value record;
    {
        std::lock_guard lock(resumeMutex_);
        if (!fastResumeData_ || !fastResumeData_->TryGetValue(key, record)) {
            return false;
        }
    }
    try {
        if (!record || record->Kind() != BEncodedKind::Dictionary) {
            // Thrown to reach the handler below, so that a record of the wrong kind is dropped
            // just like one the manager refuses.
            throw std::invalid_argument("not a dictionary");
        }
        auto resume = std::make_shared<Zelvano::Client::FastResume>(static_cast<const BEncodedDictionary&>(*record));
        manager->LoadFastResume(resume);
        return true;
    } catch (...) {
        // Refused: the torrent is hashed at its start instead, and the record goes, so that it
        // fails neither this add nor a later reload.
        std::lock_guard lock(resumeMutex_);
        if (fastResumeData_) {
            BEncodedDictionary::Value current;
            // Compares pointers, not contents: if UpdateFastResume has stored a new record since
            // the lookup, that one is kept.
            if (fastResumeData_->TryGetValue(key, current) && current == record) {
                fastResumeData_->Remove(key);
            }
        }
        manager->SetHashChecked(false);
        return false;
    }
}

void TorrentsManager::WatchTorrent(const std::shared_ptr<TorrentManager>& manager) {
    // A record is renewed for a stored piece only if its hash passed, so a rejected piece does not
    // cause an update.
    manager->PieceStored.Add(Anchored([this](TorrentManager& sender, const Zelvano::Client::PieceHashedEventArgs& args) {
        if (args.HashPassed()) {
            UpdateFastResume(sender);
        }
    }));
    manager->TorrentStateChanged.Add(
        Anchored([this](TorrentManager& sender, const Zelvano::Client::TorrentStateChangedEventArgs& args) {
            // On leaving the Hashing state the result of the check is recorded; UpdateFastResume
            // itself ignores the change if the check did not complete.
            if (args.OldState() == Zelvano::Common::TorrentState::Hashing) {
                UpdateFastResume(sender);
            }
        }));
}

Task<void> TorrentsManager::SaveFastResumeAsync() {
    Operation operation(*this);
    // Taken before the data is encoded, so that overlapping saves write in turn and the later
    // write does not carry the older state.
    auto handle = co_await resumeFileLock_.LockAsync();
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(resumeMutex_);
        // Encoding needs resumeMutex_, the disk write does not, so piece updates wait only for the
        // encoding. With nothing loaded, an empty dictionary is encoded as "de".
        bytes = fastResumeData_ ? fastResumeData_->Encode() : BEncodedDictionary().Encode();
    }
    SaveBytesToFile(FastResumeFileName, bytes);
    // Released before the notification, so a callback that asks for another save does not meet a
    // lock this coroutine still holds.
    handle.Dispose();
    NotifySaved(SaveKind::FastResume);
}

// ---- The list: see TorrentsList.cpp -------------------------------------------------------------

// ---- Savers -------------------------------------------------------------------------------------

void TorrentsManager::StartTorrentsDataSaver() {
    // Calling this again keeps the running saver and its timing. The lambda captures this, which
    // is why the destructor drops the saver early.
    std::lock_guard lock(saverMutex_);
    if (!torrentsSaver_) {
        torrentsSaver_ = std::make_unique<PeriodicSaver>(Clock(), TorrentsSaverPeriod, [this] { return SaveTorrentsAsync(); });
    }
}

void TorrentsManager::StartFastResumeDataSaver() {
    std::lock_guard lock(saverMutex_);
    if (!fastResumeSaver_) {
        fastResumeSaver_ =
            std::make_unique<PeriodicSaver>(Clock(), FastResumeSaverPeriod, [this] { return SaveFastResumeAsync(); });
    }
}

void TorrentsManager::StopTorrentsDataSaver() {
    std::lock_guard lock(saverMutex_);
    torrentsSaver_.reset();
}

void TorrentsManager::StopFastResumeSaver() {
    std::lock_guard lock(saverMutex_);
    fastResumeSaver_.reset();
}

// ---- Hiding, suspension, resumption -------------------------------------------------------------

void TorrentsManager::PrepareForSuspending() {
    // Called before the lock is taken: the coroutine runs on this thread up to its first wait and
    // locks stateMutex_ itself.
    Task<void> save = PrepareForSuspendingAsync();
    std::lock_guard lock(stateMutex_);
    suspendSaveTask_ = save;
}

std::optional<Task<void>> TorrentsManager::SuspendSaveTask() const {
    std::lock_guard lock(stateMutex_);
    return suspendSaveTask_;
}

Task<void> TorrentsManager::PrepareForSuspendingAsync() {
    Operation operation(*this);
    std::optional<Task<void>> start;
    {
        std::lock_guard lock(stateMutex_);
        start = startTask_;
    }
    // If no start was ever requested, nothing was loaded, and saving would replace the resume file
    // with an empty dictionary.
    if (!start) {
        co_return;
    }
    // Waits until loading is complete, so that a half-filled state is not saved. A failed start
    // throws here, and the three saves are skipped.
    co_await *start;
    co_await SaveFastResumeAsync();
    co_await SaveTorrentsAsync();
    co_await SaveDhtNodesAsync();
}

Task<void> TorrentsManager::SuspendAsync() {
    Operation operation(*this);
    std::optional<Task<void>> pending;
    bool started = false;
    {
        // Copies both values under the lock and awaits them afterwards, because the start and
        // PrepareForSuspendingAsync need the same mutex.
        std::lock_guard lock(stateMutex_);
        pending = suspendSaveTask_;
        started = startTask_.has_value();
    }
    std::exception_ptr failure;
    try {
        if (pending) {
            co_await *pending;
        }
        // Changes made after the window was hidden are saved too.
        if (started) {
            co_await PrepareForSuspendingAsync();
        }
    } catch (...) {
        // A failed start or save: nothing more to save, but the savers still stop.
        failure = std::current_exception();
    }
    // The periodic savers stop after the final save, and they stop after a failed one as well. The
    // DHT engine follows, with its own errors ignored so that the flag below is still cleared.
    StopTorrentsDataSaver();
    StopFastResumeSaver();
    try {
        StopDhtEngine();
    } catch (...) {
    }
    {
        std::lock_guard lock(stateMutex_);
        isTorrentsLoaded_ = false;
    }
    // The caller reports it: the list on disk may be older than the one in memory.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TorrentsManager::ResumeAll() {
    // Every entry is marked before the first starts: its state change saves the list, which must
    // not store the others as stopped before their turn.
    const TorrentList all = GetAllTorrents();
    for (const auto& data : all) {
        data->PrepareResume();
    }
    // Iterates over the copy from GetAllTorrents, so a Resume that changes the list does not
    // disturb the loop.
    for (const auto& data : all) {
        data->Resume();
    }
}

void TorrentsManager::Resuming() {
    // Undoes SuspendAsync: torrents first, then the loaded flag, DHT and the savers. The start
    // methods leave a running saver alone, so a resume without a preceding suspend creates no
    // second one.
    try {
        if (!TorrentEngine()) {
            return;  // nothing started yet: the start itself brings the savers
        }
        ResumeAll();
        {
            std::lock_guard lock(stateMutex_);
            isTorrentsLoaded_ = true;
        }
        if (settings_.IsDhtEnabled()) {
            StartDht();
        }
        StartFastResumeDataSaver();
        StartTorrentsDataSaver();
    } catch (...) {
    }
}

}  // namespace Rivulo::Model
