/*
 * Moves a torrent between its modes. The public calls only hand over to the Impl methods, which
 * run on the engine loop and may therefore change the mode without locking. StartImpl chooses
 * between an error, metadata download, a hash check, and seeding or downloading. StopImpl drops
 * the DHT subscription and raises startGeneration_, and the repeating timeouts compare that number
 * to notice that their start is over. Timeouts and DHT handlers hold weak pointers, so they do not
 * keep the manager alive.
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

// The torrent manager's life: start (with or without resuming, the Started announce after a resumed
// start's Stopped one, the hash state checked first, DHT joined), stop, pause and hash check. Each
// public call runs its work on the engine loop, waiting for it or as a task.

namespace Zelvano::Client {

namespace {

// A resumed start: the Stopped announce is polled this often, looked at first after FirstLook, and
// waited for at most LongestWait more.
constexpr auto Poll = std::chrono::milliseconds(100);
constexpr auto FirstLook = std::chrono::seconds(1);
constexpr auto LongestWait = std::chrono::seconds(5);

}  // namespace

// ---- Lifecycle -----------------------------------------------------------------------------------

void TorrentManager::Start(bool resume) {
    // Capturing by reference works because this call waits until the job has run.
    ClientEngine::MainLoop().QueueWait([&] { StartImpl(resume); });
}

Rivulo::Platform::Task<void> TorrentManager::StartAsync(bool resume) {
    // The shared pointer keeps the manager alive until the task has run.
    auto self = shared_from_this();
    return ClientEngine::MakeAsyncTask([self, resume] { self->StartImpl(resume); });
}

void TorrentManager::StartImpl(bool resume) {
    CheckRegistered();
    const auto engine = Engine();
    // A missing save folder is reported through the Error state, not thrown to the caller, and the
    // engine is not started for it.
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
    // Leaving a pause only swaps the mode. There is no announce, no piece manager reset and no new
    // start time.
    if (State() == Common::TorrentState::Paused) {
        SetMode(std::make_shared<DownloadMode>(*this));
        return;
    }
    // Without metadata there are no pieces to check, so the Started announce goes out at once and
    // the hash state is not looked at.
    if (!torrent_) {
        if (trackerManager_->CurrentTracker()) {
            trackerManager_->Announce(Common::TorrentEvent::Started);
        }
        SetMode(std::make_shared<MetadataMode>(*this, torrentFolder_));
        StartDht();
        return;
    }
    // This can turn hashChecked_ back to false, so it must come before the test below.
    VerifyHashState();
    if (!hashChecked_) {
        const auto state = State();
        // A check is already under way. A plain start leaves it alone, and a resuming one tells
        // the hashing mode to continue.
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
    // Already running, so a repeated start sends no second announce and resets nothing.
    if (state == Common::TorrentState::Seeding || state == Common::TorrentState::Downloading) {
        return;
    }
    if (state != Common::TorrentState::MetadataReady && trackerManager_->CurrentTracker()) {
        if (trackerManager_->CurrentTracker()->CanScrape()) {
            trackerManager_->Scrape();
        }
        if (resume) {
            // A resumed start first tells the tracker Stopped, and Started follows from the
            // polling timeout once that announce is over.
            AnnounceStartedAfterStopped(trackerManager_->Announce(Common::TorrentEvent::Stopped));
        } else {
            trackerManager_->Announce(Common::TorrentEvent::Started);
        }
    }
    // Before the new mode's first tick, which SetMode runs: its web-seed step reads the start
    // time, and the requests it makes must not be reset away.
    SetStartTime(engine->Clock().Now());
    pieceManager_->Reset();
    // Initial seeding needs a complete torrent, the setting and engine support. Otherwise
    // DownloadMode is used, for complete torrents too.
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
    // StopImpl raises this number. After a stop and a quick restart, the older timeout sees a
    // different value and ends without sending a Started of its own.
    const auto generation = startGeneration_;
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    std::weak_ptr<ClientEngine> weakEngine = engine;
    ClientEngine::MainLoop().QueueTimeout(Poll, [weak, weakEngine, stopped, begin, generation] {
        auto self = weak.lock();
        auto engine = weakEngine.lock();
        // Returning false ends the timeout, and returning true keeps it polling.
        if (!self || !engine || self->startGeneration_ != generation || IsIdleState(self->State())) {
            return false;
        }
        const auto elapsed = engine->Clock().Now() - begin;
        if (elapsed < FirstLook) {
            return true;
        }
        // A wait of zero only tests the handle and does not block the loop. If Stopped is over
        // after 0.3 s, Started goes out at the first poll from 1 s on. If it is over after 2.45 s,
        // the next poll sends it, and if it never ends, the first poll from 6 s on does.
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
        // Only files that should have data on disk are asked about. An empty file or one without a
        // verified piece may be missing without making the hash state doubtful.
        if (file->BitField().TrueCount() > 0 && file->Length() > 0) {
            files.push_back(file);
        }
    }
    // One missing file makes this false, and StartImpl then runs a full check. Only existence is
    // tested here, not content.
    hashChecked_ = engine->DiskManager().CheckAllFilesExist(shared_from_this(), files);
}

void TorrentManager::StartDht() {
    if (dhtInitialised_) {
        return;
    }
    // Set until StopImpl clears it, so repeated starts do not subscribe or add a timeout again.
    dhtInitialised_ = true;
    const auto engine = Engine();
    if (!engine) {
        return;
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    // A handler left from an earlier subscription is removed first, or each result would be
    // handled twice. dhtSubscribed_ remembers the engine the token belongs to, since Engine() may
    // return another DHT engine by then.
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
    // Repeats every ten minutes until the torrent is stopped, restarted or in a mode that accepts
    // no connections.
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
        // A limit of 0 means no limit. With a limit of 60, the announce is made at 59 available
        // peers and skipped at 60, and the timeout goes on in both cases.
        if (self->CanUseDht() && (self->peers_.Available() < max || max == 0)) {
            engine->DhtEngine()->Announce(self->infohash_, engine->Settings().ListenPort());
        }
        return true;
    });
}

void TorrentManager::DhtPeersFound(const PeersFoundEventArgs& e) {
    // The DHT engine's event is not specific to one torrent, so results for other info hashes are
    // ignored.
    if (e.InfoHash() != infohash_) {
        return;
    }
    std::weak_ptr<TorrentManager> weak = weak_from_this();
    // Copied because the job runs on the loop later, when the event arguments may be gone.
    auto peers = e.Peers();
    ClientEngine::MainLoop().Queue([weak, peers] {
        if (auto self = weak.lock()) {
            // Listeners get both numbers: if 20 of 50 found peers are added, the event carries 20
            // and 50.
            const auto added = self->AddPeersCore(peers);
            self->RaisePeersFound(
                std::make_shared<DhtPeersAdded>(self, added, static_cast<int32_t>(peers.size())));
        }
    });
}

void TorrentManager::Stop(bool unregister) {
    auto self = shared_from_this();
    ClientEngine::MainLoop().Queue([self, unregister] {
        // The flag is set in the same job and before the stop, so the stop already sees it. This
        // call returns without waiting.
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
    // Stopping from Error goes straight to StoppedMode, without the StoppingMode step used below.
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
        // Lets EnterError ignore errors that still arrive while the torrent is Stopped, so that
        // they do not put it back into Error.
        stoppedFromError_ = true;
        return;
    }
    // A stop is already in progress, and a second one must not raise the generation or restart the
    // mode.
    if (std::dynamic_pointer_cast<StoppingMode>(mode_)) {
        return;
    }
    if (const auto engine = Engine()) {
        // Saved before the mode changes, and also when the torrent is already stopped.
        engine->SaveStats(*this);
    }
    if (State() != Common::TorrentState::Stopped) {
        if (dhtSubscribed_) {
            dhtSubscribed_->PeersFound().Remove(dhtToken_);
            dhtSubscribed_.reset();
        }
        dhtInitialised_ = false;
        // Ends the announce and DHT timeouts of this start at their next run.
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
    // Only a torrent in DownloadMode, or a mode derived from it, is paused. In other modes the
    // mode stays as it is.
    if (std::dynamic_pointer_cast<DownloadMode>(mode_)) {
        SetMode(std::make_shared<PausedMode>(*this));
    }
}

void TorrentManager::HashCheck(bool autoStart) {
    auto self = shared_from_this();
    // Queued without waiting, so the exception for a wrong state is thrown on the loop and not to
    // the caller.
    ClientEngine::MainLoop().Queue([self, autoStart] { self->HashCheckImpl(autoStart); });
}

void TorrentManager::HashCheckImpl(bool autoStart) {
    if (!mode_->CanHashCheck()) {
        throw TorrentException(std::string("A hashcheck can only be performed when the manager is stopped. State is: ") +
                               std::string(Common::ToString(State())));
    }
    CheckRegistered();
    const auto engine = Engine();
    // Set before SetMode, which already runs the first tick of the new mode.
    SetStartTime(engine->Clock().Now());
    // autoStart goes to the hashing mode. StartImpl passes true so that the torrent starts once
    // the check ends.
    SetMode(std::make_shared<HashingMode>(*this, autoStart, false));
    engine->Start();
}

}  // namespace Zelvano::Client
