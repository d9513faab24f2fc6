#pragma once

// What every tracker kind shares: its address, state, intervals and counts, the request records
// that travel with an announce or a scrape, and the completion events. The kinds themselves
// (HTTP, UDP) derive from Tracker and are made by the TrackerFactory from an address's scheme.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/EventArgs.h"
#include "engine/core/TorrentState.h"
#include "engine/core/WaitHandle.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Client {
class Peer;
}

namespace Zelvano::Common {

enum class TrackerState : int32_t {
    Unknown = 0,
    Updating = 1,
    Ok = 2,
    Offline = 3,
    InvalidResponse = 4,
};

}  // namespace Zelvano::Common

namespace Zelvano::Client::Tracker {

class Tracker;
using TrackerPtr = std::shared_ptr<Tracker>;

class AnnounceParameters {
public:
    AnnounceParameters(int64_t bytesDownloaded, int64_t bytesUploaded, int64_t bytesLeft,
                       Common::TorrentEvent clientEvent, Zelvano::InfoHash infoHash, bool requireEncryption,
                       std::string peerId, std::optional<std::string> ipaddress, int32_t port)
        : BytesDownloaded(bytesDownloaded), BytesLeft(bytesLeft), BytesUploaded(bytesUploaded),
          ClientEvent(clientEvent), InfoHash(infoHash), Ipaddress(std::move(ipaddress)), PeerId(std::move(peerId)),
          Port(port), RequireEncryption(requireEncryption) {}

    int64_t BytesDownloaded;
    int64_t BytesLeft;
    int64_t BytesUploaded;
    Common::TorrentEvent ClientEvent;
    Zelvano::InfoHash InfoHash;
    std::optional<std::string> Ipaddress;
    std::string PeerId;
    int32_t Port;
    bool RequireEncryption;
    bool SupportsEncryption = false;
    std::optional<std::string> UserAgent;

    // The alternative client prefix and the random part of PeerId.
    std::string AltPeerId() const;
};

struct ScrapeParameters {
    Zelvano::InfoHash InfoHash;
};

// Travels with a request and comes back in its completion; its handle is set when the request is
// over.
class TrackerConnectionID {
public:
    TrackerConnectionID(TrackerPtr tracker, Common::TorrentEvent torrentEvent,
                        std::shared_ptr<Common::ManualResetEvent> waitHandle)
        : tracker_(std::move(tracker)), torrentEvent_(torrentEvent), waitHandle_(std::move(waitHandle)) {}

    Common::TorrentEvent TorrentEvent() const noexcept { return torrentEvent_; }
    const TrackerPtr& Tracker() const noexcept { return tracker_; }
    const std::shared_ptr<Common::ManualResetEvent>& WaitHandle() const noexcept { return waitHandle_; }

private:
    TrackerPtr tracker_;
    Common::TorrentEvent torrentEvent_;
    std::shared_ptr<Common::ManualResetEvent> waitHandle_;
};

class TrackerResponseEventArgs {
public:
    // Argument-null errors naming "tracker" and "state".
    TrackerResponseEventArgs(TrackerPtr tracker, std::shared_ptr<TrackerConnectionID> state,
                             bool successful);
    virtual ~TrackerResponseEventArgs() = default;

    const TrackerPtr& Tracker() const noexcept { return tracker_; }
    const std::shared_ptr<TrackerConnectionID>& Id() const noexcept { return id_; }
    const std::shared_ptr<TrackerConnectionID>& State() const noexcept { return id_; }
    bool Successful() const noexcept { return successful_; }
    void SetSuccessful(bool value) noexcept { successful_ = value; }

private:
    TrackerPtr tracker_;
    std::shared_ptr<TrackerConnectionID> id_;
    bool successful_;
};

class AnnounceResponseEventArgs : public TrackerResponseEventArgs {
public:
    AnnounceResponseEventArgs(TrackerPtr tracker, std::shared_ptr<TrackerConnectionID> state,
                              bool successful, std::vector<std::shared_ptr<Client::Peer>> peers = {})
        : TrackerResponseEventArgs(std::move(tracker), std::move(state), successful), peers_(std::move(peers)) {}

    const std::vector<std::shared_ptr<Client::Peer>>& Peers() const noexcept { return peers_; }

private:
    std::vector<std::shared_ptr<Client::Peer>> peers_;
};

class ScrapeResponseEventArgs : public TrackerResponseEventArgs {
public:
    using TrackerResponseEventArgs::TrackerResponseEventArgs;
};

// How many peers of one announce answer are read; the rest is not decoded, so a huge reply costs
// no more than a fair one.
inline constexpr size_t MaxPeersPerReply = 500;

// A tracker. The fields are written by the kind's request continuations on pool threads and read
// on the engine loop, each one whole (atomics, and a lock for the texts).
class Tracker : public std::enable_shared_from_this<Tracker> {
public:
    using Duration = std::chrono::steady_clock::duration;
    using AnnounceEvent = Common::Event<Tracker, AnnounceResponseEventArgs>;
    using ScrapeEvent = Common::Event<Tracker, ScrapeResponseEventArgs>;
    using BeforeEvent = Common::Event<Tracker, EmptyEventArgs>;

    // The address text must not be empty (argument-null error naming "uri").
    explicit Tracker(std::string uri);
    virtual ~Tracker() = default;

    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    BeforeEvent BeforeAnnounce;
    AnnounceEvent AnnounceComplete;
    BeforeEvent BeforeScrape;
    ScrapeEvent ScrapeComplete;

    bool CanAnnounce() const noexcept { return canAnnounce_.load(); }
    bool CanScrape() const noexcept { return canScrape_.load(); }
    int32_t Complete() const noexcept { return complete_.load(); }
    int32_t Downloaded() const noexcept { return downloaded_.load(); }
    int32_t Incomplete() const noexcept { return incomplete_.load(); }
    std::string FailureMessage() const;
    std::string WarningMessage() const;
    Duration MinUpdateInterval() const noexcept { return minUpdateInterval_.load(); }
    Duration UpdateInterval() const noexcept { return updateInterval_.load(); }
    Common::TrackerState Status() const noexcept { return status_.load(); }
    const std::string& Uri() const noexcept { return uri_; }

    // Starts a request and returns at once; the completion comes through AnnounceComplete or
    // ScrapeComplete with the state as its Id.
    virtual void Announce(const AnnounceParameters& parameters, std::shared_ptr<TrackerConnectionID> state) = 0;
    virtual void Scrape(const ScrapeParameters& parameters, std::shared_ptr<TrackerConnectionID> state) = 0;

    virtual void RaiseBeforeAnnounce();
    virtual void RaiseAnnounceComplete(const AnnounceResponseEventArgs& e);
    virtual void RaiseBeforeScrape();
    virtual void RaiseScrapeComplete(const ScrapeResponseEventArgs& e);

protected:
    void SetCanAnnounce(bool value) noexcept { canAnnounce_.store(value); }
    void SetCanScrape(bool value) noexcept { canScrape_.store(value); }
    void SetComplete(int32_t value) noexcept { complete_.store(value); }
    void SetDownloaded(int32_t value) noexcept { downloaded_.store(value); }
    void SetIncomplete(int32_t value) noexcept { incomplete_.store(value); }
    void SetFailureMessage(std::string value);
    void SetWarningMessage(std::string value);
    // A tracker's intervals are held to [MinimumInterval, MaximumInterval]: a zero or negative value
    // must not make a torrent announce on every tick.
    void SetMinUpdateInterval(Duration value) noexcept { minUpdateInterval_.store(ClampInterval(value)); }
    void SetUpdateInterval(Duration value) noexcept { updateInterval_.store(ClampInterval(value)); }
    void SetStatus(Common::TrackerState value) noexcept { status_.store(value); }
    // Texts of a derived kind, under the same lock as the messages.
    std::string ReadText(const std::string& text) const;
    void WriteText(std::string& text, std::string value);

    static constexpr Duration MinimumInterval = std::chrono::seconds(60);
    static constexpr Duration MaximumInterval = std::chrono::hours(24);
    static Duration ClampInterval(Duration value) noexcept {
        return value < MinimumInterval ? MinimumInterval : value > MaximumInterval ? MaximumInterval : value;
    }

private:
    const std::string uri_;
    std::atomic<bool> canAnnounce_{false};
    std::atomic<bool> canScrape_{false};
    std::atomic<int32_t> complete_{0};
    std::atomic<int32_t> downloaded_{0};
    std::atomic<int32_t> incomplete_{0};
    mutable std::mutex textLock_;
    std::string failureMessage_;
    std::string warningMessage_;
    std::atomic<Duration> minUpdateInterval_{std::chrono::minutes(3)};
    std::atomic<Duration> updateInterval_{std::chrono::minutes(30)};
    std::atomic<Common::TrackerState> status_{Common::TrackerState::Unknown};
};

}  // namespace Zelvano::Client::Tracker
