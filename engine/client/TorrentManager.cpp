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

namespace Zelvano::Client {

namespace {

std::vector<RawTrackerTier> TiersOf(const RawTrackerTiers& tiers) {
    std::vector<RawTrackerTier> result;
    result.reserve(static_cast<size_t>(tiers.Count()));
    for (const auto& tier : tiers) {
        result.push_back(tier);
    }
    return result;
}

// A resumed start: the Stopped announce is polled this often, looked at first after FirstLook, and
// waited for at most LongestWait more.
constexpr auto Poll = std::chrono::milliseconds(100);
constexpr auto FirstLook = std::chrono::seconds(1);
constexpr auto LongestWait = std::chrono::seconds(5);

bool IsIdleState(Common::TorrentState state) {
    return state == Common::TorrentState::Stopped || state == Common::TorrentState::Stopping ||
           state == Common::TorrentState::Error;
}

// The torrent as the disk manager sees it; a view that outlives its torrent answers as an empty one.
class DiskTorrentView final : public IDiskTorrent {
public:
    explicit DiskTorrentView(std::weak_ptr<TorrentManager> manager, Zelvano::InfoHash infoHash)
        : manager_(std::move(manager)), infoHash_(infoHash) {}

    bool HasMetadata() const override {
        const auto manager = manager_.lock();
        return manager && manager->HasMetadata();
    }
    Zelvano::InfoHash InfoHash() const override { return infoHash_; }
    std::shared_ptr<const FileList> Files() const override {
        const auto manager = manager_.lock();
        const auto torrent = manager ? manager->Torrent() : nullptr;
        if (!torrent) {
            return std::make_shared<const FileList>();
        }
        return std::shared_ptr<const FileList>(torrent, &torrent->Files());
    }
    int32_t PieceLength() const override {
        const auto manager = manager_.lock();
        return manager ? manager->PieceLength() : 0;
    }
    int64_t Size() const override {
        const auto manager = manager_.lock();
        return manager ? manager->Size() : 0;
    }
    std::string Name() const override {
        const auto manager = manager_.lock();
        return manager ? manager->ToString() : std::string();
    }
    bool InErrorMode() const override {
        const auto manager = manager_.lock();
        return !manager || manager->State() == Common::TorrentState::Error;
    }
    void SetError(Client::Error error) override {
        if (const auto manager = manager_.lock()) {
            manager->EnterError(std::move(error));
        }
    }
    void PiecesLost(const std::vector<int32_t>& pieces) override {
        if (const auto manager = manager_.lock()) {
            manager->PiecesLost(pieces);
        }
    }

private:
    std::weak_ptr<TorrentManager> manager_;
    Zelvano::InfoHash infoHash_;
};

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

std::shared_ptr<TorrentManager> TorrentManager::Create(std::shared_ptr<Common::Torrent> torrent, SaveFolder saveFolder,
                                                       std::shared_ptr<TorrentSettings> settings) {
    if (!torrent) {
        throw ArgumentNullException("torrent");
    }
    std::string baseDirectory = torrent->Files().size() == 1 ? std::string() : torrent->Name();
    return Create(std::move(torrent), std::move(saveFolder), std::move(settings), std::move(baseDirectory));
}

std::shared_ptr<TorrentManager> TorrentManager::Create(std::shared_ptr<Common::Torrent> torrent, SaveFolder saveFolder,
                                                       std::shared_ptr<TorrentSettings> settings,
                                                       std::optional<std::string> baseDirectory) {
    if (!torrent) {
        throw ArgumentNullException("torrent");
    }
    if (!settings) {
        throw ArgumentNullException("settings");
    }
    if (!baseDirectory) {
        throw ArgumentNullException("baseDirectory");
    }
    const auto infoHash = torrent->InfoHash();
    auto manager = std::make_shared<TorrentManager>(Key{}, infoHash, torrent, std::move(saveFolder),
                                                    std::move(settings), std::nullopt);
    manager->Initialise(TiersOf(torrent->AnnounceUrls()));
    manager->pieceManager_->ChangePicker(manager->CreateStandardPicker(), manager->bitfield_, torrent->Files());
    return manager;
}

std::shared_ptr<TorrentManager> TorrentManager::Create(std::optional<Zelvano::InfoHash> infoHash, SaveFolder saveFolder,
                                                       std::shared_ptr<TorrentSettings> settings,
                                                       SaveFolder torrentFolder,
                                                       std::optional<std::vector<RawTrackerTier>> announces) {
    if (!infoHash) {
        throw ArgumentNullException("infoHash");
    }
    if (!settings) {
        throw ArgumentNullException("settings");
    }
    if (!torrentFolder) {
        throw ArgumentNullException("torrentFolder");
    }
    if (!announces) {
        throw ArgumentNullException("announces");
    }
    auto manager = std::make_shared<TorrentManager>(Key{}, *infoHash, nullptr, std::move(saveFolder),
                                                    std::move(settings), std::move(torrentFolder));
    manager->Initialise(*announces);
    return manager;
}

std::shared_ptr<TorrentManager> TorrentManager::Create(std::shared_ptr<MagnetLink> magnetLink, SaveFolder saveFolder,
                                                       std::shared_ptr<TorrentSettings> settings,
                                                       SaveFolder torrentFolder) {
    if (!magnetLink) {
        throw ArgumentNullException("magnetLink");
    }
    if (!magnetLink->InfoHash()) {
        throw ArgumentNullException("infoHash");
    }
    if (!saveFolder) {
        throw ArgumentNullException("saveFolder");
    }
    if (!settings) {
        throw ArgumentNullException("settings");
    }
    if (!torrentFolder) {
        throw ArgumentNullException("torrentFolder");
    }
    std::vector<RawTrackerTier> tiers{magnetLink->AnnounceUrls()};
    return Create(magnetLink->InfoHash(), std::move(saveFolder), std::move(settings), std::move(torrentFolder),
                  std::move(tiers));
}

TorrentManager::TorrentManager(Key, Zelvano::InfoHash infoHash, std::shared_ptr<Common::Torrent> torrent,
                               SaveFolder saveFolder, std::shared_ptr<TorrentSettings> settings,
                               SaveFolder torrentFolder)
    : infohash_(infoHash), settings_(std::move(settings)), torrentFolder_(std::move(torrentFolder)),
      saveFolder_(std::move(saveFolder)), torrent_(std::move(torrent)),
      lastCalledInactivePeerManager_(std::chrono::steady_clock::now()) {}

TorrentManager::~TorrentManager() {
    if (dhtSubscribed_) {
        dhtSubscribed_->PeersFound().Remove(dhtToken_);
    }
}

void TorrentManager::Initialise(const std::vector<RawTrackerTier>& announces) {
    const int32_t pieces = torrent_ ? torrent_->Pieces().Count() : 1;
    bitfield_ = std::make_shared<Common::BitField>(pieces);
    storedBitfield_ = bitfield_->Clone();
    inactivePeerManager_ = std::make_unique<Client::InactivePeerManager>(*static_cast<IChokingTorrent*>(this));
    pieceManager_ = std::make_unique<Client::PieceManager>(*static_cast<IPieceTorrent*>(this));
    trackerManager_ = std::make_unique<Tracker::TrackerManager>(weak_from_this(), infohash_, announces);
    diskTorrent_ = std::make_shared<DiskTorrentView>(weak_from_this(), infohash_);
    // Nothing else knows the manager yet: the first mode needs no trip to the loop.
    mode_ = std::make_shared<StoppedMode>(*this);
    state_ = mode_->State();
    movable_ = mode_->Movable();
    CreateRateLimiters();
    if (torrent_) {
        for (const auto& file : torrent_->Files()) {
            file->SetTargetFolder(saveFolder_);
        }
    }
}

void TorrentManager::CreateRateLimiters() {
    auto download = std::make_shared<RateLimiter>();
    download->UpdateChunks(0, 0);
    downloadLimiter_ = std::make_shared<RateLimiterGroup>();
    downloadLimiter_->Add(std::make_shared<PauseLimiter>(*this));
    downloadLimiter_->Add(download);

    auto upload = std::make_shared<RateLimiter>();
    upload->UpdateChunks(0, 0);
    uploadLimiter_ = std::make_shared<RateLimiterGroup>();
    uploadLimiter_->Add(std::make_shared<PauseLimiter>(*this));
    uploadLimiter_->Add(upload);
}

// ---- Thread-safe reads ---------------------------------------------------------------------------

Common::TorrentState TorrentManager::State() const noexcept {
    if (ClientEngine::MainLoop().IsInLoopContext() && mode_) {
        return mode_->State();
    }
    return state_.load();
}

std::shared_ptr<const Common::Torrent> TorrentManager::Torrent() const {
    std::lock_guard lock(torrentLock_);
    return torrent_;
}

bool TorrentManager::CanUseDht() const {
    const auto torrent = Torrent();
    return settings_->UseDht() && !(torrent && torrent->IsPrivate());
}

bool TorrentManager::Complete() const {
    const auto torrent = Torrent();
    std::lock_guard lock(locker_);
    if (!torrent) {
        return bitfield_->AllTrue();
    }
    for (const auto& file : torrent->Files()) {
        if (file->Priority() == Common::Priority::DoNotDownload) {
            continue;
        }
        if (file->StartPieceIndex() <= file->EndPieceIndex() &&
            bitfield_->FirstFalse(file->StartPieceIndex(), file->EndPieceIndex()) != -1) {
            return false;
        }
        if (!file->BitField().AllTrue() || !file->StoredBitfield().AllTrue()) {
            return false;
        }
    }
    return true;
}

double TorrentManager::Progress() const {
    const auto torrent = Torrent();
    std::lock_guard lock(locker_);
    if (!torrent) {
        return static_cast<double>(bitfield_->TrueCount()) / static_cast<double>(bitfield_->Length()) * 100.0;
    }
    int64_t set = 0;
    int64_t length = 0;
    for (const auto& file : torrent->Files()) {
        if (file->Priority() == Common::Priority::DoNotDownload) {
            continue;
        }
        set += file->BitField().TrueCount();
        length += file->BitField().Length();
    }
    if (length < 1) {
        return 100.0;
    }
    return static_cast<double>(set) / static_cast<double>(length) * 100.0;
}

std::optional<Error> TorrentManager::Error() const {
    std::lock_guard lock(locker_);
    return error_;
}

int32_t TorrentManager::QueueOrder() const {
    std::lock_guard lock(locker_);
    return movable_ ? queueOrder_ : -1;
}

void TorrentManager::SetQueueOrder(int32_t value) {
    std::lock_guard lock(locker_);
    if (movable_) {
        queueOrder_ = value;
    }
}

bool TorrentManager::NumberInQueue(int32_t order) {
    std::lock_guard lock(locker_);
    if (movable_) {
        queueOrder_ = order;
    }
    return movable_;
}

int32_t TorrentManager::Seeds() const {
    std::lock_guard lock(locker_);
    return seeds_;
}

int32_t TorrentManager::Leeches() const {
    std::lock_guard lock(locker_);
    return leeches_;
}

TorrentManager::TimePoint TorrentManager::StartTime() const {
    std::lock_guard lock(locker_);
    return startTime_;
}

void TorrentManager::SetStartTime(TimePoint value) {
    std::lock_guard lock(locker_);
    startTime_ = value;
}

TorrentManager::SaveFolder TorrentManager::GetSaveFolder() const {
    std::lock_guard lock(locker_);
    return saveFolder_;
}

void TorrentManager::SetSaveFolder(SaveFolder folder) {
    std::lock_guard lock(locker_);
    saveFolder_ = std::move(folder);
}

std::shared_ptr<ClientEngine> TorrentManager::Engine() const {
    std::lock_guard lock(engineLock_);
    return engine_.lock();
}

void TorrentManager::SetEngine(const std::shared_ptr<ClientEngine>& engine) {
    std::lock_guard lock(engineLock_);
    engine_ = engine;
    if (engine) {
        engineSettings_ = engine->SettingsPtr();
    }
}

bool TorrentManager::IsPaused() const { return state_.load() == Common::TorrentState::Paused || moving_.load(); }

bool TorrentManager::IsInEndGame() const noexcept {
    return State() == Common::TorrentState::Downloading && isInEndGame_.load();
}

int32_t TorrentManager::OpenConnections() const {
    return ClientEngine::MainLoop().QueueWait([this] { return static_cast<int32_t>(peers_.ConnectedPeers.size()); });
}

std::string TorrentManager::ToString() const {
    const auto torrent = Torrent();
    return torrent ? torrent->Name() : std::string("<Metadata Mode>");
}

// ---- Mode ----------------------------------------------------------------------------------------

std::shared_ptr<Client::Mode> TorrentManager::Mode() const {
    std::lock_guard lock(modeLock_);
    return mode_;
}

void TorrentManager::SetMode(std::shared_ptr<Client::Mode> mode) {
    ClientEngine::MainLoop().QueueWait([&] {
        auto old = mode_;
        {
            std::lock_guard lock(modeLock_);
            mode_ = mode;
        }
        PublishState();
        if (old) {
            RaiseTorrentStateChanged(old->State(), mode->State());
        }
        // Connections made while the metadata was fetched never told their pieces to this
        // torrent: they start over, and outgoing peers are dialled again.
        if (torrent_ && dynamic_cast<MetadataMode*>(old.get()) != nullptr &&
            dynamic_cast<MetadataMode*>(mode.get()) == nullptr) {
            const auto peers = peers_.ConnectedPeers;
            for (const auto& id : peers) {
                if (id) {
                    CleanupSocket(*id, "Metadata received");
                }
            }
        }
        mode->Tick(0);
        // `old` goes here, unless work still under way holds it.
    });
}

void TorrentManager::PublishState() {
    if (!mode_) {
        return;
    }
    const auto state = mode_->State();
    const bool movable = mode_->Movable();
    std::lock_guard lock(locker_);
    state_ = state;
    movable_ = movable;
}

void TorrentManager::RaiseTorrentStateChanged(Common::TorrentState oldState, Common::TorrentState newState) {
    if (oldState == newState) {
        return;
    }
    events_.Raise(TorrentStateChanged, shared_from_this(), TorrentStateChangedEventArgs(shared_from_this(), oldState, newState));
}

// ---- Checks --------------------------------------------------------------------------------------

void TorrentManager::CheckRegistered() const {
    const auto engine = Engine();
    if (!engine) {
        throw TorrentException("This manager has not been registed with an Engine");
    }
    if (engine->Disposed()) {
        throw InvalidOperationException("The registered engine has been disposed");
    }
}

void TorrentManager::CheckMetadata() const {
    if (!HasMetadata()) {
        throw InvalidOperationException("This action cannot be performed until metadata has been retrieved");
    }
}

// ---- Lifecycle -----------------------------------------------------------------------------------

void TorrentManager::Start(bool resume) {
    ClientEngine::MainLoop().QueueWait([&] { StartImpl(resume); });
}

Rivulo::Platform::Task<void> TorrentManager::StartAsync(bool resume) {
    auto self = shared_from_this();
    return ClientEngine::MakeAsyncTask([self, resume] { self->StartImpl(resume); });
}

void TorrentManager::StartImpl(bool resume) {
    CheckRegistered();
    const auto engine = Engine();
    if (!GetSaveFolder()) {
        {
            std::lock_guard lock(locker_);
            error_ = Client::Error(Reason::WriteFailure,
                                   std::make_exception_ptr(InvalidSaveFolderException(torrent_ ? torrent_->Name() : "")));
        }
        SetMode(std::make_shared<ErrorMode>(*this));
        return;
    }
    engine->Start();
    if (State() == Common::TorrentState::Paused) {
        SetMode(std::make_shared<DownloadMode>(*this));
        return;
    }
    if (!torrent_) {
        if (trackerManager_->CurrentTracker()) {
            trackerManager_->Announce(Common::TorrentEvent::Started);
        }
        SetMode(std::make_shared<MetadataMode>(*this, torrentFolder_));
        StartDht();
        return;
    }
    VerifyHashState();
    if (!hashChecked_) {
        const auto state = State();
        if (state == Common::TorrentState::Hashing && !resume) {
            return;
        }
        if (state == Common::TorrentState::Hashing) {
            if (auto hashing = std::dynamic_pointer_cast<HashingMode>(mode_)) {
                hashing->ResumeHashing();
                return;
            }
        }
        // The check starts the torrent when it ends. A torrent that cannot be checked now is left
        // as it is, as a posted check would leave it.
        if (mode_->CanHashCheck()) {
            HashCheckImpl(true);
        }
        return;
    }
    const auto state = State();
    if (state == Common::TorrentState::Seeding || state == Common::TorrentState::Downloading) {
        return;
    }
    if (state != Common::TorrentState::MetadataReady && trackerManager_->CurrentTracker()) {
        if (trackerManager_->CurrentTracker()->CanScrape()) {
            trackerManager_->Scrape();
        }
        if (resume) {
            AnnounceStartedAfterStopped(trackerManager_->Announce(Common::TorrentEvent::Stopped));
        } else {
            trackerManager_->Announce(Common::TorrentEvent::Started);
        }
    }
    // Before the new mode's first tick, which SetMode runs: its web-seed step reads the start
    // time, and the requests it makes must not be reset away.
    SetStartTime(engine->Clock().Now());
    pieceManager_->Reset();
    if (Complete() && settings_->InitialSeedingEnabled() && ClientEngine::SupportsInitialSeed) {
        SetMode(std::make_shared<InitialSeedingMode>(*this));
    } else {
        SetMode(std::make_shared<DownloadMode>(*this));
    }
    engine->Broadcast(*this);
    StartDht();
}

void TorrentManager::AnnounceStartedAfterStopped(std::shared_ptr<Common::WaitHandle> stopped) {
    // The loop is never held up: a timeout polls the Stopped announce, and Started follows it
    // once that is over, or at the latest 1 + 5 seconds after the start.
    const auto engine = Engine();
    if (!engine) {
        return;
    }
    const auto begin = engine->Clock().Now();
    const auto generation = startGeneration_;
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    std::weak_ptr<ClientEngine> weakEngine = engine;
    ClientEngine::MainLoop().QueueTimeout(Poll, [weak, weakEngine, stopped, begin, generation] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        if (!self || !engine || self->startGeneration_ != generation || IsIdleState(self->State())) {
            return false;
        }
        const auto elapsed = engine->Clock().Now() - begin;
        if (elapsed < FirstLook) {
            return true;
        }
        if (!stopped->WaitFor(std::chrono::milliseconds(0)) && elapsed < FirstLook + LongestWait) {
            return true;
        }
        self->trackerManager_->Announce(Common::TorrentEvent::Started);
        return false;
    });
}

void TorrentManager::VerifyHashState() {
    if (!torrent_ || !hashChecked_) {
        return;
    }
    const auto engine = Engine();
    if (!engine) {
        return;
    }
    std::vector<FilePtr> files;
    for (const auto& file : torrent_->Files()) {
        if (file->BitField().TrueCount() > 0 && file->Length() > 0) {
            files.push_back(file);
        }
    }
    hashChecked_ = engine->DiskManager().CheckAllFilesExist(shared_from_this(), files);
}

void TorrentManager::StartDht() {
    if (dhtInitialised_) {
        return;
    }
    dhtInitialised_ = true;
    const auto engine = Engine();
    if (!engine) {
        return;
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    if (dhtSubscribed_) {
        dhtSubscribed_->PeersFound().Remove(dhtToken_);
    }
    dhtSubscribed_ = engine->DhtEngine();
    dhtToken_ = dhtSubscribed_->PeersFound().Add([weak](IDhtEngine&, const PeersFoundEventArgs& e) {
        if (auto self = weak.lock()) {
            self->DhtPeersFound(e);
        }
    });
    if (CanUseDht()) {
        dhtSubscribed_->GetPeers(infohash_);
    }
    const auto generation = startGeneration_;
    ClientEngine::MainLoop().QueueTimeout(std::chrono::minutes(10), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->startGeneration_ != generation || !self->dhtInitialised_ || !self->mode_ ||
            !self->mode_->CanAcceptConnections()) {
            return false;
        }
        const auto engine = self->Engine();
        if (!engine) {
            return false;
        }
        const auto max = self->settings_->MaxConnections();
        if (self->CanUseDht() && (self->peers_.Available() < max || max == 0)) {
            engine->DhtEngine()->Announce(self->infohash_, engine->Settings().ListenPort());
        }
        return true;
    });
}

void TorrentManager::DhtPeersFound(const PeersFoundEventArgs& e) {
    if (e.InfoHash() != infohash_) {
        return;
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    auto peers = e.Peers();
    ClientEngine::MainLoop().Queue([weak, peers] {
        if (auto self = weak.lock()) {
            const auto added = self->AddPeersCore(peers);
            self->RaisePeersFound(
                std::make_shared<DhtPeersAdded>(self, added, static_cast<int32_t>(peers.size())));
        }
    });
}

void TorrentManager::Stop(bool unregister) {
    auto self = shared_from_this();
    ClientEngine::MainLoop().Queue([self, unregister] {
        self->SetPendingForUnregister(unregister);
        self->StopImpl();
    });
}

Rivulo::Platform::Task<void> TorrentManager::StopAsync(bool unregister) {
    auto self = shared_from_this();
    return ClientEngine::MakeAsyncTask([self, unregister] {
        self->SetPendingForUnregister(unregister);
        self->StopImpl();
    });
}

void TorrentManager::Stop() {
    ClientEngine::MainLoop().QueueWait([&] { StopImpl(); });
}

void TorrentManager::StopImpl() {
    if (State() == Common::TorrentState::Error) {
        {
            std::lock_guard lock(locker_);
            error_.reset();
        }
        // The disk stop runs here too, so that nothing cached or queued is written out later; the
        // torrent is stopped at once, and a new start queues behind it on the disk.
        if (const auto engine = Engine()) {
            auto self = shared_from_this();
            engine->DiskManager().CancelPendingOperations(self);
            engine->DiskManager().CloseFileStreams(self);
        }
        SetMode(std::make_shared<StoppedMode>(*this));
        return;
    }
    if (std::dynamic_pointer_cast<StoppingMode>(mode_)) {
        return;
    }
    if (const auto engine = Engine()) {
        engine->SaveStats(*this);
    }
    if (State() != Common::TorrentState::Stopped) {
        if (dhtSubscribed_) {
            dhtSubscribed_->PeersFound().Remove(dhtToken_);
            dhtSubscribed_.reset();
        }
        dhtInitialised_ = false;
        ++startGeneration_;
        SetMode(std::make_shared<StoppingMode>(*this));
    }
}

void TorrentManager::Pause() {
    ClientEngine::MainLoop().QueueWait([&] { PauseImpl(); });
}

Rivulo::Platform::Task<void> TorrentManager::PauseAsync() {
    auto self = shared_from_this();
    return ClientEngine::MakeAsyncTask([self] { self->PauseImpl(); });
}

void TorrentManager::PauseImpl() {
    CheckRegistered();
    if (std::dynamic_pointer_cast<DownloadMode>(mode_)) {
        SetMode(std::make_shared<PausedMode>(*this));
    }
}

void TorrentManager::HashCheck(bool autoStart) {
    auto self = shared_from_this();
    ClientEngine::MainLoop().Queue([self, autoStart] { self->HashCheckImpl(autoStart); });
}

void TorrentManager::HashCheckImpl(bool autoStart) {
    if (!mode_->CanHashCheck()) {
        throw TorrentException(std::string("A hashcheck can only be performed when the manager is stopped. State is: ") +
                               std::string(Common::ToString(State())));
    }
    CheckRegistered();
    const auto engine = Engine();
    SetStartTime(engine->Clock().Now());
    SetMode(std::make_shared<HashingMode>(*this, autoStart, false));
    engine->Start();
}

// ---- Peers, pickers, magnet link -----------------------------------------------------------------

void TorrentManager::AddPeers(const std::shared_ptr<Peer>& peer) {
    if (!peer) {
        throw ArgumentNullException("peer");
    }
    const auto torrent = Torrent();
    if (torrent && torrent->IsPrivate()) {
        throw InvalidOperationException("You cannot add external peers to a private torrent");
    }
    ClientEngine::MainLoop().QueueWait([&] { AddPeersCore(peer); });
}

void TorrentManager::AddPeers(const std::vector<std::shared_ptr<Peer>>& peers) {
    const auto torrent = Torrent();
    if (torrent && torrent->IsPrivate()) {
        throw InvalidOperationException("You cannot add external peers to a private torrent");
    }
    ClientEngine::MainLoop().QueueWait([&] { AddPeersCore(peers); });
}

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
    peers_.AvailablePeers.Add(peer);
    RaisePeerFound(PeerAddedEventArgs(shared_from_this(), peer));
    return 1;
}

int32_t TorrentManager::AddPeersCore(const std::vector<std::shared_ptr<Peer>>& peers) {
    // One index for the whole list: a look-up per peer, not a scan of every list.
    PeerManager::Index known(peers_);
    int32_t added = 0;
    for (const auto& peer : peers) {
        if (!peer || known.Contains(*peer) || inactivePeerManager_->Contains(peer->ConnectionUri())) {
            continue;
        }
        peers_.AvailablePeers.Add(peer);
        known.Add(peer);
        RaisePeerFound(PeerAddedEventArgs(shared_from_this(), peer));
        ++added;
    }
    return added;
}

void TorrentManager::ChangePicker(std::shared_ptr<PiecePicker> picker) {
    if (!picker) {
        throw ArgumentNullException("picker");
    }
    CheckMetadata();
    ClientEngine::MainLoop().QueueWait([&] { pieceManager_->ChangePicker(picker, bitfield_, torrent_->Files()); });
}

Rivulo::Platform::Task<void> TorrentManager::ChangePickerAsync(std::shared_ptr<PiecePicker> picker) {
    if (!picker) {
        throw ArgumentNullException("picker");
    }
    CheckMetadata();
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
    std::weak_ptr<const TorrentManager> weak = weak_from_this();
    layout.SetIsInEndGame = [weak](bool value) {
        if (auto self = std::const_pointer_cast<TorrentManager>(weak.lock())) {
            self->SetIsInEndGame(value);
        }
    };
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

std::vector<std::shared_ptr<PeerId>> TorrentManager::GetPeers() {
    return ClientEngine::MainLoop().QueueWait([&] {
        return std::vector<std::shared_ptr<PeerId>>(peers_.ConnectedPeers.begin(), peers_.ConnectedPeers.end());
    });
}

Rivulo::Platform::Task<void> TorrentManager::MoveUpAsync() {
    CheckRegistered();
    return Engine()->MoveUpAsync(shared_from_this());
}

Rivulo::Platform::Task<void> TorrentManager::MoveDownAsync() {
    CheckRegistered();
    return Engine()->MoveDownAsync(shared_from_this());
}

void TorrentManager::InstallMetadata(std::shared_ptr<Common::Torrent> torrent) {
    if (!torrent) {
        throw ArgumentNullException("torrent");
    }
    SetTorrent(torrent);
    const int32_t pieces = torrent->Pieces().Count();
    {
        std::lock_guard lock(locker_);
        bitfield_ = std::make_shared<Common::BitField>(pieces);
        storedBitfield_ = Common::BitField(pieces);
    }
    pieceManager_->ChangePicker(CreateStandardPicker(), bitfield_, torrent->Files());
    const auto folder = GetSaveFolder();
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
    if (torrent_ && !newTorrentName_.empty()) {
        torrent_->SetName(newTorrentName_);
    }
}

// ---- Errors --------------------------------------------------------------------------------------

void TorrentManager::SetError(Client::Reason reason, std::exception_ptr failure) {
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    ClientEngine::MainLoop().Queue([weak, reason, failure] {
        auto self = weak.lock();
        if (!self || self->State() == Common::TorrentState::Error) {
            return;
        }
        auto stored = failure;
        try {
            std::rethrow_exception(failure);
        } catch (const PathTooLongException& cause) {
            stored = std::make_exception_ptr(PathTooLongException(self->ToString(), cause));
        } catch (...) {
        }
        {
            std::lock_guard lock(self->locker_);
            self->error_ = Client::Error(reason, stored);
        }
        self->SetMode(std::make_shared<ErrorMode>(*self));
    });
}

void TorrentManager::EnterError(Client::Error error) {
    if (State() == Common::TorrentState::Error) {
        return;
    }
    {
        std::lock_guard lock(locker_);
        error_ = std::move(error);
    }
    SetMode(std::make_shared<ErrorMode>(*this));
}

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
        SetFileBits(index, index, args.HashPassed(), false);
    }
    if (args.HashPassed()) {
        for (const auto& id : peers_.ConnectedPeers) {
            std::erase(id->IsAllowedFastPieces(), index);
        }
    }
    if (const auto& unhashed = pieceManager_->UnhashedPieces(); unhashed && index >= 0 && index < unhashed->Length()) {
        unhashed->Set(index, false);
    }
    events_.Raise(PieceHashed, shared_from_this(), args);
}

void TorrentManager::RaisePieceStored(const PieceHashedEventArgs& args) {
    const auto index = args.PieceIndex();
    {
        std::lock_guard lock(locker_);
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

// ---- ITrackerTorrent and IModeTorrent ------------------------------------------------------------

std::shared_ptr<IModeEngine> TorrentManager::ModeEngine() const { return Engine(); }

bool TorrentManager::IsNetworkAvailable() const {
    const auto engine = Engine();
    return engine && engine->ConnectionManager().IsNetworkAvailable();
}

std::string TorrentManager::LocalPeerId() const {
    const auto engine = Engine();
    return engine ? engine->PeerId() : std::string();
}

void TorrentManager::AddTrackerPeers(const std::vector<std::shared_ptr<Peer>>& peers,
                                     const std::shared_ptr<Tracker::Tracker>& tracker) {
    peers_.BusyPeers.clear();
    const auto added = AddPeersCore(peers);
    RaisePeersFound(std::make_shared<Tracker::TrackerPeersAdded>(shared_from_this(), added,
                                                                 static_cast<int32_t>(peers.size()), tracker));
}

// ---- IPeerTorrent --------------------------------------------------------------------------------

const Client::EngineSettings& TorrentManager::EngineSettings() const {
    static const Client::EngineSettings defaults;
    std::lock_guard lock(engineLock_);
    return engineSettings_ ? *engineSettings_ : defaults;
}

void TorrentManager::HandleMessage(PeerId& id, Messages::PeerMessage& message) {
    if (mode_) {
        mode_->HandleMessage(id, message);
    }
}

void TorrentManager::ProcessQueue(PeerId& id) {
    if (const auto engine = Engine()) {
        engine->ConnectionManager().ProcessQueue(id);
    }
}

void TorrentManager::QueueWait(const std::function<void()>& work) { ClientEngine::MainLoop().QueueWait(work); }

// ---- IPieceTorrent -------------------------------------------------------------------------------

int32_t TorrentManager::PieceLength() const {
    const auto torrent = Torrent();
    return torrent ? torrent->PieceLength() : 0;
}

int64_t TorrentManager::Size() const {
    const auto torrent = Torrent();
    return torrent ? torrent->Size() : 0;
}

bool TorrentManager::IsValidHash(std::span<const uint8_t> hash, int32_t pieceIndex) const {
    const auto torrent = Torrent();
    return torrent && torrent->Pieces().IsValid(hash, pieceIndex);
}

bool TorrentManager::IsWebSeed(const PeerId& id) const {
    static constexpr std::string_view prefix = "-WebSeed-";
    const auto& peerId = id.PeerID();
    return peerId.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), peerId.begin());
}

const Rivulo::Platform::IClock& TorrentManager::Clock() const {
    if (const auto engine = Engine()) {
        return engine->Clock();
    }
    return Rivulo::Platform::SystemClock::Instance();
}

void TorrentManager::QueueWrite(int64_t offset, std::span<const uint8_t> data, std::function<void(WriteResult)> done) {
    const auto engine = Engine();
    if (!engine) {
        done(WriteResult::Cancelled);
        return;
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    engine->DiskManager().QueueWrite(shared_from_this(), offset, data, static_cast<int32_t>(data.size()),
                                     [weak, done](bool successful) {
                                         // The piece manager takes its results on the loop.
                                         ClientEngine::MainLoop().Queue([weak, done, successful] {
                                             if (successful) {
                                                 done(WriteResult::Written);
                                                 return;
                                             }
                                             auto self = weak.lock();
                                             const bool stopped = !self || IsIdleState(self->State());
                                             done(stopped ? WriteResult::Cancelled : WriteResult::Failed);
                                         });
                                     });
}

void TorrentManager::QueueWrites(std::vector<BlockWrite> writes, std::function<void(std::vector<WriteResult>)> done) {
    const auto engine = Engine();
    if (!engine) {
        done(std::vector<WriteResult>(writes.size(), WriteResult::Cancelled));
        return;
    }
    std::vector<IDiskManager::BlockWrite> requests;
    requests.reserve(writes.size());
    for (const BlockWrite& write : writes) {
        requests.push_back({write.offset, write.data});
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    // Delivered on the loop, in one task for the batch.
    engine->DiskManager().QueueWrites(shared_from_this(), std::move(requests),
                                      [weak, done = std::move(done)](std::vector<bool> written) {
                                          auto self = weak.lock();
                                          const bool stopped = !self || IsIdleState(self->State());
                                          std::vector<WriteResult> results;
                                          results.reserve(written.size());
                                          for (bool ok : written) {
                                              results.push_back(ok        ? WriteResult::Written
                                                                : stopped ? WriteResult::Cancelled
                                                                          : WriteResult::Failed);
                                          }
                                          done(std::move(results));
                                      });
}

void TorrentManager::Defer(std::function<void()> work) {
    ClientEngine::MainLoop().Queue(std::move(work));
}

void TorrentManager::BeginGetHash(int32_t pieceIndex, HashCallback done) {
    const auto engine = Engine();
    if (!engine) {
        ClientEngine::MainLoop().Queue([done] { done(std::nullopt); });
        return;
    }
    engine->DiskManager().BeginGetHash(shared_from_this(), pieceIndex, [done](std::optional<IDiskManager::Sha1Value> hash) {
        if (hash) {
            done(std::vector<uint8_t>(hash->begin(), hash->end()));
        } else {
            done(std::nullopt);
        }
    });
}

void TorrentManager::QueueTimeout(Duration delay, std::function<void()> work) {
    ClientEngine::MainLoop().QueueTimeout(delay, [work] {
        work();
        return false;
    });
}

void TorrentManager::HashedPiece(int32_t pieceIndex, bool passed) {
    HashedPiece(PieceHashedEventArgs(shared_from_this(), pieceIndex, passed));
}

void TorrentManager::CloseConnection(PeerId& id, const std::string& reason) {
    if (const auto engine = Engine()) {
        engine->ConnectionManager().CleanupSocket(id, reason);
    }
}

}  // namespace Zelvano::Client
