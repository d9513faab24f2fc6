/*
 * Keeps the torrents a tracker serves, the peers of each one, and answers announces and scrapes. A
 * registered listener raises a request, the tracker finds or creates the torrent's manager under
 * the map lock, and the manager then updates its peers under its own lock and writes the peer list
 * into the response. Torrents created by an announce can be replaced when the map is full, those
 * without peers first. A timeout on the main loop drives the request rates and the sweep of idle
 * peers. Methods ending in Locked expect the caller to hold the mutex of their object.
 */
#include "engine/tracker/server/Tracker.h"

#include <algorithm>
#include <limits>

#include "engine/core/Errors.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Tracker {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;

namespace {

std::shared_ptr<BEncodedString> Text(std::string_view text) { return std::make_shared<BEncodedString>(text); }
std::shared_ptr<BEncodedNumber> Number(int64_t value) { return std::make_shared<BEncodedNumber>(value); }

// Bytes per second, kept within 0 and the int32_t maximum: a client that restarts its counters
// gives a negative delta, so -500 over 10 seconds becomes 0. The caller must pass at least one
// second.
int32_t ClampSpeed(int64_t delta, int64_t seconds) {
    const int64_t speed = delta / seconds;
    return static_cast<int32_t>(std::clamp<int64_t>(speed, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---- trackables and keys

InfoHashTrackable::InfoHashTrackable(const Common::Torrent& torrent)
    : name_(torrent.Name()), infoHash_(torrent.InfoHash()) {}

InfoHashTrackable::InfoHashTrackable(std::string name, const InfoHash& infoHash)
    : name_(std::move(name)), infoHash_(infoHash) {
    // Only this constructor checks the name; one taken from a Torrent is stored as it is.
    if (name_.empty()) {
        throw ArgumentException("name cannot be null or empty", "name");
    }
}

// The key decides which announces count as the same peer: an equal key updates the stored peer, a
// new one creates another.
std::string IPAddressComparer::GetKey(const AnnounceParameters& parameters) const {
    return parameters.ClientAddress() ? parameters.ClientAddress()->ToString() : std::string();
}

// ---- Peer

Peer::Peer(const AnnounceParameters& parameters, std::string key, TimePoint now) : key_(std::move(key)) {
    Update(parameters, now);
}

// Needs a valid announce, since the client address is dereferenced unchecked. The old totals and
// time must be read for the speeds before they are overwritten below.
void Peer::Update(const AnnounceParameters& e, TimePoint now) {
    const auto bytes = e.ClientAddress()->GetAddressBytes();
    if (bytes.size() == address_.size()) {
        std::copy(bytes.begin(), bytes.end(), address_.begin());
    }
    port_ = static_cast<uint16_t>(e.ClientAddress()->Port());
    const int64_t downloaded = e.Downloaded();
    const int64_t uploaded = e.Uploaded();
    // TimePoint::min() marks a peer that has not announced yet, so there is no earlier total to
    // measure against.
    if (lastAnnounce_ == TimePoint::min()) {
        downloadSpeed_ = 0;
        uploadSpeed_ = 0;
    } else {
        // Two announces within the same second would divide by zero, hence the minimum of 1.
        // Totals of 1000 and then 21000 bytes, 10 seconds apart, give a speed of 2000.
        const int64_t elapsed =
            std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(now - lastAnnounce_).count());
        downloadSpeed_ = ClampSpeed(downloaded - downloaded_, elapsed);
        uploadSpeed_ = ClampSpeed(uploaded - uploaded_, elapsed);
    }
    downloaded_ = downloaded;
    uploaded_ = uploaded;
    remaining_ = e.Left();
    const auto& id = e.PeerIdBytes();
    std::copy_n(id.begin(), std::min(id.size(), peerId_.size()), peerId_.begin());
    lastAnnounce_ = now;
}

std::string Peer::HostText() const {
    return std::to_string(address_[0]) + "." + std::to_string(address_[1]) + "." + std::to_string(address_[2]) + "." +
           std::to_string(address_[3]);
}

Client::EndPoint Peer::ClientAddress() const { return Client::EndPoint(HostText(), port_); }

// Four address bytes, then the port with its high byte first: port 6881 is sent as 26, 225.
std::array<uint8_t, 6> Peer::CompactEntry() const {
    return {address_[0], address_[1], address_[2], address_[3], static_cast<uint8_t>(port_ >> 8),
            static_cast<uint8_t>(port_ & 0xFF)};
}

std::shared_ptr<BEncodedDictionary> Peer::NonCompactEntry() const {
    auto entry = std::make_shared<BEncodedDictionary>();
    entry->Add("peer id", std::make_shared<BEncodedString>(std::span<const uint8_t>(peerId_)));
    entry->Add("ip", Text(HostText()));
    entry->Add("port", Number(port_));
    return entry;
}

// ---- SimpleTorrentManager

SimpleTorrentManager::SimpleTorrentManager(std::shared_ptr<ITrackable> trackable,
                                           std::shared_ptr<IPeerComparer> comparer, Tracker& tracker,
                                           bool registeredByAnnounce)
    : trackable_(std::move(trackable)),
      comparer_(std::move(comparer)),
      tracker_(tracker),
      registeredByAnnounce_(registeredByAnnounce),
      random_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

size_t SimpleTorrentManager::Count() const {
    std::lock_guard lock(mutex_);
    return peers_.size();
}

// This and Incomplete lock separately, so an announce may fall between two calls and the pair need
// not describe one moment.
int64_t SimpleTorrentManager::Complete() const {
    std::lock_guard lock(mutex_);
    return complete_;
}

int64_t SimpleTorrentManager::Incomplete() const {
    std::lock_guard lock(mutex_);
    return incomplete_;
}

// Moves one peer into or out of the counter that its present state selects. Since the state picks
// the counter, a peer must be taken out before it is updated and put back afterwards.
void SimpleTorrentManager::CountLocked(const Peer& peer, int sign) noexcept {
    (peer.HasCompleted() ? complete_ : incomplete_) += sign;
}

// Enters the peer in four structures that must stay in step: the key map, the array for random
// choice, the age list and the address index. The last three hold raw pointers, which stay good
// because the map entry owns the peer. The key must not be present yet.
void SimpleTorrentManager::InsertLocked(std::shared_ptr<Peer> peer) {
    Entry entry;
    entry.index = selection_.size();
    selection_.push_back(peer.get());
    entry.age = byAge_.insert(byAge_.end(), peer.get());
    byAddress_[peer->Address()].push_back(peer.get());
    CountLocked(*peer, 1);
    // The view refers to text inside the peer, so it remains usable after the pointer is moved
    // into the entry.
    const std::string_view key = peer->DictionaryKey();
    entry.peer = std::move(peer);
    peers_.emplace(key, std::move(entry));
}

bool SimpleTorrentManager::EraseLocked(std::string_view key) {
    const auto it = peers_.find(key);
    if (it == peers_.end()) {
        return false;
    }
    const Entry entry = it->second;  // holds the peer (and its key) until the end
    CountLocked(*entry.peer, -1);
    // Removal from the array takes constant time: the last peer fills the gap, and its stored
    // index is corrected. With A, B, C, D, erasing B leaves A, D, C and gives D index 1. If the
    // erased peer is the last one, these steps only write its own values back.
    Peer* last = selection_.back();
    selection_[entry.index] = last;
    peers_.at(last->DictionaryKey()).index = entry.index;
    selection_.pop_back();
    byAge_.erase(entry.age);
    // An address without peers loses its list, so the index does not grow with addresses long
    // gone.
    if (auto same = byAddress_.find(entry.peer->Address()); same != byAddress_.end()) {
        std::erase(same->second, entry.peer.get());
        if (same->second.empty()) {
            byAddress_.erase(same);
        }
    }
    peers_.erase(it);
    return true;
}

void SimpleTorrentManager::Add(std::shared_ptr<Peer> peer) {
    if (!peer) {
        throw ArgumentNullException("peer");
    }
    std::lock_guard lock(mutex_);
    if (peers_.contains(peer->DictionaryKey())) {
        throw ArgumentException("An item with the same key has already been added.");
    }
    InsertLocked(std::move(peer));
}

// A peer that is not stored is ignored, and no timeout event is raised for a removal made here.
void SimpleTorrentManager::Remove(const Peer& peer) {
    std::lock_guard lock(mutex_);
    EraseLocked(peer.DictionaryKey());
}

std::vector<std::shared_ptr<Peer>> SimpleTorrentManager::GetPeers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Peer>> copy;
    copy.reserve(peers_.size());
    for (const auto& [key, entry] : peers_) {
        copy.push_back(entry.peer);
    }
    return copy;
}

// The announcer is updated first, so its fresh time protects it from the cleanup, and the list is
// chosen last so that it offers no peer just dropped. All three steps share one lock; the events
// follow after its release, so a handler may call back into this manager without a deadlock.
void SimpleTorrentManager::Announce(const AnnounceParameters& e, TimePoint now, TimePoint cutoff) {
    std::shared_ptr<Peer> peer;
    std::vector<std::shared_ptr<Peer>> timedOut;
    {
        std::lock_guard lock(mutex_);
        peer = UpdateLocked(e, now);
        timedOut = ClearZombiesLocked(cutoff);
        GetPeersLocked(e);
    }
    tracker_.PeerAnnounced.Raise(tracker_, AnnounceEventArgs{{peer, this}});
    RaiseTimedOut(timedOut);
}

// Returns the announcing peer even when it was not stored or has just been erased, because the
// announce event still reports it.
std::shared_ptr<Peer> SimpleTorrentManager::UpdateLocked(const AnnounceParameters& e, TimePoint now) {
    const std::string key = comparer_->GetKey(e);
    std::shared_ptr<Peer> peer;
    if (const auto it = peers_.find(key); it != peers_.end()) {
        Entry& entry = it->second;
        peer = entry.peer;
        // The update can turn an incomplete peer into a complete one, so it leaves its old counter
        // before and enters the new one after.
        CountLocked(*peer, -1);
        peer->Update(e, now);
        CountLocked(*peer, 1);
        // Moving the node to the end keeps the longest silent peer at the front and leaves
        // entry.age valid.
        byAge_.splice(byAge_.end(), byAge_, entry.age);
    } else {
        peer = std::make_shared<Peer>(e, key, now);
        // A stop of a peer never seen, or a peer beyond the bound, is answered but not stored.
        if (e.Event() != Common::TorrentEvent::Stopped && peers_.size() < tracker_.MaxPeersPerTorrent.load()) {
            // An address at its limit loses its longest silent peer to make room, so one host
            // cannot fill the torrent by changing ports. This happens only if the torrent itself
            // still has room.
            if (auto same = byAddress_.find(peer->Address());
                same != byAddress_.end() && same->second.size() >= Tracker::MaxPeersPerAddress) {
                const auto oldest = std::min_element(same->second.begin(), same->second.end(), [](Peer* a, Peer* b) {
                    return a->LastAnnounceTime() < b->LastAnnounceTime();
                });
                // The lookup result must not be used after this call, which may erase the address
                // entry; InsertLocked looks it up anew.
                EraseLocked(std::string((*oldest)->DictionaryKey()));
            }
            InsertLocked(peer);
        }
    }
    if (e.Event() == Common::TorrentEvent::Completed) {
        downloaded_.fetch_add(1);
    } else if (e.Event() == Common::TorrentEvent::Stopped) {
        // A known peer was updated above and is removed here; for one never stored this does
        // nothing.
        EraseLocked(key);
    }
    return peer;
}

size_t SimpleTorrentManager::ClearZombiePeers(TimePoint cutoff) {
    std::vector<std::shared_ptr<Peer>> removed;
    {
        std::lock_guard lock(mutex_);
        removed = ClearZombiesLocked(cutoff);
    }
    RaiseTimedOut(removed);
    return removed.size();
}

// Works from the front of the age list and stops at the first peer heard from after the cutoff, so
// the cost follows the number removed, not the number stored. A peer last heard from exactly at
// the cutoff is removed.
std::vector<std::shared_ptr<Peer>> SimpleTorrentManager::ClearZombiesLocked(TimePoint cutoff) {
    std::vector<std::shared_ptr<Peer>> removed;
    while (!byAge_.empty()) {
        Peer* oldest = byAge_.front();
        if (oldest->LastAnnounceTime() > cutoff) {
            break;
        }
        // This copy keeps the peer alive past its erasure, for the timeout event raised later.
        auto peer = peers_.at(oldest->DictionaryKey()).peer;
        EraseLocked(peer->DictionaryKey());
        removed.push_back(std::move(peer));
    }
    return removed;
}

// Must run without the manager's lock, since handlers are free to ask this manager for its peers
// or counts.
void SimpleTorrentManager::RaiseTimedOut(const std::vector<std::shared_ptr<Peer>>& peers) {
    for (const auto& peer : peers) {
        tracker_.PeerTimedOut.Raise(tracker_, TimedOutEventArgs{{peer, this}});
    }
}

// Takes a run of neighbours from a random start and wraps at the end, so no peer is named twice
// and different announces get different parts. With 5 peers, 3 wanted and start 4, the picks are
// 4, 0 and 1.
void SimpleTorrentManager::GetPeersLocked(const AnnounceParameters& e) {
    const size_t count = selection_.size();
    const size_t total = std::min(count, static_cast<size_t>(e.NumberWanted()));
    size_t start = 0;
    // With no peers the distribution's upper bound would wrap around, and total is 0 anyway, so
    // the response gets an empty list.
    if (count > 0) {
        start = std::uniform_int_distribution<size_t>(0, count - 1)(random_);
    }
    auto& response = *e.Response();
    if (e.HasRequestedCompact()) {
        std::vector<uint8_t> bytes(total * 6);
        for (size_t step = 0; step < total; ++step) {
            const auto entry = selection_[(start + step) % count]->CompactEntry();
            // The entries are filled in from the back: for three peers the first pick lands at
            // offset 12, the last at 0.
            std::copy(entry.begin(), entry.end(), bytes.begin() + static_cast<ptrdiff_t>((total - 1 - step) * 6));
        }
        response.Set("peers", std::make_shared<BEncodedString>(std::move(bytes)));
    } else {
        auto list = std::make_shared<BEncodedList>(total);
        for (size_t step = 0; step < total; ++step) {
            list->Add(selection_[(start + step) % count]->NonCompactEntry());
        }
        response.Set("peers", list);
    }
}

// ---- RequestMonitor

RequestMonitor::RequestMonitor(Rivulo::Platform::IClock& clock) : announces_(12, clock), scrapes_(12, clock) {}

// Announces and scrapes have a mutex each, so counting one kind does not hold up the other.
void RequestMonitor::AnnounceReceived() {
    std::lock_guard lock(announceMutex_);
    announces_.AddDelta(1);
}

void RequestMonitor::ScrapeReceived() {
    std::lock_guard lock(scrapeMutex_);
    scrapes_.AddDelta(1);
}

void RequestMonitor::Tick() {
    {
        std::lock_guard lock(announceMutex_);
        announces_.Tick();
    }
    std::lock_guard lock(scrapeMutex_);
    scrapes_.Tick();
}

int64_t RequestMonitor::AnnounceRate() const {
    std::lock_guard lock(announceMutex_);
    return announces_.Rate();
}

int64_t RequestMonitor::ScrapeRate() const {
    std::lock_guard lock(scrapeMutex_);
    return scrapes_.Rate();
}

int64_t RequestMonitor::TotalAnnounces() const {
    std::lock_guard lock(announceMutex_);
    return announces_.Total();
}

int64_t RequestMonitor::TotalScrapes() const {
    std::lock_guard lock(scrapeMutex_);
    return scrapes_.Total();
}

// ---- Tracker

Tracker::Tracker(Client::MainLoop& loop, Clock& clock, BEncodedString trackerId)
    : loop_(loop),
      clock_(clock),
      trackerId_(std::move(trackerId)),
      requests_(clock),
      lastSweep_(clock.Now()),
      tickState_(std::make_shared<TickState>()) {
    // The callback holds the shared state rather than the tracker, so it may still run after the
    // tracker is gone and then finds a null pointer.
    tickState_->tracker = this;
    loop_.QueueTimeout(std::chrono::seconds(1), [state = tickState_] {
        std::lock_guard lock(state->mutex);
        return state->tracker != nullptr && state->tracker->Tick();
    });
}

// Taking the mutex waits for a tick in progress to finish. Dispose comes first so that a tick
// starting in between returns at once.
Tracker::~Tracker() {
    Dispose();
    std::lock_guard lock(tickState_->mutex);
    tickState_->tracker = nullptr;
}

// Called once a second by the timeout, which passes the result on: false once the tracker is
// disposed. The sweep runs only when SweepInterval has gone by since the last one.
bool Tracker::Tick() {
    if (Disposed()) {
        return false;
    }
    requests_.Tick();
    const auto now = clock_.Now();
    if (now - lastSweep_ >= SweepInterval) {
        lastSweep_ = now;
        SweepIdlePeers();
    }
    return true;
}

// Catches the peers of torrents nobody announces to any more; the others are also cleaned at each
// announce. It works on a copy of the manager list, so the map lock is not held while timeout
// handlers run.
size_t Tracker::SweepIdlePeers() {
    const auto cutoff = clock_.Now() - TimeoutInterval();
    size_t removed = 0;
    for (const auto& manager : Managers()) {
        const size_t gone = manager->ClearZombiePeers(cutoff);
        removed += gone;
        // A torrent that an announce created and that has now lost its last peer moves to the
        // group replaced first. Explicitly added torrents stay out of these groups.
        if (gone != 0 && manager->RegisteredByAnnounce() && manager->Count() == 0) {
            std::lock_guard lock(mapMutex_);
            const auto& hash = manager->Trackable().GetInfoHash();
            // The torrent may have been removed or replaced since the list was copied, and
            // touching it then would leave a hash behind with no torrent.
            if (const auto it = torrents_.find(hash); it != torrents_.end() && it->second == manager) {
                TouchLocked(hash, true);
            }
        }
    }
    return removed;
}

// The intervals have a mutex of their own, so reading them does not wait for the torrent map. A
// new value takes effect from the next announce or sweep.
Tracker::Duration Tracker::AnnounceInterval() const {
    std::lock_guard lock(settingsMutex_);
    return announceInterval_;
}
void Tracker::SetAnnounceInterval(Duration value) {
    std::lock_guard lock(settingsMutex_);
    announceInterval_ = value;
}
Tracker::Duration Tracker::MinAnnounceInterval() const {
    std::lock_guard lock(settingsMutex_);
    return minAnnounceInterval_;
}
void Tracker::SetMinAnnounceInterval(Duration value) {
    std::lock_guard lock(settingsMutex_);
    minAnnounceInterval_ = value;
}
Tracker::Duration Tracker::TimeoutInterval() const {
    std::lock_guard lock(settingsMutex_);
    return timeoutInterval_;
}
void Tracker::SetTimeoutInterval(Duration value) {
    std::lock_guard lock(settingsMutex_);
    timeoutInterval_ = value;
}

// Callers of the public methods get an exception, whereas the request handlers test the flag
// themselves and answer with a failure text.
void Tracker::CheckDisposed() const {
    if (Disposed()) {
        throw Client::ObjectDisposedException("Tracker");
    }
}

size_t Tracker::Count() const {
    std::lock_guard lock(mapMutex_);
    return torrents_.size();
}

bool Tracker::Add(std::shared_ptr<ITrackable> trackable) {
    return Add(std::move(trackable), std::make_shared<IPAddressComparer>());
}

// Returns false and keeps the existing manager when the hash is already known, including one an
// announce created. Torrents added here do not count as registered by announce and are thus not
// replaced when the map is full.
bool Tracker::Add(std::shared_ptr<ITrackable> trackable, std::shared_ptr<IPeerComparer> comparer) {
    CheckDisposed();
    if (!trackable) {
        throw ArgumentNullException("trackable");
    }
    if (!comparer) {
        throw ArgumentNullException("comparer");
    }
    std::lock_guard lock(mapMutex_);
    const InfoHash hash = trackable->GetInfoHash();
    if (torrents_.contains(hash)) {
        return false;
    }
    torrents_.emplace(hash, std::make_shared<SimpleTorrentManager>(std::move(trackable), std::move(comparer), *this));
    return true;
}

bool Tracker::Contains(const ITrackable& trackable) const {
    CheckDisposed();
    std::lock_guard lock(mapMutex_);
    return torrents_.contains(trackable.GetInfoHash());
}

std::shared_ptr<SimpleTorrentManager> Tracker::GetManager(const ITrackable& trackable) const {
    CheckDisposed();
    std::lock_guard lock(mapMutex_);
    const auto it = torrents_.find(trackable.GetInfoHash());
    return it == torrents_.end() ? nullptr : it->second;
}

void Tracker::Remove(const ITrackable& trackable) {
    CheckDisposed();
    std::lock_guard lock(mapMutex_);
    torrents_.erase(trackable.GetInfoHash());
    ForgetLocked(trackable.GetInfoHash());
}

// The copied shared pointers keep each manager alive even if its torrent is removed while the
// caller walks the list.
std::vector<std::shared_ptr<SimpleTorrentManager>> Tracker::Managers() const {
    std::lock_guard lock(mapMutex_);
    std::vector<std::shared_ptr<SimpleTorrentManager>> list;
    list.reserve(torrents_.size());
    for (const auto& [hash, manager] : torrents_) {
        list.push_back(manager);
    }
    return list;
}

bool Tracker::IsRegistered(const Listeners::ListenerBase& listener) const {
    CheckDisposed();
    return listener.GetTracker() == this;
}

void Tracker::RegisterListener(Listeners::ListenerBase& listener) {
    CheckDisposed();
    std::lock_guard lock(mapMutex_);
    // Any owner is refused, this tracker included, so a listener cannot get its handlers attached
    // twice and have each request handled twice.
    if (listener.GetTracker() != nullptr) {
        throw TrackerException("The listener is registered to a different Tracker");
    }
    listener.SetTracker(this);
    Registration registration;
    // The tokens are kept because UnregisterListener needs them to detach exactly these handlers.
    // The handlers capture this tracker and may run only while it exists.
    registration.announce = listener.AnnounceReceived.Add(
        [this](Listeners::ListenerBase&, const AnnounceParameters& e) { HandleAnnounce(e); });
    registration.scrape =
        listener.ScrapeReceived.Add([this](Listeners::ListenerBase&, const ScrapeParameters& e) { HandleScrape(e); });
    listeners_[&listener] = registration;
}

void Tracker::UnregisterListener(Listeners::ListenerBase& listener) {
    CheckDisposed();
    std::lock_guard lock(mapMutex_);
    if (listener.GetTracker() != this) {
        throw TrackerException("The listener is not registered with this tracker");
    }
    listener.SetTracker(nullptr);
    if (const auto it = listeners_.find(&listener); it != listeners_.end()) {
        listener.AnnounceReceived.Remove(it->second.announce);
        listener.ScrapeReceived.Remove(it->second.scrape);
        listeners_.erase(it);
    }
}

// Only sets the flag: torrents and listeners stay in place, and later requests are answered with a
// failure.
void Tracker::Dispose() { disposed_.store(true); }

// Expects a valid announce, because the info hash is dereferenced unchecked. Requests refused
// further down still count in the announce rate; those after disposal do not.
void Tracker::HandleAnnounce(const AnnounceParameters& e) {
    if (Disposed()) {
        e.Fail("The tracker has been shut down");
        return;
    }
    requests_.AnnounceReceived();
    std::shared_ptr<SimpleTorrentManager> manager;
    {
        std::lock_guard lock(mapMutex_);
        const auto it = torrents_.find(*e.GetInfoHash());
        if (it != torrents_.end()) {
            manager = it->second;
        } else if (AllowUnregisteredTorrents.load()) {
            // At the limit a new torrent gets in only if ReplaceLocked frees a place; otherwise
            // manager stays null and the client is told that the torrent is not registered.
            if (torrents_.size() < MaxTorrents.load() || ReplaceLocked()) {
                auto trackable = std::make_shared<InfoHashTrackable>(e.GetInfoHash()->ToString(), *e.GetInfoHash());
                manager = std::make_shared<SimpleTorrentManager>(trackable, std::make_shared<IPAddressComparer>(),
                                                                 *this, true);
                torrents_.emplace(*e.GetInfoHash(), manager);
                // Filed as empty for now, since its first peer is stored only by the Announce call
                // below.
                TouchLocked(*e.GetInfoHash(), true);
            }
        }
    }
    if (!manager) {
        e.Fail("The requested torrent is not registered with this tracker");
        return;
    }
    if (!AllowNonCompact.load() && !e.HasRequestedCompact()) {
        e.Fail("This tracker does not support non-compact responses");
        return;
    }
    const auto now = clock_.Now();
    // Runs without the map lock, so handlers can use the tracker and other torrents are not held
    // up. The local pointer keeps the manager alive if it is replaced meanwhile.
    manager->Announce(e, now, now - TimeoutInterval());
    if (manager->RegisteredByAnnounce()) {
        // Read before the map lock is taken, so the two mutexes are not nested here. The group
        // depends on this count because the announce may have been a stop that removed the last
        // peer.
        const bool empty = manager->Count() == 0;
        std::lock_guard lock(mapMutex_);
        if (const auto it = torrents_.find(*e.GetInfoHash()); it != torrents_.end() && it->second == manager) {
            TouchLocked(*e.GetInfoHash(), empty);
        }
    }
    auto& response = *e.Response();
    // Sent as whole seconds; the cast drops any fraction.
    response.Set("interval", Number(std::chrono::duration_cast<std::chrono::seconds>(AnnounceInterval()).count()));
    response.Set("min interval",
                 Number(std::chrono::duration_cast<std::chrono::seconds>(MinAnnounceInterval()).count()));
    response.Set("tracker id", std::make_shared<BEncodedString>(trackerId_.Span()));
    response.Set("complete", Number(manager->Complete()));
    response.Set("incomplete", Number(manager->Incomplete()));
}

// Gives up the least recently touched torrent without peers, or, if there is none, the least
// recently touched one with peers. False means that no torrent came from an announce, so nothing
// may be replaced.
bool Tracker::ReplaceLocked() {
    auto& from = !emptyTorrents_.empty() ? emptyTorrents_ : heldTorrents_;
    if (from.empty()) {
        return false;
    }
    // A copy is needed: ForgetLocked erases the list node that front() refers to.
    const InfoHash hash = from.front();
    torrents_.erase(hash);
    ForgetLocked(hash);
    return true;
}

// Puts the hash at the end of the list that fits its state, so each front is the next to be
// replaced. Call it only for torrents registered by an announce, as an unknown hash is entered as
// replaceable.
void Tracker::TouchLocked(const InfoHash& hash, bool empty) {
    auto& to = empty ? emptyTorrents_ : heldTorrents_;
    const auto it = replaceable_.find(hash);
    if (it == replaceable_.end()) {
        replaceable_.emplace(hash, Replaceable{to.insert(to.end(), hash), empty});
        return;
    }
    auto& from = it->second.empty ? emptyTorrents_ : heldTorrents_;
    // Splicing moves the node itself, so the stored iterator stays valid even when the hash
    // changes lists. It must leave the list named by the old flag, which is why the flag is
    // updated last.
    to.splice(to.end(), from, it->second.at);
    it->second.empty = empty;
}

// Goes with each removal from the torrent map; for an explicitly added torrent it finds nothing
// and does nothing.
void Tracker::ForgetLocked(const InfoHash& hash) {
    if (const auto it = replaceable_.find(hash); it != replaceable_.end()) {
        (it->second.empty ? emptyTorrents_ : heldTorrents_).erase(it->second.at);
        replaceable_.erase(it);
    }
}

// Refused scrapes are counted too, as counting precedes the checks. Unknown hashes are left out of
// the answer without an error, so a scrape naming only such hashes gets an empty "files"
// dictionary.
void Tracker::HandleScrape(const ScrapeParameters& e) {
    if (Disposed()) {
        e.Fail("The tracker has been shut down");
        return;
    }
    requests_.ScrapeReceived();
    if (!AllowScrape.load()) {
        e.Fail("This tracker does not allow scraping");
        return;
    }
    if (e.Count() == 0) {
        e.Fail("You must specify at least one infohash when scraping this tracker");
        return;
    }
    auto files = std::make_shared<BEncodedDictionary>();
    ScrapeEventArgs args;
    std::vector<std::shared_ptr<SimpleTorrentManager>> held;  // alive while the handlers run
    for (const auto& hash : e) {
        // Keyed by the hash's 20 bytes, as clients look it up.
        const BEncodedString key(hash.ToArray());
        if (files->ContainsKey(key)) {
            continue;  // named twice: answered once
        }
        std::shared_ptr<SimpleTorrentManager> manager;
        {
            // The lock covers one lookup at a time and is released before the counts are read, so
            // a long scrape does not block announces throughout.
            std::lock_guard lock(mapMutex_);
            const auto it = torrents_.find(hash);
            if (it == torrents_.end()) {
                continue;
            }
            manager = it->second;
        }
        // The event arguments carry plain pointers, so each manager is also put in held, or a
        // removal on another thread could destroy it before the handlers are done.
        args.Torrents.push_back(manager.get());
        held.push_back(manager);
        auto entry = std::make_shared<BEncodedDictionary>();
        entry->Add("complete", Number(manager->Complete()));
        entry->Add("downloaded", Number(manager->Downloaded()));
        entry->Add("incomplete", Number(manager->Incomplete()));
        entry->Add("name", Text(manager->Trackable().Name()));
        files->Add(key, entry);
    }
    PeerScraped.Raise(*this, args);
    e.Response()->Set("files", files);
}

}  // namespace Zelvano::Tracker
