/*
 * Holds one torrent together: its metadata, piece bitfields, current mode, trackers, peers and
 * link to the engine. A Create overload constructs the manager and then calls Initialise, which
 * leaves it in the stopped mode. After that SetMode swaps modes on the engine's main loop and
 * publishes the state and the movable flag for readers on other threads. Separate locks guard
 * separate groups of fields, and getters such as Torrent and GetSaveFolder return copies made
 * under them. Disk writes and hashing pass through the engine's disk manager; without an engine
 * they finish as cancelled or with no hash.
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

namespace Zelvano::Client {

namespace {

// Copies the metainfo's tiers into a plain vector, so that a loaded torrent and a bare info hash
// reach Initialise with the same type.
std::vector<RawTrackerTier> TiersOf(const RawTrackerTiers& tiers) {
    std::vector<RawTrackerTier> result;
    result.reserve(static_cast<size_t>(tiers.Count()));
    for (const auto& tier : tiers) {
        result.push_back(tier);
    }
    return result;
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
        // The pointer aims at the file list but shares ownership of the whole torrent, so the list
        // stays valid for as long as the caller holds it, even if the manager goes away.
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
        // A vanished torrent counts as being in error, where the other getters answer with empty
        // or zero values.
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
    // Weak because the manager owns this view through diskTorrent_; a shared pointer back would
    // keep both alive for good.
    std::weak_ptr<TorrentManager> manager_;
    Zelvano::InfoHash infoHash_;
};

}  // namespace

// Stopped, stopping or in error: the torrent is not running.
bool TorrentManager::IsIdleState(Common::TorrentState state) {
    return state == Common::TorrentState::Stopped || state == Common::TorrentState::Stopping ||
           state == Common::TorrentState::Error;
}

// ---- Construction --------------------------------------------------------------------------------

std::shared_ptr<TorrentManager> TorrentManager::Create(std::shared_ptr<Common::Torrent> torrent, SaveFolder saveFolder,
                                                       std::shared_ptr<TorrentSettings> settings) {
    // Checked here as well as in the overload below, since the torrent is read before that
    // overload is reached.
    if (!torrent) {
        throw ArgumentNullException("torrent");
    }
    // A torrent with one file gets an empty base directory, one with several gets its own name.
    // This must come before the next line, which moves the torrent away.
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
    // Initialise needs weak_from_this, which is empty until make_shared has finished, so it cannot
    // be part of the constructor.
    manager->Initialise(TiersOf(torrent->AnnounceUrls()));
    // Comes after Initialise, which creates both the piece manager and the bitfield used here. The
    // overload that starts from a bare info hash has no file list and leaves this step out.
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
    // The null torrent marks missing metadata: Initialise then makes a bitfield of one piece, and
    // getters such as PieceLength and Size answer zero.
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
    // This route insists on a save folder; the info hash overload it calls passes the folder on
    // without a check.
    if (!saveFolder) {
        throw ArgumentNullException("saveFolder");
    }
    if (!settings) {
        throw ArgumentNullException("settings");
    }
    if (!torrentFolder) {
        throw ArgumentNullException("torrentFolder");
    }
    // The link's trackers all go into a single tier.
    std::vector<RawTrackerTier> tiers{magnetLink->AnnounceUrls()};
    return Create(magnetLink->InfoHash(), std::move(saveFolder), std::move(settings), std::move(torrentFolder),
                  std::move(tiers));
}

// Only stores its arguments and starts the inactive-peer timer at the present moment. The object
// is not usable until Initialise has filled in the bitfields, managers, mode and limiters.
TorrentManager::TorrentManager(Key, Zelvano::InfoHash infoHash, std::shared_ptr<Common::Torrent> torrent,
                               SaveFolder saveFolder, std::shared_ptr<TorrentSettings> settings,
                               SaveFolder torrentFolder)
    : infohash_(infoHash), settings_(std::move(settings)), torrentFolder_(std::move(torrentFolder)),
      saveFolder_(std::move(saveFolder)), torrent_(std::move(torrent)),
      lastCalledInactivePeerManager_(std::chrono::steady_clock::now()) {}

TorrentManager::~TorrentManager() {
    // Takes the torrent's handler off the DHT engine under the token kept from subscribing, so
    // that no handler of a destroyed torrent stays behind there.
    if (dhtSubscribed_) {
        dhtSubscribed_->PeersFound().Remove(dhtToken_);
    }
}

void TorrentManager::Initialise(const std::vector<RawTrackerTier>& announces) {
    // One clear piece stands in while there is no metadata. It keeps Progress from dividing by
    // zero (0 of 1 gives 0 percent) and makes Complete answer false.
    const int32_t pieces = torrent_ ? torrent_->Pieces().Count() : 1;
    bitfield_ = std::make_shared<Common::BitField>(pieces);
    // A real copy, not a second pointer to the same bits: marking a piece in one bitfield must not
    // mark it in the other.
    storedBitfield_ = bitfield_->Clone();
    inactivePeerManager_ = std::make_unique<Client::InactivePeerManager>(*static_cast<IChokingTorrent*>(this));
    pieceManager_ = std::make_unique<Client::PieceManager>(*static_cast<IPieceTorrent*>(this));
    trackerManager_ = std::make_unique<Tracker::TrackerManager>(weak_from_this(), infohash_, announces);
    diskTorrent_ = std::make_shared<DiskTorrentView>(weak_from_this(), infohash_);
    // Nothing else knows the manager yet: the first mode needs no trip to the loop.
    mode_ = std::make_shared<StoppedMode>(*this);
    // SetMode is bypassed here, so the copies that other threads read are filled in by hand, just
    // as PublishState does later.
    state_ = mode_->State();
    movable_ = mode_->Movable();
    CreateRateLimiters();
    if (torrent_) {
        for (const auto& file : torrent_->Files()) {
            file->SetTargetFolder(saveFolder_);
        }
    }
}

// Each direction gets a group of its own with its own pause limiter and rate limiter, so uploads
// and downloads share no allowance. Both pause limiters refer to this manager, which owns the
// groups and so must outlive their use.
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
    // The loop is where SetMode swaps mode_, so code on the loop can ask the mode directly without
    // a lock and sees a change even before it is published. Other threads get the last published
    // value from the atomic.
    if (ClientEngine::MainLoop().IsInLoopContext() && mode_) {
        return mode_->State();
    }
    return state_.load();
}

std::shared_ptr<const Common::Torrent> TorrentManager::Torrent() const {
    // The returned pointer is a copy, so a caller keeps its torrent alive even if the member
    // changes afterwards. Callers that use it more than once should fetch it once and work on that
    // copy.
    std::lock_guard lock(torrentLock_);
    return torrent_;
}

bool TorrentManager::CanUseDht() const {
    const auto torrent = Torrent();
    // A private torrent refuses DHT whatever the setting says. Before metadata arrives privacy is
    // unknown and the setting alone decides.
    return settings_->UseDht() && !(torrent && torrent->IsPrivate());
}

bool TorrentManager::Complete() const {
    // Fetched before locker_ is taken, so torrentLock_ and locker_ are not held at the same time
    // here.
    const auto torrent = Torrent();
    std::lock_guard lock(locker_);
    if (!torrent) {
        return bitfield_->AllTrue();
    }
    for (const auto& file : torrent->Files()) {
        // Skipped files do not count, so a torrent whose files are all set to DoNotDownload is
        // complete; Progress agrees and gives 100.
        if (file->Priority() == Common::Priority::DoNotDownload) {
            continue;
        }
        // The torrent's own bitfield must have no gap across the file's pieces. The range is
        // searched only if its start does not lie past its end.
        if (file->StartPieceIndex() <= file->EndPieceIndex() &&
            bitfield_->FirstFalse(file->StartPieceIndex(), file->EndPieceIndex()) != -1) {
            return false;
        }
        // The file's own record must be full too, and so must its stored one: pieces that are
        // present but not yet marked as stored leave the torrent incomplete.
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
        // Progress counts pieces, not bytes. A file with 3 of 4 pieces and another with 1 of 6
        // give 4 of 10, or 40 percent, whatever the sizes of the files.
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
    // A torrent that cannot be moved shows -1, but its stored number is kept and shows again once
    // the mode becomes movable.
    return movable_ ? queueOrder_ : -1;
}

void TorrentManager::SetQueueOrder(int32_t value) {
    std::lock_guard lock(locker_);
    if (movable_) {
        queueOrder_ = value;
    }
}

// Tests the flag and stores the number under one lock, then returns whether the number was taken,
// so a caller numbering a queue knows if it may go on to the next one.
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
    // Null when no engine was set or the engine is gone. A caller must hold the result while using
    // the engine, since the manager itself does not keep it alive.
    return engine_.lock();
}

void TorrentManager::SetEngine(const std::shared_ptr<ClientEngine>& engine) {
    std::lock_guard lock(engineLock_);
    engine_ = engine;
    // Clearing the engine leaves the settings pointer in place, so EngineSettings goes on
    // answering with the last engine's values instead of the defaults.
    if (engine) {
        engineSettings_ = engine->SettingsPtr();
    }
}

// A torrent whose files are being moved counts as paused, although its published state may say
// otherwise.
bool TorrentManager::IsPaused() const { return state_.load() == Common::TorrentState::Paused || moving_.load(); }

bool TorrentManager::IsInEndGame() const noexcept {
    return State() == Common::TorrentState::Downloading && isInEndGame_.load();
}

int32_t TorrentManager::OpenConnections() const {
    // The peer lists belong to the loop, so the count is taken there and the calling thread blocks
    // until it is done. Waiting also keeps the captured pointer valid.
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
    // The swap and what follows run as one task on the loop, and the caller waits for it;
    // capturing by reference depends on that wait.
    ClientEngine::MainLoop().QueueWait([&] {
        auto old = mode_;
        {
            // Held just for the assignment, because Mode() may copy the pointer from another
            // thread. The mode's own code below runs without this lock.
            std::lock_guard lock(modeLock_);
            mode_ = mode;
        }
        // The mark survives only a change to the stopped mode; entering another state clears it.
        if (mode->State() != Common::TorrentState::Stopped) {
            stoppedFromError_ = false;
        }
        // Published before the event is raised, so a handler that reads the state from another
        // thread finds the new value.
        PublishState();
        if (old) {
            RaiseTorrentStateChanged(old->State(), mode->State());
        }
        // Connections made while the metadata was fetched never told their pieces to this
        // torrent: they start over, and outgoing peers are dialled again.
        if (torrent_ && dynamic_cast<MetadataMode*>(old.get()) != nullptr &&
            dynamic_cast<MetadataMode*>(mode.get()) == nullptr) {
            // A copy is walked, so closing a connection may change the live list without upsetting
            // the iteration.
            const auto peers = peers_.ConnectedPeers;
            for (const auto& id : peers) {
                if (id) {
                    CleanupSocket(*id, "Metadata received");
                }
            }
        }
        // Runs the new mode's first tick at once, after the state is published and old connections
        // are closed.
        mode->Tick(0);
        // A torrent that opens to connections dials the peers it knows now, not at the next tick.
        DialSoon();
        // `old` goes here, unless work still under way holds it.
    });
}

void TorrentManager::PublishState() {
    if (!mode_) {
        return;
    }
    // Both values are read from the mode before locker_ is taken, so no mode code runs under the
    // lock. They are then stored together, which lets QueueOrder and NumberInQueue rely on the
    // movable flag.
    const auto state = mode_->State();
    const bool movable = mode_->Movable();
    std::lock_guard lock(locker_);
    state_ = state;
    movable_ = movable;
}

void TorrentManager::RaiseTorrentStateChanged(Common::TorrentState oldState, Common::TorrentState newState) {
    // One mode may replace another that reports the same state; listeners hear nothing of that.
    if (oldState == newState) {
        return;
    }
    events_.Raise(TorrentStateChanged, shared_from_this(), TorrentStateChangedEventArgs(shared_from_this(), oldState, newState));
}

// ---- Checks --------------------------------------------------------------------------------------

void TorrentManager::CheckRegistered() const {
    // The shared pointer is kept for the whole check, so the engine cannot disappear between the
    // two tests.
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
    // Emptied before the new peers are added, so AddPeersCore does not see the old busy entries.
    peers_.BusyPeers.clear();
    const auto added = AddPeersCore(peers);
    // Reports both the number taken and the number offered: if a tracker sends 50 peers and 12 are
    // added, the event carries 12 and 50.
    RaisePeersFound(std::make_shared<Tracker::TrackerPeersAdded>(shared_from_this(), added,
                                                                 static_cast<int32_t>(peers.size()), tracker));
}

// ---- IPeerTorrent --------------------------------------------------------------------------------

const Client::EngineSettings& TorrentManager::EngineSettings() const {
    // Static, so the returned reference stays valid after the call when no engine has supplied
    // settings.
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
    // The length is tested first, so an id shorter than the nine-character prefix is refused
    // without reading past its end.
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
        // Without an engine the callback runs at once on the calling thread, inside this call;
        // otherwise the result arrives later on the loop.
        done(WriteResult::Cancelled);
        return;
    }
    // The pending write's callback holds the torrent weakly, so the callback itself does not keep
    // a removed torrent alive.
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
                                             // Judged when the result arrives, not when the write
                                             // was queued. A failure in a torrent that has since
                                             // stopped, or is gone, counts as cancelled; in a
                                             // running one it counts as failed.
                                             const bool stopped = !self || IsIdleState(self->State());
                                             done(stopped ? WriteResult::Cancelled : WriteResult::Failed);
                                         });
                                     });
}

void TorrentManager::QueueWrites(std::vector<BlockWrite> writes, std::function<void(std::vector<WriteResult>)> done) {
    const auto engine = Engine();
    if (!engine) {
        // Even here the caller gets one result for each write, so it can match them by position.
        done(std::vector<WriteResult>(writes.size(), WriteResult::Cancelled));
        return;
    }
    std::vector<IDiskManager::BlockWrite> requests;
    requests.reserve(writes.size());
    for (const BlockWrite& write : writes) {
        requests.push_back({write.offset, write.data, write.canWait});
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    // Delivered on the loop, in one task for the batch.
    engine->DiskManager().QueueWrites(shared_from_this(), std::move(requests),
                                      [weak, done = std::move(done)](std::vector<bool> written) {
                                          auto self = weak.lock();
                                          // Worked out once for the batch, so its failures are
                                          // classed alike. Results of true and false become
                                          // Written and Failed in a running torrent, Written and
                                          // Cancelled in a stopped one.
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
        // Queued instead of called directly, so the callback does not run inside this call while
        // the caller may still be setting up.
        ClientEngine::MainLoop().Queue([done] { done(std::nullopt); });
        return;
    }
    engine->DiskManager().BeginGetHash(shared_from_this(), pieceIndex, [done](std::optional<IDiskManager::Sha1Value> hash) {
        if (hash) {
            // The fixed-size hash is copied into a vector because the callback takes one; an empty
            // optional means the piece could not be hashed.
            done(std::vector<uint8_t>(hash->begin(), hash->end()));
        } else {
            done(std::nullopt);
        }
    });
}

void TorrentManager::QueueTimeout(Duration delay, std::function<void()> work) {
    // The loop's timeout task returns a bool while the given work returns nothing, so this wrapper
    // runs the work and supplies false.
    ClientEngine::MainLoop().QueueTimeout(delay, [work] {
        work();
        return false;
    });
}

void TorrentManager::HashedPiece(int32_t pieceIndex, bool passed) {
    HashedPiece(PieceHashedEventArgs(shared_from_this(), pieceIndex, passed));
}

void TorrentManager::CloseConnection(PeerId& id, const std::string& reason) {
    // Closing goes through the connection manager, so without an engine the call does nothing and
    // the connection is left as it is.
    if (const auto engine = Engine()) {
        engine->ConnectionManager().CleanupSocket(id, reason);
    }
}

}  // namespace Zelvano::Client
