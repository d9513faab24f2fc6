#pragma once

// A tracker server for the HTTP tracker protocol. It keeps, per registered torrent, the peers that
// announced, answers announces with a random run of them (compact or dictionary form), the
// intervals, its tracker id and the counts, answers scrapes with counts, and forgets peers that stop
// announcing. Transports are listeners (ListenerBase); the host constructs both.
//
// Bounds: at most MaxPeersPerTorrent peers per torrent (a new peer beyond that is answered but not
// stored), of them at most MaxPeersPerAddress from one address (its oldest announce makes room),
// and at most MaxTorrents torrents: once full, a new torrent from an announce replaces a torrent
// that an announce registered and that has no peer left, else the one of those whose last announce
// is oldest. Torrents the host added are never replaced.
// Events are raised after the torrent's lock is released, so a handler may read the torrent.
// A one-second tick on the given loop ticks the request monitor and once a minute removes every
// torrent's peers idle longer than TimeoutInterval.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <list>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/Event.h"
#include "engine/core/MainLoop.h"
#include "engine/core/SpeedMonitor.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/Torrent.h"
#include "engine/tracker/server/ListenerBase.h"
#include "engine/tracker/server/RequestParameters.h"
#include "platform/core/Clock.h"

namespace Zelvano::Tracker {

class Tracker;
class SimpleTorrentManager;

class TrackerException : public std::runtime_error {
public:
    TrackerException() : std::runtime_error("Tracker error") {}
    explicit TrackerException(const std::string& message) : std::runtime_error(message) {}
};

class ITrackable {
public:
    virtual ~ITrackable() = default;
    virtual const InfoHash& GetInfoHash() const = 0;
    virtual const std::string& Name() const = 0;
};

class InfoHashTrackable final : public ITrackable {
public:
    explicit InfoHashTrackable(const Common::Torrent& torrent);
    // An empty name: ArgumentNullException naming "name".
    InfoHashTrackable(std::string name, const InfoHash& infoHash);

    const InfoHash& GetInfoHash() const override { return infoHash_; }
    const std::string& Name() const override { return name_; }

private:
    std::string name_;
    InfoHash infoHash_;
};

class IPeerComparer {
public:
    virtual ~IPeerComparer() = default;
    // The key that identifies one peer within a torrent.
    virtual std::string GetKey(const AnnounceParameters& parameters) const = 0;
};

// Host and announced port.
class IPAddressComparer final : public IPeerComparer {
public:
    std::string GetKey(const AnnounceParameters& parameters) const override;
};

class Peer {
public:
    using TimePoint = Rivulo::Platform::IClock::TimePoint;

    // The announce must be valid (an IPv4 client address).
    Peer(const AnnounceParameters& parameters, std::string key, TimePoint now);

    void Update(const AnnounceParameters& parameters, TimePoint now);

    // Made from the stored address: a peer keeps 4 bytes and a port, not texts.
    Client::EndPoint ClientAddress() const;
    const std::string& DictionaryKey() const noexcept { return key_; }
    int64_t Downloaded() const noexcept { return downloaded_; }
    int64_t Uploaded() const noexcept { return uploaded_; }
    int64_t Remaining() const noexcept { return remaining_; }
    int32_t DownloadSpeed() const noexcept { return downloadSpeed_; }
    int32_t UploadSpeed() const noexcept { return uploadSpeed_; }
    TimePoint LastAnnounceTime() const noexcept { return lastAnnounce_; }
    // The 20 bytes of the announce's "peer_id".
    const std::array<uint8_t, 20>& PeerId() const noexcept { return peerId_; }
    // The IPv4 address as one number, network order of its bytes.
    uint32_t Address() const noexcept {
        return (uint32_t{address_[0]} << 24) | (uint32_t{address_[1]} << 16) | (uint32_t{address_[2]} << 8) | address_[3];
    }
    bool HasCompleted() const noexcept { return remaining_ == 0; }

    // IPv4 address and port, network byte order.
    std::array<uint8_t, 6> CompactEntry() const;
    std::shared_ptr<BEncoding::BEncodedDictionary> NonCompactEntry() const;

    bool operator==(const Peer& other) const { return key_ == other.key_; }

private:
    std::string HostText() const;

    std::string key_;
    int64_t downloaded_ = 0;
    int64_t uploaded_ = 0;
    int64_t remaining_ = 0;
    TimePoint lastAnnounce_ = TimePoint::min();
    int32_t downloadSpeed_ = 0;
    int32_t uploadSpeed_ = 0;
    std::array<uint8_t, 4> address_{};
    uint16_t port_ = 0;
    std::array<uint8_t, 20> peerId_{};
};

struct PeerEventArgs {
    std::shared_ptr<Zelvano::Tracker::Peer> Peer;
    SimpleTorrentManager* Torrent = nullptr;
};
struct AnnounceEventArgs : PeerEventArgs {};
struct TimedOutEventArgs : PeerEventArgs {};
struct ScrapeEventArgs {
    std::vector<SimpleTorrentManager*> Torrents;
};

class SimpleTorrentManager {
public:
    using TimePoint = Peer::TimePoint;

    SimpleTorrentManager(std::shared_ptr<ITrackable> trackable, std::shared_ptr<IPeerComparer> comparer,
                         Tracker& tracker, bool registeredByAnnounce = false);

    const ITrackable& Trackable() const noexcept { return *trackable_; }
    // Made by an announce rather than added by the host: such a torrent may make room for another.
    bool RegisteredByAnnounce() const noexcept { return registeredByAnnounce_; }

    size_t Count() const;
    int64_t Complete() const;
    int64_t Incomplete() const;
    int64_t Downloaded() const noexcept { return downloaded_.load(); }

    // A peer of the same key present already: ArgumentException.
    void Add(std::shared_ptr<Peer> peer);
    void Remove(const Peer& peer);
    // A copy of the peers.
    std::vector<std::shared_ptr<Peer>> GetPeers() const;

    // Records the announce (a new peer only below the bound), then removes peers idle since
    // before cutoff and fills "peers" into the response.
    void Announce(const AnnounceParameters& e, TimePoint now, TimePoint cutoff);
    // Removes the peers whose last announce is not later than cutoff, raising PeerTimedOut for
    // each, and recomputes the counts. Returns how many went.
    size_t ClearZombiePeers(TimePoint cutoff);

private:
    // The peer announcing, for PeerAnnounced.
    std::shared_ptr<Peer> UpdateLocked(const AnnounceParameters& e, TimePoint now);
    void GetPeersLocked(const AnnounceParameters& e);
    // The peers that went, for PeerTimedOut.
    std::vector<std::shared_ptr<Peer>> ClearZombiesLocked(TimePoint cutoff);
    void RaiseTimedOut(const std::vector<std::shared_ptr<Peer>>& peers);

    std::shared_ptr<ITrackable> trackable_;
    std::shared_ptr<IPeerComparer> comparer_;
    Tracker& tracker_;
    const bool registeredByAnnounce_;

    mutable std::mutex mutex_;
    // Each peer sits in the map, in the selection vector (swap-removed) and in the list kept in
    // order of last announce (the sweep takes from its front): announces cost no walk of the peers.
    struct Entry {
        std::shared_ptr<Peer> peer;
        size_t index = 0;
        std::list<Peer*>::iterator age;
    };
    void InsertLocked(std::shared_ptr<Peer> peer);
    bool EraseLocked(std::string_view key);
    void CountLocked(const Peer& peer, int sign) noexcept;

    // Keyed by a view of the peer's own key, which lives as long as the entry.
    std::unordered_map<std::string_view, Entry> peers_;
    std::vector<Peer*> selection_;
    std::list<Peer*> byAge_;  // oldest announce first
    std::unordered_map<uint32_t, std::vector<Peer*>> byAddress_;  // at most MaxPeersPerAddress each
    int64_t complete_ = 0;
    int64_t incomplete_ = 0;
    std::atomic<int64_t> downloaded_{0};
    std::mt19937 random_;
};

class RequestMonitor {
public:
    explicit RequestMonitor(Rivulo::Platform::IClock& clock);

    void AnnounceReceived();
    void ScrapeReceived();
    void Tick();

    int64_t AnnounceRate() const;
    int64_t ScrapeRate() const;
    int64_t TotalAnnounces() const;
    int64_t TotalScrapes() const;

private:
    mutable std::mutex announceMutex_;
    Common::SpeedMonitor announces_;
    mutable std::mutex scrapeMutex_;
    Common::SpeedMonitor scrapes_;
};

class Tracker {
public:
    using Clock = Rivulo::Platform::IClock;
    using Duration = Clock::Duration;

    static constexpr size_t DefaultMaxPeersPerTorrent = 100'000;
    static constexpr size_t DefaultMaxTorrents = 10'000;
    static constexpr size_t MaxPeersPerAddress = 16;
    static constexpr auto SweepInterval = std::chrono::minutes(1);

    // The one-second tick runs on loop; time comes from clock.
    Tracker(Client::MainLoop& loop, Clock& clock, BEncoding::BEncodedString trackerId = "vazaraviraz-tracker");
    ~Tracker();

    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    Common::Event<Tracker, AnnounceEventArgs> PeerAnnounced;
    Common::Event<Tracker, ScrapeEventArgs> PeerScraped;
    Common::Event<Tracker, TimedOutEventArgs> PeerTimedOut;

    std::atomic<bool> AllowScrape{true};
    std::atomic<bool> AllowNonCompact{true};
    std::atomic<bool> AllowUnregisteredTorrents{false};
    std::atomic<size_t> MaxPeersPerTorrent{DefaultMaxPeersPerTorrent};
    std::atomic<size_t> MaxTorrents{DefaultMaxTorrents};

    Duration AnnounceInterval() const;
    void SetAnnounceInterval(Duration value);
    Duration MinAnnounceInterval() const;
    void SetMinAnnounceInterval(Duration value);
    Duration TimeoutInterval() const;
    void SetTimeoutInterval(Duration value);

    bool Disposed() const noexcept { return disposed_.load(); }
    RequestMonitor& Requests() noexcept { return requests_; }
    const BEncoding::BEncodedString& TrackerId() const noexcept { return trackerId_; }
    Clock& GetClock() const noexcept { return clock_; }

    size_t Count() const;
    bool Add(std::shared_ptr<ITrackable> trackable);
    bool Add(std::shared_ptr<ITrackable> trackable, std::shared_ptr<IPeerComparer> comparer);
    bool Contains(const ITrackable& trackable) const;
    std::shared_ptr<SimpleTorrentManager> GetManager(const ITrackable& trackable) const;
    void Remove(const ITrackable& trackable);
    // A snapshot.
    std::vector<std::shared_ptr<SimpleTorrentManager>> Managers() const;

    bool IsRegistered(const Listeners::ListenerBase& listener) const;
    void RegisterListener(Listeners::ListenerBase& listener);
    void UnregisterListener(Listeners::ListenerBase& listener);

    // The tick's sweep: every torrent's idle peers go. Returns how many went.
    size_t SweepIdlePeers();

    void Dispose();

    // The handlers that a registered listener's events call.
    void HandleAnnounce(const AnnounceParameters& e);
    void HandleScrape(const ScrapeParameters& e);

private:
    void CheckDisposed() const;
    bool Tick();
    // Makes room for a torrent an announce registers; false when no torrent may give way.
    bool ReplaceLocked();
    // Torrents an announce registered, in order of their last announce: those with no peer left
    // and those with peers. Moves the torrent to the end of the list its state names.
    void TouchLocked(const InfoHash& hash, bool empty);
    void ForgetLocked(const InfoHash& hash);

    Client::MainLoop& loop_;
    Clock& clock_;
    BEncoding::BEncodedString trackerId_;
    RequestMonitor requests_;
    std::atomic<bool> disposed_{false};

    mutable std::mutex settingsMutex_;
    Duration announceInterval_ = std::chrono::minutes(45);
    Duration minAnnounceInterval_ = std::chrono::minutes(10);
    Duration timeoutInterval_ = std::chrono::minutes(50);

    mutable std::mutex mapMutex_;
    std::unordered_map<InfoHash, std::shared_ptr<SimpleTorrentManager>> torrents_;
    struct Registration {
        Listeners::ListenerBase::AnnounceEvent::Token announce;
        Listeners::ListenerBase::ScrapeEvent::Token scrape;
    };
    std::unordered_map<const Listeners::ListenerBase*, Registration> listeners_;
    struct Replaceable {
        std::list<InfoHash>::iterator at;
        bool empty = true;
    };
    std::list<InfoHash> emptyTorrents_;
    std::list<InfoHash> heldTorrents_;
    std::unordered_map<InfoHash, Replaceable> replaceable_;

    // The tick's own state, on the loop.
    Clock::TimePoint lastSweep_;
    // The loop's tick holds this; the tracker clears it before it goes.
    struct TickState {
        std::mutex mutex;
        Tracker* tracker = nullptr;
    };
    std::shared_ptr<TickState> tickState_;
};

}  // namespace Zelvano::Tracker
