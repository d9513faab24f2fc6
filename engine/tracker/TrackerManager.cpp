/*
 * Runs a torrent's announces and scrapes across its shuffled tracker tiers. A request leaves with
 * a wait handle inside its TrackerConnectionID; the completion is raised by the tracker, queued to
 * the engine loop, and ends in OnAnnounceComplete or OnScrapeComplete, which sets that handle.
 * Paths that send nothing hand back a handle already set or an empty group, so a waiter is not
 * left hanging. The torrent is held weakly and locked again at each use, because it may go away
 * while a request is under way.
 */
#include "engine/tracker/TrackerManager.h"

#include "engine/core/MainLoop.h"
#include "engine/metainfo/EncryptionTypes.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client::Tracker {

TrackerPeersAdded::TrackerPeersAdded(std::shared_ptr<Client::TorrentManager> manager, int32_t peersAdded,
                                     int32_t total, TrackerPtr tracker)
    : PeersAddedEventArgs(std::move(manager), peersAdded, total), tracker_(std::move(tracker)) {
    // The base class knows nothing of the tracker, so it is checked here, on the member because
    // the parameter has been moved from.
    if (!tracker_) {
        throw ArgumentNullException("tracker");
    }
}

TrackerManager::TrackerManager(std::weak_ptr<ITrackerTorrent> manager, Zelvano::InfoHash infoHash,
                               const std::vector<RawTrackerTier>& announces)
    : manager_(std::move(manager)), infoHash_(infoHash) {
    for (const auto& raw : announces) {
        // Shuffled in place: the torrent's own list takes the new order.
        auto urls = raw.ToVector();
        Common::Toolbox::Randomize(urls);
        auto tier = raw;
        for (size_t i = 0; i < urls.size(); ++i) {
            tier.Set(i, urls[i]);
        }
        auto built = std::make_shared<TrackerTier>(urls);
        // A tier that ended up with no trackers is dropped, so it cannot sit at the front and make
        // CurrentTracker return null while later tiers have some.
        if (!built->Trackers().empty()) {
            trackerTiers_.push_back(std::move(built));
        }
    }
    // The handlers capture a weak pointer: a strong one would let a tracker's event keep the
    // torrent alive.
    auto weak = manager_;
    for (const auto& tier : trackerTiers_) {
        for (const auto& tracker : tier->Trackers()) {
            const auto announceToken =
                tracker->AnnounceComplete.Add([weak](Tracker&, const AnnounceResponseEventArgs& e) {
                    // The arguments are captured by copy because the task runs after the raising
                    // call may have returned. The copy still shares the Id, and so the handle the
                    // waiter holds.
                    EngineLoop().Queue([weak, e] {
                        if (auto manager = weak.lock()) {
                            manager->TrackerManager().OnAnnounceComplete(e);
                        } else {
                            // With the torrent gone nobody else would set the handle, and whoever
                            // waits on it would block.
                            e.Id()->WaitHandle()->Set();
                        }
                    });
                });
            const auto scrapeToken = tracker->ScrapeComplete.Add([weak](Tracker&, const ScrapeResponseEventArgs& e) {
                EngineLoop().Queue([weak, e] {
                    if (auto manager = weak.lock()) {
                        manager->TrackerManager().OnScrapeComplete(e);
                    } else {
                        e.Id()->WaitHandle()->Set();
                    }
                });
            });
            subscriptions_.push_back({tracker, announceToken, scrapeToken});
        }
    }
}

// Tasks already queued are not withdrawn by this; they rely on their weak pointer instead.
TrackerManager::~TrackerManager() {
    for (const auto& subscription : subscriptions_) {
        subscription.tracker->AnnounceComplete.Remove(subscription.announceToken);
        subscription.tracker->ScrapeComplete.Remove(subscription.scrapeToken);
    }
}

// Picks lazily: the first tracker of the first tier is remembered until a successful announce
// replaces it or a successful stop clears it. Null means there is nothing to announce to.
std::shared_ptr<Tracker> TrackerManager::CurrentTracker() {
    if (trackerTiers_.empty() || trackerTiers_.front()->Trackers().empty()) {
        return nullptr;
    }
    if (!currentTracker_) {
        currentTracker_ = trackerTiers_.front()->Trackers().front();
    }
    return currentTracker_;
}

// Announces to the trackers of all tiers, not just the current one. A stop goes only to trackers
// whose status is Ok, so the group does not wait on one that is not answering.
std::shared_ptr<WaitHandleGroup> TrackerManager::Announce(Common::TorrentEvent clientEvent) {
    auto group = std::make_shared<WaitHandleGroup>();
    if (!CurrentTracker()) {
        return group;
    }
    for (const auto& tier : trackerTiers_) {
        for (const auto& tracker : tier->Trackers()) {
            if (clientEvent == Common::TorrentEvent::Stopped && tracker->Status() != Common::TrackerState::Ok) {
                continue;
            }
            auto handle = std::make_shared<Common::ManualResetEvent>(false);
            group->AddHandle(Announce(tracker, clientEvent, handle), tracker->Uri());
        }
    }
    return group;
}

std::shared_ptr<Common::ManualResetEvent> TrackerManager::Announce(const std::shared_ptr<Tracker>& tracker,
                                                                   Common::TorrentEvent clientEvent,
                                                                   std::shared_ptr<Common::ManualResetEvent> waitHandle) {
    const auto manager = manager_.lock();
    const bool registered = manager && manager->IsRegistered();
    // Stamped before the checks below, so an attempt that sends nothing still counts as the last
    // update.
    lastUpdated_ = registered ? manager->Clock().Now() : std::chrono::steady_clock::now();
    if (!registered || !manager->IsNetworkAvailable()) {
        waitHandle->Set();
        return waitHandle;
    }
    updateSucceeded_ = true;
    const auto& settings = manager->EngineSettings();
    const auto allowed = settings.AllowedEncryption();
    // Encryption is required exactly when plain text is not allowed. Allowing PlainText and
    // RC4Full gives required false, supported true; RC4Header alone gives true for both.
    const bool requireEncryption = !Common::Toolbox::HasEncryption(allowed, EncryptionTypes::PlainText);
    const bool supportsEncryption = Common::Toolbox::HasEncryption(allowed, EncryptionTypes::RC4Full) ||
                                    Common::Toolbox::HasEncryption(allowed, EncryptionTypes::RC4Header);
    std::optional<std::string> ip;
    int32_t port = settings.ListenPort();
    // A reported address replaces host and port together; without one no address is given and the
    // port is the listening port.
    if (const auto reported = settings.ReportedAddress()) {
        ip = reported->HostName();
        port = reported->Port();
    }
    // Stays at 1000 while the metainfo, and so the size, is unknown; a 0 would claim a finished
    // download.
    int64_t bytesLeft = 1000;
    if (const auto torrent = manager->Torrent()) {
        const auto field = manager->GetBitfield();
        // An empty bitfield counts as done, which avoids dividing by zero. The cast keeps the
        // division fractional: 100 of 400 pieces is 0.25, so a size of 1,000,000 leaves 750,000
        // bytes.
        const double done = field.Length() == 0 ? 1.0 : static_cast<double>(field.TrueCount()) / field.Length();
        bytesLeft = static_cast<int64_t>((1.0 - done) * static_cast<double>(torrent->Size()));
    }
    AnnounceParameters parameters(manager->Monitor().DataBytesDownloaded(), manager->Monitor().DataBytesUploaded(),
                                  bytesLeft, clientEvent, infoHash_, requireEncryption, manager->LocalPeerId(), ip, port);
    parameters.SupportsEncryption = supportsEncryption;
    parameters.UserAgent = settings.UserAgent();
    // The id carries the handle through the request, so completion can find it without a lookup
    // table here.
    auto id = std::make_shared<TrackerConnectionID>(tracker, clientEvent, waitHandle);
    tracker->Announce(parameters, id);
    return waitHandle;
}

void TrackerManager::OnAnnounceComplete(const AnnounceResponseEventArgs& e) {
    const auto& handle = e.Id()->WaitHandle();
    const auto manager = manager_.lock();
    // A reply that arrives after the torrent stopped (a stop announce that was given up on,
    // say) changes nothing.
    if (!manager || !manager->IsRegistered() || manager->State() == Common::TorrentState::Stopped) {
        handle->Set();
        return;
    }
    updateSucceeded_ = e.Successful();
    if (e.Successful()) {
        manager->AddTrackerPeers(e.Peers(), e.Tracker());
        for (const auto& tier : trackerTiers_) {
            const auto index = tier->IndexOf(*e.Tracker());
            if (index < 0) {
                continue;
            }
            // The tracker that answered goes to slot 0 of its tier, the slot CurrentTracker reads
            // in the first tier. If C answers in A, B, C, the order becomes C, B, A.
            Common::Toolbox::Switch(tier->Trackers(), 0, static_cast<size_t>(index));
            if (e.Id()->TorrentEvent() == Common::TorrentEvent::Stopped) {
                // After a stop the next use picks afresh from the front of the first tier.
                currentTracker_.reset();
            } else {
                currentTracker_ = e.Tracker();
            }
            break;
        }
    }
    // Set last, on failure too, so a released waiter finds the peers and the current tracker
    // already updated.
    handle->Set();
}

// Asks the current tracker only. It throws for a tracker that cannot scrape, but only after the
// checks for a missing tracker, torrent or network, which return a set handle instead.
std::shared_ptr<Common::WaitHandle> TrackerManager::Scrape() {
    const auto tracker = CurrentTracker();
    if (!tracker) {
        return std::make_shared<Common::ManualResetEvent>(true);
    }
    const auto manager = manager_.lock();
    if (!manager || !manager->IsRegistered() || !manager->IsNetworkAvailable()) {
        return std::make_shared<Common::ManualResetEvent>(true);
    }
    if (!tracker->CanScrape()) {
        throw TorrentException("This tracker does not support scraping");
    }
    auto handle = std::make_shared<Common::ManualResetEvent>(false);
    auto id = std::make_shared<TrackerConnectionID>(tracker, Common::TorrentEvent::None, handle);
    tracker->Scrape(ScrapeParameters{infoHash_}, id);
    return handle;
}

// The event arguments carry no counts, so all that remains is to release the waiter.
void TrackerManager::OnScrapeComplete(const ScrapeResponseEventArgs& e) { e.Id()->WaitHandle()->Set(); }

}  // namespace Zelvano::Client::Tracker
