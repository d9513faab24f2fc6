/*
 * Keeps the list of torrents and drives them from timers on the engine loop. Create builds the
 * engine and then starts the timers; LogicTick connects peers, ticks each torrent's mode,
 * renumbers the queue and sums the statistics. The list, the hash index and the registrations
 * change on the loop, so the public calls hop there and wait, or return a task. Other threads read
 * a published copy of the list under torrentsLock_, and the totals under locker_. Registration
 * handlers run after the change, on the caller's thread or through events_, and pieces that pass
 * their hash are flushed to disk before they count as stored.
 */
#include "engine/client/ClientEngine.h"

#include <algorithm>
#include <random>

#include "engine/client/ConnectionManager.h"
#include "engine/core/Errors.h"
#include "engine/core/ExceptionText.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/ListenManager.h"
#include "engine/client/Listener.h"
#include "engine/client/LocalPeerManager.h"
#include "engine/client/PeerExchangeView.h"
#include "engine/peer/PeerExchangeManager.h"
#include "engine/client/NullDhtEngine.h"
#include "engine/client/EngineDiskManager.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/tracker/UdpTracker.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/client/modes/Mode.h"
#include "engine/dht/IDhtEngine.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/VersionInfo.h"
#include "platform/core/Log.h"

namespace Zelvano::Client {

namespace {

constexpr Rivulo::Platform::Logger log{"ClientEngine"};

// Guards the generator below, whose state changes with every number drawn; GeneratePeerId may run
// for several engines at once.
std::mutex& RandomLock() {
    static std::mutex lock;
    return lock;
}

std::mt19937& Random() {
    static std::mt19937 random(static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^
        std::chrono::system_clock::now().time_since_epoch().count()));
    return random;
}

}  // namespace

namespace Detail {
// The error for work the loop did not accept. The asynchronous calls put it into their task, which
// would otherwise never complete.
std::exception_ptr LoopRefused() {
    return std::make_exception_ptr(ObjectDisposedException("MainLoop"));
}
}  // namespace Detail

// Static, so callbacks that hold no engine, such as those of FlushHashedPiece, can still reach the
// loop.
Client::MainLoop& ClientEngine::MainLoop() { return EngineLoop(); }

void ClientEngine::CancelPendingConnects(TorrentManager& manager) { ConnectionManager().CancelPendingConnects(manager); }

void ClientEngine::StartReceiving(const std::shared_ptr<Client::PeerId>& id, const std::shared_ptr<TorrentManager>& manager) {
    ConnectionManager().StartReceiving(id, manager);
}

std::shared_ptr<ClientEngine> ClientEngine::Create(std::shared_ptr<EngineSettings> settings) {
    return Create(std::move(settings), std::make_shared<PieceWriters::DiskWriter>(PieceWriters::DiskWriter::DefaultMaxOpenFiles));
}

// Port 0 here is a placeholder: the constructor replaces it with the port from the settings.
std::shared_ptr<ClientEngine> ClientEngine::Create(std::shared_ptr<EngineSettings> settings,
                                                   std::shared_ptr<PieceWriters::PieceWriter> writer) {
    return Create(std::move(settings), std::make_shared<SocketListener>(EndPoint("0.0.0.0", 0)), std::move(writer));
}

std::shared_ptr<ClientEngine> ClientEngine::Create(std::shared_ptr<EngineSettings> settings,
                                                   std::shared_ptr<PeerListener> listener) {
    return Create(std::move(settings), std::move(listener),
                  std::make_shared<PieceWriters::DiskWriter>(PieceWriters::DiskWriter::DefaultMaxOpenFiles));
}

std::shared_ptr<ClientEngine> ClientEngine::Create(std::shared_ptr<EngineSettings> settings,
                                                   std::shared_ptr<PeerListener> listener,
                                                   std::shared_ptr<PieceWriters::PieceWriter> writer) {
    return Create(std::move(settings), std::move(listener), std::move(writer), Options{});
}

// The other overloads end here. Timers and listener need a weak reference to the engine, which
// exists only once make_shared has returned, so they are set up here and not in the constructor.
std::shared_ptr<ClientEngine> ClientEngine::Create(std::shared_ptr<EngineSettings> settings,
                                                   std::shared_ptr<PeerListener> listener,
                                                   std::shared_ptr<PieceWriters::PieceWriter> writer, Options options) {
    auto engine = std::make_shared<ClientEngine>(Key{}, std::move(settings), std::move(listener), std::move(writer),
                                                 std::move(options));
    engine->StartTimeouts();
    // Once the engine is shared: the listener's datagrams reach it through a weak reference.
    engine->localPeerListener_->Attach(engine);
    engine->SetLocalPeerSearchEnabled(true);
    return engine;
}

// The initializer list reads nothing but the options, so the null checks in the body still come
// before the first use of settings, listener or writer.
ClientEngine::ClientEngine(Key, std::shared_ptr<EngineSettings> settings, std::shared_ptr<PeerListener> listener,
                           std::shared_ptr<PieceWriters::PieceWriter> writer, Options options)
    : clock_(options.Clock ? options.Clock : &Rivulo::Platform::SystemClock::Instance()),
      flushRetryDelay_(options.FlushRetryDelay),
      localPeerDiscovery_(options.LocalPeerDiscovery),
      peerExchangeInterval_(options.PeerExchangeInterval),
      webSeeds_{options.WebSeedDelay, options.WebSeedConnectTimeout, options.WebSeedProgressTimeout} {
    if (!settings) {
        throw ArgumentNullException("settings");
    }
    if (!listener) {
        throw ArgumentNullException("listener");
    }
    if (!writer) {
        throw ArgumentNullException("writer");
    }
    listener_ = std::move(listener);
    settings_ = std::move(settings);
    connectionManager_ = std::make_unique<Client::ConnectionManager>(*this);
    dhtEngine_ = std::make_shared<NullDhtEngine>();
    // The option is a factory that receives the engine and the writer. The disk manager must exist
    // before CreateRateLimiters, which takes a reference to it.
    diskManager_ = options.DiskManager ? options.DiskManager(*this, std::move(writer))
                                       : std::make_shared<EngineDiskManager>(std::move(writer));
    // Peer I/O retries the transfers waiting for their limiters on the engine loop.
    Connections::NetworkIO::SetMainLoop(&MainLoop());
    // UDP trackers retransmit on the engine loop.
    Tracker::UdpTracker::SetDefaultMainLoop(&MainLoop());
    listenManager_ = std::make_unique<Client::ListenManager>(*this);
    CreateRateLimiters();
    peerId_ = GeneratePeerId();
    localPeerListener_ = std::make_shared<Client::LocalPeerListener>(*this);
    localPeerManager_ = std::make_unique<Client::LocalPeerManager>();
    listenManager_->Register(listener_);
    // Only a port of "0" takes the configured port; the host stays, so a test's loopback listener
    // stays on loopback.
    auto endpoint = listener_->Endpoint();
    if (endpoint.ServiceName() == "0" || endpoint.ServiceName().empty()) {
        listener_->ChangeEndpoint(EndPoint(endpoint.HostName(), settings_->ListenPort()));
    }
}

ClientEngine::~ClientEngine() {
    // Loop work of the listen and connection managers reads the engine's members (its peer id,
    // settings, torrents): it ends before any of them is destroyed.
    if (listenManager_) {
        listenManager_->Shutdown();
    }
    if (connectionManager_) {
        connectionManager_->Shutdown();
    }
    // A zero token means that StartTimeouts has not subscribed. The listener is shared and may
    // outlive the engine, so the handler is taken off it.
    if (listenerStatusToken_ != 0) {
        listener_->StatusChanged.Remove(listenerStatusToken_);
    }
}

// Sets up two repeating timers and the listener's handler. They hold weak references, so they do
// not keep the engine alive; a timer that returns false ends, which happens once the engine is
// gone or disposed.
void ClientEngine::StartTimeouts() {
    std::weak_ptr<ClientEngine> weak = weak_from_this();
    MainLoop().QueueTimeout(std::chrono::milliseconds(TickLength), [weak] {
        auto engine = weak.lock();
        if (!engine || engine->disposed_) {
            return false;
        }
        // The timer goes on while the engine is stopped, so Start only has to set the flag for
        // ticks to resume.
        if (engine->isRunning_) {
            engine->LogicTick();
        }
        return true;
    });
    // The engine-wide limiters follow the torrents' summed speeds, fresh every second.
    MainLoop().QueueTimeout(std::chrono::seconds(1), [weak] {
        auto engine = weak.lock();
        if (!engine || engine->disposed_) {
            return false;
        }
        int64_t down = 0;
        int64_t up = 0;
        for (const auto& manager : engine->torrents_) {
            down += manager->Monitor().DownloadSpeed();
            up += manager->Monitor().UploadSpeed();
        }
        engine->downloadLimiter_->UpdateChunks(engine->settings_->GlobalMaxDownloadSpeed(), down);
        engine->uploadLimiter_->UpdateChunks(engine->settings_->GlobalMaxUploadSpeed(), up);
        return true;
    });
    // A listener's port can change when it binds, for example from 0 to one the system picked, so
    // a change of status brings the settings up to date.
    listenerStatusToken_ = listener_->StatusChanged.Add([weak](Client::Listener&, const EmptyEventArgs&) {
        if (auto engine = weak.lock()) {
            engine->WriteBackListenPort();
        }
    });
}

// Builds one limiter group per direction, each with a disk limiter and a rate limiter. AttachImpl
// adds the same two groups to every torrent, which makes these limits engine-wide. The rates start
// from zeros until the one-second timer passes in the configured limits.
void ClientEngine::CreateRateLimiters() {
    auto download = std::make_shared<RateLimiter>();
    download->UpdateChunks(0, 0);
    downloadLimiter_ = std::make_shared<RateLimiterGroup>();
    downloadLimiter_->Add(std::make_shared<DiskWriterLimiter>(*diskManager_));
    downloadLimiter_->Add(download);

    auto upload = std::make_shared<RateLimiter>();
    upload->UpdateChunks(0, 0);
    uploadLimiter_ = std::make_shared<RateLimiterGroup>();
    uploadLimiter_->Add(std::make_shared<DiskWriterLimiter>(*diskManager_));
    uploadLimiter_->Add(upload);
}

void ClientEngine::CheckDisposed() const {
    if (disposed_) {
        throw ObjectDisposedException("ClientEngine");
    }
}

// Returns a copy of the published list, so a caller on another thread neither waits for the loop
// nor sees the list change while walking it.
std::vector<std::shared_ptr<TorrentManager>> ClientEngine::Torrents() const {
    std::lock_guard lock(torrentsLock_);
    return torrentsView_;
}

// Must follow each change of torrents_, or Torrents() keeps returning the old list.
void ClientEngine::PublishTorrents() {
    std::lock_guard lock(torrentsLock_);
    // A registration appends one torrent: the view takes just that one (a copy of the whole list
    // per registration made loading a long list quadratic).
    if (torrentsView_.size() + 1 == torrents_.size() &&
        std::equal(torrentsView_.begin(), torrentsView_.end(), torrents_.begin()) ) {
        torrentsView_.push_back(torrents_.back());
        return;
    }
    // Removals, moves and batches of several torrents end up here and copy the whole list.
    torrentsView_ = torrents_;
}

// The totals are as fresh as the last UpdateStats, which runs on every second tick while the
// engine is running.
int64_t ClientEngine::TotalDownloadSpeed() const {
    std::lock_guard lock(locker_);
    return totalDownloadSpeed_;
}

int64_t ClientEngine::TotalUploadSpeed() const {
    std::lock_guard lock(locker_);
    return totalUploadSpeed_;
}

int64_t ClientEngine::TotalBytesDownloaded() const {
    std::lock_guard lock(locker_);
    return totalBytesDownloaded_;
}

int64_t ClientEngine::TotalBytesUploaded() const {
    std::lock_guard lock(locker_);
    return totalBytesUploaded_;
}

// The running flag lets the timer call LogicTick. A listener that is already active is left alone,
// and the port is written back at once in case it is already bound.
void ClientEngine::Start() {
    CheckDisposed();
    isRunning_ = true;
    if (listener_->Status() == Common::ListenerStatus::NotListening) {
        listener_->Start();
    }
    WriteBackListenPort();
}

// Copies the bound port into the settings. With 0 configured and 50123 picked by the system, the
// settings then say 50123, the port that DhtEngineStateChanged announces. A listener that is not
// listening changes nothing.
void ClientEngine::WriteBackListenPort() {
    if (listener_->Status() != Common::ListenerStatus::Listening) {
        return;
    }
    try {
        const auto port = listener_->Endpoint().Port();
        if (port > 0 && settings_->ListenPort() != port) {
            settings_->SetListenPort(port);
        }
    } catch (...) {
        // A port text that is no number never came from a bind.
    }
}

// Stops the engine only when every torrent is already stopped. With one still active it keeps
// ticking and listening, so Stop has to be called again after the last torrent has stopped.
void ClientEngine::Stop() {
    CheckDisposed();
    for (const auto& manager : Torrents()) {
        if (manager->State() != Common::TorrentState::Stopped) {
            isRunning_ = true;
            return;
        }
    }
    isRunning_ = false;
    RaiseStatsUpdate();
    listener_->Stop();
}

// The exchange lets just the first call through, from whatever thread. The flag is set before the
// teardown, so timers and public calls already see it; the wait makes the captured `this` valid
// for the loop job.
void ClientEngine::Dispose() {
    if (disposed_.exchange(true)) {
        return;
    }
    MainLoop().QueueWait([this] {
        dhtEngine_->Dispose();
        diskManager_->Dispose();
        localPeerListener_->Stop();
        localPeerManager_->Dispose();
    });
}

// On the loop the handlers are handed to events_, so they cannot hold up the loop. On another
// thread they run right here and have finished when the registering call returns.
void ClientEngine::RaiseRegistrationEvent(const Common::Event<ClientEngine, TorrentEventArgs>& event,
                                          std::shared_ptr<TorrentManager> manager) {
    if (MainLoop().IsInLoopContext()) {
        events_.Raise(event, shared_from_this(), TorrentEventArgs(std::move(manager)));
        return;
    }
    RunRegistrationHandlers(event, std::move(manager));
}

// Each handler has its own try block, so one that throws is logged and the next ones still run.
void ClientEngine::RunRegistrationHandlers(const Common::Event<ClientEngine, TorrentEventArgs>& event,
                                           std::shared_ptr<TorrentManager> manager) {
    const auto handlers = event.Handlers();
    TorrentEventArgs args(std::move(manager));
    for (const auto& entry : *handlers) {
        try {
            entry.second(*this, args);
        } catch (...) {
            log.Write("a registration handler failed: {}", DescribeException(std::current_exception()));
        }
    }
}

// Shared path of RegisterAsync and UnregisterAsync. A disposed engine or null manager throws
// directly to the caller; later failures arrive through the task. `event` is captured by
// reference, so it must be a member of this engine, which `self` keeps alive.
Rivulo::Platform::Task<void> ClientEngine::ChangeRegistrationAsync(
    std::shared_ptr<TorrentManager> manager, void (ClientEngine::*change)(const std::shared_ptr<TorrentManager>&),
    const Common::Event<ClientEngine, TorrentEventArgs>& event) {
    CheckDisposed();
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    auto self = shared_from_this();
    Rivulo::Platform::TaskCompletionSource<void> source;
    auto task = source.GetTask();
    if (!MainLoop().Post([self, manager, source, change, &event] {
            try {
                (self.get()->*change)(manager);
            } catch (...) {
                // A failed change ends here: no handler hears of it.
                source.SetException(std::current_exception());
                return;
            }
            // The handlers run before the task completes, off the loop.
            self->events_.Post([self, manager, source, &event] {
                self->RunRegistrationHandlers(event, manager);
                source.SetResult();
            });
        })) {
        source.TrySetException(Detail::LoopRefused());
    }
    return task;
}

// Waits until the loop has run RegisterImpl, so the reference capture stays valid, and raises the
// event afterwards.
void ClientEngine::Register(const std::shared_ptr<TorrentManager>& manager) {
    CheckDisposed();
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    MainLoop().QueueWait([&] { RegisterImpl(manager); });
    RaiseRegistrationEvent(TorrentRegistered, manager);
}

Rivulo::Platform::Task<void> ClientEngine::RegisterAsync(std::shared_ptr<TorrentManager> manager) {
    return ChangeRegistrationAsync(std::move(manager), &ClientEngine::RegisterImpl, TorrentRegistered);
}

// One trip to the loop for the whole list. The result has one entry per manager in the same order,
// null for success, and handlers run just for the successful ones.
std::vector<std::exception_ptr> ClientEngine::Register(const std::vector<std::shared_ptr<TorrentManager>>& managers) {
    CheckDisposed();
    auto failures = MainLoop().QueueWait([&] { return RegisterBatchImpl(managers); });
    for (size_t i = 0; i < managers.size(); ++i) {
        if (!failures[i]) {
            RaiseRegistrationEvent(TorrentRegistered, managers[i]);
        }
    }
    return failures;
}

Rivulo::Platform::Task<std::vector<std::exception_ptr>> ClientEngine::RegisterAsync(
    std::vector<std::shared_ptr<TorrentManager>> managers) {
    CheckDisposed();
    auto self = shared_from_this();
    using Failures = std::vector<std::exception_ptr>;
    Rivulo::Platform::TaskCompletionSource<Failures> source;
    auto task = source.GetTask();
    // Shared between the loop job and the handler job, so the list is moved in once and not copied
    // again for each.
    auto batch = std::make_shared<std::vector<std::shared_ptr<TorrentManager>>>(std::move(managers));
    if (!MainLoop().Post([self, batch, source] {
            Failures failures;
            try {
                failures = self->RegisterBatchImpl(*batch);
            } catch (...) {
                source.SetException(std::current_exception());
                return;
            }
            // One strand job raises every handler in order before the task completes.
            self->events_.Post([self, batch, source, failures = std::move(failures)]() mutable {
                for (size_t i = 0; i < batch->size(); ++i) {
                    if (!failures[i]) {
                        self->RunRegistrationHandlers(self->TorrentRegistered, (*batch)[i]);
                    }
                }
                // The failures move into the result after the loop above has read them, so the
                // order matters; the move is also why the lambda is mutable.
                source.SetResult(std::move(failures));
            });
        })) {
        source.TrySetException(Detail::LoopRefused());
    }
    return task;
}

void ClientEngine::Unregister(const std::shared_ptr<TorrentManager>& manager) {
    CheckDisposed();
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    MainLoop().QueueWait([&] { UnregisterImpl(manager); });
    RaiseRegistrationEvent(TorrentUnregistered, manager);
}

Rivulo::Platform::Task<void> ClientEngine::UnregisterAsync(std::shared_ptr<TorrentManager> manager) {
    return ChangeRegistrationAsync(std::move(manager), &ClientEngine::UnregisterImpl, TorrentUnregistered);
}

// Runs on the loop. A refusal by AttachImpl throws before the list is published or renumbered.
void ClientEngine::RegisterImpl(const std::shared_ptr<TorrentManager>& manager) {
    AttachImpl(manager);
    PublishTorrents();
    UpdateQueueOrders();
}

// Each manager is tried on its own. With a null in the middle of three, the result is null,
// ArgumentNullException, null, and the other two are registered.
std::vector<std::exception_ptr> ClientEngine::RegisterBatchImpl(
    const std::vector<std::shared_ptr<TorrentManager>>& managers) {
    std::vector<std::exception_ptr> failures(managers.size());
    bool any = false;
    for (size_t i = 0; i < managers.size(); ++i) {
        try {
            if (!managers[i]) {
                throw ArgumentNullException("manager");
            }
            AttachImpl(managers[i]);
            any = true;
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
    // Published and renumbered once for the whole batch, since both walk the list, and not at all
    // if nothing was added.
    if (any) {
        PublishTorrents();
        UpdateQueueOrders();
    }
    return failures;
}

// Both refusals come before the first change, so a rejected manager leaves the lists as they were.
// The caller publishes and renumbers, which lets a batch do that once.
void ClientEngine::AttachImpl(const std::shared_ptr<TorrentManager>& manager) {
    if (manager->Engine()) {
        throw TorrentException("This manager has already been registered");
    }
    // The index can hold one hash more than once: a new manager is accepted while an older one for
    // the same torrent is waiting to be unregistered.
    const auto [first, last] = byHash_.equal_range(manager->InfoHash());
    for (auto it = first; it != last; ++it) {
        if (!it->second->PendingForUnregister()) {
            throw TorrentException("A manager for this torrent has already been registered");
        }
    }
    torrents_.push_back(manager);
    // A raw pointer is enough here because torrents_ holds the owning reference; UnregisterImpl
    // must therefore remove both entries together.
    byHash_.emplace(manager->InfoHash(), manager.get());

    std::weak_ptr<ClientEngine> weak = weak_from_this();
    const auto token = manager->PieceHashed.Add([weak](TorrentManager&, const PieceHashedEventArgs& args) {
        if (auto engine = weak.lock()) {
            engine->FlushHashedPiece(args);
        }
    });
    // The token is kept so that UnregisterImpl can take exactly this handler off again.
    registrations_.push_back({manager, token});
    // From here on Engine() names this engine, which the check at the top and the ownership checks
    // of the other methods rely on.
    manager->SetEngine(shared_from_this());
    manager->DownloadLimiter().Add(downloadLimiter_);
    manager->UploadLimiter().Add(uploadLimiter_);

    const auto torrent = manager->Torrent();
    // A manager may have no torrent yet, and a torrent need not list nodes. Nodes are passed on
    // only while the DHT is not yet ready.
    if (torrent && torrent->Nodes() && dhtEngine_->State() != DhtState::Ready) {
        try {
            dhtEngine_->Add(*torrent->Nodes());
        } catch (...) {
            // The registration stands without the nodes.
        }
    }
}

// Undoes AttachImpl on the loop. The manager must belong to this engine and be stopped; both
// checks come before any change.
void ClientEngine::UnregisterImpl(const std::shared_ptr<TorrentManager>& manager) {
    if (manager->Engine().get() != this) {
        throw TorrentException("The manager has not been registered with this engine");
    }
    if (manager->State() != Common::TorrentState::Stopped) {
        throw TorrentException("The manager must be stopped before it can be unregistered");
    }
    std::erase(torrents_, manager);
    const auto [first, last] = byHash_.equal_range(manager->InfoHash());
    // Compared by pointer, because another manager with the same hash may be in the index and has
    // to stay.
    for (auto it = first; it != last; ++it) {
        if (it->second == manager.get()) {
            byHash_.erase(it);
            break;
        }
    }
    PublishTorrents();
    UpdateQueueOrders();
    RaiseStatsUpdate();

    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->manager == manager) {
            manager->PieceHashed.Remove(it->pieceHashedToken);
            registrations_.erase(it);
            break;
        }
    }
    // With its engine cleared, the manager passes AttachImpl's first check again and can be
    // registered anew, here or elsewhere.
    manager->SetEngine(nullptr);
    manager->DownloadLimiter().Remove(downloadLimiter_);
    manager->UploadLimiter().Remove(uploadLimiter_);
}

// Checked on the caller's thread, so a wrong manager throws at once instead of through the task.
void ClientEngine::CheckRegisteredHere(const std::shared_ptr<TorrentManager>& manager) const {
    if (!manager) {
        throw ArgumentNullException("manager");
    }
    if (manager->Engine().get() != this) {
        throw TorrentException("The manager has not been registered with this engine");
    }
}

Rivulo::Platform::Task<void> ClientEngine::MoveUpAsync(std::shared_ptr<TorrentManager> manager) {
    CheckDisposed();
    CheckRegisteredHere(manager);
    auto self = shared_from_this();
    return MakeAsyncTask([self, manager] { self->MoveImpl(manager, true); });
}

Rivulo::Platform::Task<void> ClientEngine::MoveDownAsync(std::shared_ptr<TorrentManager> manager) {
    CheckDisposed();
    CheckRegisteredHere(manager);
    auto self = shared_from_this();
    return MakeAsyncTask([self, manager] { self->MoveImpl(manager, false); });
}

// Moves a torrent past its nearest queued neighbour. Torrents with queue order -1 are not in the
// queue, so passing them alone would change nothing in it. With A(0), B(-1), C(1), moving C up
// swaps it with B, then with A, and stops: C, A, B, renumbered to C 0 and A 1. Without a queued
// neighbour it travels to the end of the list.
void ClientEngine::MoveImpl(const std::shared_ptr<TorrentManager>& manager, bool up) {
    if (torrents_.size() < 2) {
        return;
    }
    // Searched again on the loop, since the manager may have been unregistered after the caller's
    // check.
    const auto found = std::find(torrents_.begin(), torrents_.end(), manager);
    if (found == torrents_.end()) {
        throw TorrentException("The manager has not been registered with this engine");
    }
    auto index = static_cast<size_t>(found - torrents_.begin());
    if (up) {
        while (index > 0) {
            // Read before the swap; afterwards this position holds the moved torrent itself.
            const bool queued = torrents_[index - 1]->QueueOrder() != -1;
            std::swap(torrents_[index], torrents_[index - 1]);
            --index;
            if (queued) {
                break;
            }
        }
    } else {
        while (index + 1 < torrents_.size()) {
            const bool queued = torrents_[index + 1]->QueueOrder() != -1;
            std::swap(torrents_[index], torrents_[index + 1]);
            ++index;
            if (queued) {
                break;
            }
        }
    }
    PublishTorrents();
    UpdateQueueOrders();
}

// Swaps the DHT engine on the loop and waits for it, so loop work never meets a half-changed one.
// A null engine turns the DHT off.
void ClientEngine::RegisterDht(std::shared_ptr<IDhtEngine> engine) {
    auto self = shared_from_this();
    MainLoop().QueueWait([&] { RegisterDhtImpl(std::move(engine)); });
}

void ClientEngine::RegisterDhtImpl(std::shared_ptr<IDhtEngine> engine) {
    // The handler comes off first, so the old engine's stop does not trigger
    // DhtEngineStateChanged.
    if (dhtEngine_) {
        dhtEngine_->StateChanged().Remove(dhtStateToken_);
        dhtEngine_->Stop();
        dhtEngine_->Dispose();
    }
    // Null becomes the empty engine again, which keeps dhtEngine_ usable without checks.
    dhtEngine_ = engine ? std::move(engine) : std::make_shared<NullDhtEngine>();
    std::weak_ptr<ClientEngine> weak = weak_from_this();
    dhtStateToken_ = dhtEngine_->StateChanged().Add([weak](IDhtEngine&, const DhtStateChangedEventArgs&) {
        if (auto engine = weak.lock()) {
            engine->DhtEngineStateChanged();
        }
    });
}

// The state event may come from another thread, so the work is queued to the loop. The state is
// read there again, because it can have changed by then; only a ready DHT gets the announcements
// and peer requests.
void ClientEngine::DhtEngineStateChanged() {
    std::weak_ptr<ClientEngine> weak = weak_from_this();
    MainLoop().Queue([weak] {
        auto engine = weak.lock();
        if (!engine || engine->dhtEngine_->State() != DhtState::Ready) {
            return;
        }
        const auto port = engine->settings_->ListenPort();
        for (const auto& manager : engine->torrents_) {
            if (!manager->CanUseDht()) {
                continue;
            }
            engine->dhtEngine_->Announce(manager->InfoHash(), port);
            engine->dhtEngine_->GetPeers(manager->InfoHash());
        }
    });
}

// The settings take the requested port first. If that is 0 and the listener binds, the last call
// replaces it with the real one.
void ClientEngine::ChangeListenEndpoint(const std::optional<EndPoint>& endpoint) {
    if (!endpoint) {
        throw ArgumentNullException("endpoint");
    }
    settings_->SetListenPort(endpoint->Port());
    listener_->ChangeEndpoint(*endpoint);
    WriteBackListenPort();
}

void ClientEngine::StartAll() {
    CheckDisposed();
    MainLoop().QueueWait([this] {
        for (const auto& manager : torrents_) {
            manager->StartImpl(false);
        }
    });
}

void ClientEngine::StopAll() {
    CheckDisposed();
    MainLoop().QueueWait([this] {
        // A stop may unregister (and so change the list) later on the loop, never inside.
        const auto torrents = torrents_;
        for (const auto& manager : torrents) {
            manager->Stop();
        }
    });
}

void ClientEngine::PauseAll() {
    CheckDisposed();
    MainLoop().QueueWait([this] {
        for (const auto& manager : torrents_) {
            manager->PauseImpl();
        }
    });
}

// Searches in list order, so if two managers share a hash during an unregistration, the earlier
// one is returned. An empty hash gives null without a trip to the loop.
std::shared_ptr<TorrentManager> ClientEngine::Find(const std::optional<InfoHash>& infoHash) {
    CheckDisposed();
    if (!infoHash) {
        return nullptr;
    }
    return MainLoop().QueueWait([&]() -> std::shared_ptr<TorrentManager> {
        for (const auto& manager : torrents_) {
            if (manager->InfoHash() == *infoHash) {
                return manager;
            }
        }
        return nullptr;
    });
}

// The predicate runs on the engine loop and holds it up for as long as it takes.
std::shared_ptr<TorrentManager> ClientEngine::Find(const std::function<bool(const TorrentManager&)>& predicate) {
    CheckDisposed();
    return MainLoop().QueueWait([&]() -> std::shared_ptr<TorrentManager> {
        for (const auto& manager : torrents_) {
            if (predicate(*manager)) {
                return manager;
            }
        }
        return nullptr;
    });
}

// A negative start counts as 0, and a start past the end gives -1, like no match. The index is
// good only until the list changes, for instance through MoveImpl.
int32_t ClientEngine::FindIndex(int32_t startIndex, const std::function<bool(const TorrentManager&)>& predicate) {
    CheckDisposed();
    return MainLoop().QueueWait([&]() -> int32_t {
        for (auto i = static_cast<size_t>(std::max(startIndex, 0)); i < torrents_.size(); ++i) {
            if (predicate(*torrents_[i])) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    });
}

int32_t ClientEngine::Count() {
    CheckDisposed();
    return MainLoop().QueueWait([&] { return static_cast<int32_t>(torrents_.size()); });
}

// Walks a copy, so an action that changes the list does not invalidate the iteration. The action
// runs on the loop.
void ClientEngine::ForEach(const std::function<void(TorrentManager&)>& action) {
    CheckDisposed();
    MainLoop().QueueWait([&] {
        const auto torrents = torrents_;
        for (const auto& manager : torrents) {
            action(*manager);
        }
    });
}

bool ClientEngine::Contains(const std::optional<InfoHash>& infoHash) {
    CheckDisposed();
    if (!infoHash) {
        return false;
    }
    return Find(infoHash) != nullptr;
}

bool ClientEngine::Contains(const std::shared_ptr<const Common::Torrent>& torrent) {
    CheckDisposed();
    if (!torrent) {
        return false;
    }
    return Contains(std::optional<InfoHash>(torrent->InfoHash()));
}

// Compares by info hash, not by object: a different manager for the same torrent also gives true.
// Without metadata the answer is false.
bool ClientEngine::Contains(const std::shared_ptr<TorrentManager>& manager) {
    CheckDisposed();
    if (!manager || !manager->HasMetadata()) {
        return false;
    }
    return Contains(std::optional<InfoHash>(manager->InfoHash()));
}

bool ClientEngine::LocalPeerSearchEnabled() const {
    return localPeerListener_->Status() != Common::ListenerStatus::NotListening;
}

void ClientEngine::SetLocalPeerSearchEnabled(bool value) {
    // The engine's switch holds over this one: an engine built without local peer discovery never
    // opens its socket.
    value = value && localPeerDiscovery_ && SupportsLocalPeerDiscovery;
    // Starts or stops the listener only when its state differs from the wanted one, so repeated
    // calls with the same value do nothing.
    const bool listening = LocalPeerSearchEnabled();
    if (!value && listening) {
        localPeerListener_->Stop();
    } else if (value && !listening) {
        localPeerListener_->Start();
    }
}

std::shared_ptr<PeerExchangeManager> ClientEngine::MakePeerExchangeManager(const std::shared_ptr<Client::PeerId>& id,
                                                                         const std::shared_ptr<TorrentManager>& manager) {
    return PeerExchangeManager::Create(std::make_unique<PeerExchangeView>(id, manager, peerExchangeInterval_));
}

// Silent while local peer search is switched off.
void ClientEngine::Broadcast(TorrentManager& manager) {
    if (localPeerListener_->Status() == Common::ListenerStatus::NotListening) {
        return;
    }
    localPeerManager_->Broadcast(manager);
}

// Adds a manager's counts to the base that UpdateStats starts from, so they stay in the engine's
// totals. With 300 bytes saved and 200 on the current monitors, the total is 500. Counts saved
// while they are still on a listed manager's monitor are added twice.
void ClientEngine::SaveStats(TorrentManager& manager) {
    std::lock_guard lock(locker_);
    const auto& monitor = manager.Monitor();
    initialTotalBytesDownloaded_ += monitor.DataBytesDownloaded() + monitor.ProtocolBytesDownloaded();
    initialTotalBytesUploaded_ += monitor.DataBytesUploaded() + monitor.ProtocolBytesUploaded();
}

void ClientEngine::RaiseTorrentCompleted(TorrentCompletedEventArgs args) {
    events_.Raise(TorrentCompleted, shared_from_this(), std::move(args));
}

void ClientEngine::RaiseCriticalException(CriticalExceptionEventArgs args) {
    events_.Raise(CriticalException, shared_from_this(), std::move(args));
}

// Needs an engine that is still owned by a shared pointer, like the other Raise methods, so it
// cannot be called from the destructor.
void ClientEngine::RaiseStatsUpdate() {
    events_.Raise(StatsUpdate, shared_from_this(), StatsUpdateEventArgs{});
}

// Pads the client version text to the 20 bytes of a BitTorrent peer id with digits from 0 to 8; a
// prefix of 8 characters gets 12 digits. The lock covers the whole loop because the draws share
// one generator.
std::string ClientEngine::GeneratePeerId() {
    std::string id = VersionInfo::ClientVersion();
    std::lock_guard lock(RandomLock());
    std::uniform_int_distribution<int> digit(0, 8);
    while (id.size() < 20) {
        id.push_back(static_cast<char>('0' + digit(Random())));
    }
    return id;
}

// One round of engine work, on the loop. The disk limits and the statistics take part on even
// ticks only, and the disk limits come first so that this tick's work already runs under them.
void ClientEngine::LogicTick() {
    const int32_t tick = ++tickCount_;
    const bool even = tick % 2 == 0;
    if (even) {
        diskManager_->WriteLimiter().UpdateChunks(settings_->MaxWriteRate(), diskManager_->WriteRate());
        diskManager_->ReadLimiter().UpdateChunks(settings_->MaxReadRate(), diskManager_->ReadRate());
    }
    processedActiveTorrentsCount_ = 0;
    connectionManager_->TryConnect();
    // A copy: a tick may change the list (a queued unregistration runs later, but a mode change
    // inside a tick can reach the engine).
    const auto torrents = torrents_;
    for (const auto& manager : torrents) {
        const auto mode = manager->Mode();
        if (!mode) {
            continue;
        }
        // A failing mode is logged and costs only its own torrent the tick; the others still run.
        try {
            mode->Tick(tick);
        } catch (...) {
            log.Write("the tick of {} failed: {}", manager->ToString(), DescribeException(std::current_exception()));
        }
    }
    // The modes may have changed torrents' states, so the queue is renumbered after all of them
    // have ticked.
    UpdateQueueOrders();
    if (even) {
        UpdateStats();
        RaiseStatsUpdate();
    }
}

void ClientEngine::UpdateQueueOrders() {
    std::lock_guard lock(locker_);
    // One lock per torrent: this runs at every registration, so a list of thousands loads in
    // time proportional to its square.
    int32_t order = 0;
    // NumberInQueue tells whether the torrent took the number. If the second of three is not
    // queued, the first gets 0 and the third gets 1, without a gap.
    for (const auto& manager : torrents_) {
        if (manager->NumberInQueue(order)) {
            ++order;
        }
    }
}

// Recomputes the totals from the saved base instead of adding to the last values, so repeated
// calls count nothing twice. Readers on other threads see the sums complete, because the lock is
// held from reset to last addition.
void ClientEngine::UpdateStats() {
    {
        std::lock_guard lock(locker_);
        totalDownloadSpeed_ = 0;
        totalUploadSpeed_ = 0;
        totalBytesDownloaded_ = initialTotalBytesDownloaded_;
        totalBytesUploaded_ = initialTotalBytesUploaded_;
        for (const auto& manager : torrents_) {
            const auto& monitor = manager->Monitor();
            totalDownloadSpeed_ += monitor.DownloadSpeed();
            totalUploadSpeed_ += monitor.UploadSpeed();
            totalBytesDownloaded_ += monitor.DataBytesDownloaded() + monitor.ProtocolBytesDownloaded();
            totalBytesUploaded_ += monitor.DataBytesUploaded() + monitor.ProtocolBytesUploaded();
        }
    }
    // Outside the lock, which covers just the engine's sums.
    for (const auto& manager : torrents_) {
        manager->UpdateStats();
    }
}

namespace {
// On the loop.
bool StillVerified(const TorrentManager& manager, int32_t index) {
    // The range is checked before Get, so an index outside the bitfield counts as not verified.
    const auto& verified = manager.Bitfield();
    return index >= 0 && index < verified.Length() && verified.Get(index);
}
// A verified piece that is not recorded as stored yet.
bool StillVerifiedAndUnstored(TorrentManager& manager, int32_t index) {
    // A stored bitfield too short for the index counts as not stored, which leads to another
    // flush.
    const auto& stored = manager.StoredBitfield();
    return StillVerified(manager, index) && !(index < stored.Length() && stored.Get(index));
}
}  // namespace

// Takes a piece from hashed to stored. A piece that passed is flushed by the disk manager, and
// RaisePieceStored follows on the loop once that has succeeded. After a failure the method is run
// again following a delay, and so on until the flush succeeds, the piece is no longer verified or
// already stored, or the engine is gone.
void ClientEngine::FlushHashedPiece(const PieceHashedEventArgs& args) {
    const auto& manager = args.TorrentManager();
    if (manager->State() == Common::TorrentState::Hashing) {
        return;
    }
    // A retry can arrive after the manager was unregistered or given to another engine; then this
    // engine leaves the piece alone.
    if (manager->Engine().get() != this) {
        return;
    }
    if (!args.HashPassed()) {
        // Nothing new to store: the piece is only no longer known to be in storage.
        MainLoop().Queue([manager, args] { manager->RaisePieceStored(args); });
        return;
    }
    std::weak_ptr<ClientEngine> weak = weak_from_this();
    const auto delay = flushRetryDelay_;
    // The callback need not run on the loop, so both outcomes hand their work over to it before
    // touching the manager's bitfields. The engine is held weakly, so a flush in progress does not
    // keep it alive.
    diskManager_->QueueFlush(manager, args.PieceIndex(), [weak, manager, args, delay](bool successful) {
        if (successful) {
            MainLoop().Queue([manager, args] {
                // Lost meanwhile (and perhaps downloading again): its flush stores nothing.
                if (StillVerified(*manager, args.PieceIndex())) {
                    manager->RaisePieceStored(args);
                }
            });
            return;
        }
        MainLoop().Post([weak, args, delay] {
            MainLoop().QueueTimeout(delay, [weak, args] {
                auto engine = weak.lock();
                // The piece is checked again after the delay, since it may have been lost or
                // stored in the meantime. Returning false below makes this a single shot; a
                // further failure sets up its own timer.
                if (engine && !engine->disposed_ && StillVerifiedAndUnstored(*args.TorrentManager(), args.PieceIndex())) {
                    engine->FlushHashedPiece(args);
                }
                return false;
            });
        });
    });
}

}  // namespace Zelvano::Client
