#pragma once

// A torrent's trackers: its announce tiers, the announces and scrapes the engine asks for, and the
// bookkeeping from which the mode tick decides when the next regular announce is due. Everything
// here runs on the engine loop; the trackers' completions arrive on pool threads and are queued
// onto the loop before they touch anything.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/EventArgs.h"
#include "engine/core/WaitHandleGroup.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/RawTrackerTier.h"
#include "engine/tracker/ITrackerTorrent.h"
#include "engine/tracker/TrackerTier.h"

namespace Zelvano::Client::Tracker {

// Peers that came back from a tracker.
class TrackerPeersAdded : public PeersAddedEventArgs {
public:
    TrackerPeersAdded(std::shared_ptr<Client::TorrentManager> manager, int32_t peersAdded, int32_t total,
                      TrackerPtr tracker);

    const TrackerPtr& Tracker() const noexcept { return tracker_; }

private:
    TrackerPtr tracker_;
};

class TrackerManager {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Tiers = std::vector<std::shared_ptr<TrackerTier>>;

    // Shuffles each tier's addresses in place (the torrent's own announce list changes with them),
    // builds the tiers, drops the empty ones and subscribes to every tracker's completions.
    TrackerManager(std::weak_ptr<ITrackerTorrent> manager, Zelvano::InfoHash infoHash,
                   const std::vector<RawTrackerTier>& announces);
    ~TrackerManager();

    TrackerManager(const TrackerManager&) = delete;
    TrackerManager& operator=(const TrackerManager&) = delete;

    // Null when there is no tier or the first tier has no tracker.
    std::shared_ptr<Tracker> CurrentTracker();

    // Announces the event to every tracker of every tier (Stopped: only to those whose status is
    // Ok). The group is set once every announce it started has completed; with no current tracker
    // it is empty, which counts as set.
    std::shared_ptr<WaitHandleGroup> Announce(Common::TorrentEvent clientEvent);
    // Scrapes the current tracker. TorrentException "This tracker does not support scraping" when
    // it cannot.
    std::shared_ptr<Common::WaitHandle> Scrape();

    const Tiers& TrackerTiers() const noexcept { return trackerTiers_; }
    auto begin() const noexcept { return trackerTiers_.begin(); }
    auto end() const noexcept { return trackerTiers_.end(); }

    bool UpdateSucceeded() const noexcept { return updateSucceeded_; }
    // Unset until the first announce.
    std::optional<TimePoint> LastUpdated() const noexcept { return lastUpdated_; }

    const Zelvano::InfoHash& InfoHash() const noexcept { return infoHash_; }

    // The completions, on the engine loop.
    void OnAnnounceComplete(const AnnounceResponseEventArgs& e);
    void OnScrapeComplete(const ScrapeResponseEventArgs& e);

private:
    std::shared_ptr<Common::ManualResetEvent> Announce(const std::shared_ptr<Tracker>& tracker,
                                                       Common::TorrentEvent clientEvent,
                                                       std::shared_ptr<Common::ManualResetEvent> waitHandle);

    std::weak_ptr<ITrackerTorrent> manager_;
    Zelvano::InfoHash infoHash_;
    Tiers trackerTiers_;
    std::shared_ptr<Tracker> currentTracker_;
    bool updateSucceeded_ = false;
    std::optional<TimePoint> lastUpdated_;
    struct Subscription {
        std::shared_ptr<Tracker> tracker;
        uint64_t announceToken;
        uint64_t scrapeToken;
    };
    std::vector<Subscription> subscriptions_;
};

}  // namespace Zelvano::Client::Tracker
