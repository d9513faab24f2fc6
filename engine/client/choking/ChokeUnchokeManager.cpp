/*
 * Decides which connected peers may download from us, within the torrent's upload slots.
 * TimePassed is the regular entry: it tops up piece requests, chokes peers that lost interest, and
 * then runs a full review, fills free slots or unchokes everyone interested. ExecuteReview sorts
 * peers into nascent, candidate and optimistic lists, which stay in place so that AllocateSlots
 * can draw on them between reviews. Choke and Unchoke keep the peer's flag, the torrent's
 * UploadingTo count and the queued message in step, so slot changes should go through them.
 */
#include "engine/client/choking/ChokeUnchokeManager.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/client/TorrentSettings.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/client/peers/PeerManager.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

namespace {

using Messages::FastPeer::RejectRequestMessage;
using Messages::Standard::ChokeMessage;
using Messages::Standard::PieceMessage;
using Messages::Standard::UnchokeMessage;

// From 0001-01-01 to the Unix epoch: a time that was never set counts from the earliest date.
constexpr double SecondsBeforeUnixEpoch = 62135596800.0;

// A zero or negative period gives 0 instead of a division by zero.
double Rate(int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

// The connected peers as they are now: what the passes call may end a connection, and the list
// must not change under them.
std::vector<ChokeUnchokeManager::PeerPtr> Snapshot(PeerManager& peers) {
    return {peers.ConnectedPeers.begin(), peers.ConnectedPeers.end()};
}

}  // namespace

ChokeUnchokeManager::ChokeUnchokeManager(IChokingTorrent& owningTorrent, int32_t minimumTimeBetweenReviews,
                                         int32_t percentOfMaxRateToSkipReview, const Clock& clock)
    : minimumTimeBetweenReviews_(minimumTimeBetweenReviews),
      percentOfMaxRateToSkipReview_(percentOfMaxRateToSkipReview),
      owningTorrent_(owningTorrent),
      clock_(clock) {}

// The peer is held weakly, so remembering it does not keep it alive. One that is gone or
// disconnected counts as none.
ChokeUnchokeManager::PeerPtr ChokeUnchokeManager::OptimisticUnchokePeer() const {
    PeerPtr peer = optimisticUnchokePeer_.lock();
    return peer && peer->IsConnected() ? peer : nullptr;
}

double ChokeUnchokeManager::SecondsSince(const std::optional<TimePoint>& earlier, TimePoint now) const {
    // An unset time yields an enormous span: at Unix time 1,700,000,000 it is 63,835,596,800
    // seconds. Any minimum wait has then passed, and rates divided by it come out close to 0.
    if (!earlier) {
        return std::chrono::duration<double>(clock_.WallNow().time_since_epoch()).count() + SecondsBeforeUnixEpoch;
    }
    return std::chrono::duration<double, std::milli>(now - *earlier).count() / 1000.0;
}

void ChokeUnchokeManager::UnchokeReview() { TimePassed(); }

void ChokeUnchokeManager::Choke(PeerId& id) {
    // A repeated call returns here; otherwise UploadingTo would be lowered twice for one peer.
    if (!id.IsConnected() || id.AmChoking()) {
        return;
    }
    id.SetAmChoking(true);
    owningTorrent_.SetUploadingTo(owningTorrent_.UploadingTo() - 1);
    RejectPendingRequests(id);
    // Queued at the head, after the old requests were dealt with, so the peer learns of the choke
    // before it gets the rejects and the kept messages.
    id.EnqueueAt(std::make_shared<ChokeMessage>(), 0);
    // Appending the kept messages again would have restarted an idle queue; do that once, now that
    // the choke is at its head.
    if (!id.ProcessingQueue() && id.QueueLength() > 0 && id.TorrentManager() != nullptr) {
        id.SetProcessingQueue(true);
        id.TorrentManager()->ProcessQueue(id);
    }
}

void ChokeUnchokeManager::Unchoke(PeerId& id) {
    if (!id.IsConnected() || !id.AmChoking()) {
        return;
    }
    id.SetAmChoking(false);
    owningTorrent_.SetUploadingTo(owningTorrent_.UploadingTo() + 1);
    // ExecuteReview reads this time and the flag below to let a newly unchoked peer keep its slot
    // for a while.
    id.SetLastUnchoked(clock_.Now());
    id.SetFirstReviewPeriod(true);
    id.EnqueueAt(std::make_shared<UnchokeMessage>(), 0);
}

// Goes once round the queue and drops the pieces a choked peer will not get, telling peers with
// fast-peer support by a reject. Take a queue of [other, piece 3, piece 7] where 3 is
// allowed-fast: a fast peer ends with [other, piece 3, reject 7] and its request count falls by 1;
// a peer without that support ends with [other] and the count falls by 2.
void ChokeUnchokeManager::RejectPendingRequests(PeerId& id) {
    // Held while the queue is rotated, so that re-appending starts no send half-way through it.
    const bool wasProcessing = id.ProcessingQueue();
    id.SetProcessingQueue(true);
    // The length is fixed before the loop because kept messages and rejects are appended to the
    // same queue. Each original message is thus taken once and the order is preserved.
    const int32_t length = id.QueueLength();
    for (int32_t i = 0; i < length; ++i) {
        PeerId::MessagePtr message = id.Dequeue();
        auto piece = std::dynamic_pointer_cast<PieceMessage>(message);
        if (!piece) {
            id.Enqueue(std::move(message));
            continue;
        }
        if (id.SupportsFastPeer()) {
            const auto& allowed = id.AmAllowedFastPieces();
            if (std::find(allowed.begin(), allowed.end(), piece->PieceIndex()) != allowed.end()) {
                id.Enqueue(std::move(message));  // allowed-fast pieces are served while choked
                continue;
            }
            id.SetIsRequestingPiecesCount(id.IsRequestingPiecesCount() - 1);
            id.Enqueue(std::make_shared<RejectRequestMessage>(*piece));
        } else {
            id.SetIsRequestingPiecesCount(id.IsRequestingPiecesCount() - 1);
        }
    }
    // Put back as it was, so that Choke can tell whether the queue was idle and needs starting.
    id.SetProcessingQueue(wasProcessing);
}

// Drops ended connections from the lists left by the last review, since AllocateSlots may still
// pick from them. A list with no such peer is left untouched.
void ChokeUnchokeManager::ForgetDisconnectedPeers() {
    for (PeerList* list : {&nascentPeers_, &candidatePeers_, &optimisticUnchokeCandidates_}) {
        const auto& peers = list->Peers();
        if (std::all_of(peers.begin(), peers.end(), [](const PeerPtr& p) { return p->IsConnected(); })) {
            continue;
        }
        // The survivors are collected before Clear, because peers may refer to the list's own
        // storage.
        std::vector<PeerPtr> kept;
        for (const auto& peer : peers) {
            if (peer->IsConnected()) {
                kept.push_back(peer);
            }
        }
        list->Clear();
        for (auto& peer : kept) {
            list->Add(std::move(peer));
        }
    }
}

void ChokeUnchokeManager::TimePassed() {
    const TimePoint now = clock_.Now();
    ForgetDisconnectedPeers();

    const TorrentSettings& settings = owningTorrent_.Settings();
    const ConnectionMonitor& monitor = owningTorrent_.Monitor();
    const int32_t maxDownload = settings.MaxDownloadSpeed();
    const int32_t maxUpload = settings.MaxUploadSpeed();
    // With a limit of 100000 and 90 percent, this is true below 90000 bytes per second. A limit of
    // 0 means unlimited and leaves the flag false. At most one of the two flags can be true, as
    // they depend on opposite values of isDownloading_.
    const bool belowDownloadTarget =
        isDownloading_ && maxDownload > 0 &&
        static_cast<double>(monitor.DownloadSpeed()) <
            static_cast<double>(maxDownload) * percentOfMaxRateToSkipReview_ / 100.0;
    const bool belowUploadTarget =
        !isDownloading_ && maxUpload > 0 &&
        static_cast<double>(monitor.UploadSpeed()) <
            static_cast<double>(maxUpload) * percentOfMaxRateToSkipReview_ / 100.0;

    int32_t interestedCount = 0;
    int32_t unchokedInterested = 0;
    std::vector<PeerPtr> chokedInterested;
    for (const auto& peer : Snapshot(owningTorrent_.Peers())) {
        if (!peer->IsConnected()) {
            continue;
        }
        if (peer->AmInterested()) {
            owningTorrent_.AddPieceRequests(*peer);
            if (!peer->IsConnected()) {
                continue;  // the top-up ended the connection
            }
        }
        // Seeders never download, so they are never choked or unchoked here.
        if (peer->IsSeeder()) {
            continue;
        }
        if (!peer->IsInterested()) {
            // Choking a peer that wants nothing frees its slot for another in this same pass.
            if (!peer->AmChoking()) {
                Choke(*peer);
            }
            continue;
        }
        ++interestedCount;
        if (!peer->AmChoking()) {
            ++unchokedInterested;
        } else {
            chokedInterested.push_back(peer);
        }
    }

    // The first call always reviews, and so does the moment the download completes, because from
    // then on peers are judged by what we upload to them instead of what they send.
    if (firstCall_) {
        isDownloading_ = !owningTorrent_.Complete();
        firstCall_ = false;
        ExecuteReview(now);
    } else if (isDownloading_ && owningTorrent_.Complete()) {
        isDownloading_ = false;
        ExecuteReview(now);
    } else if (interestedCount > settings.UploadSlots()) {
        if (minimumTimeBetweenReviews_ >= 1 && SecondsSince(timeOfLastReview_, now) >= minimumTimeBetweenReviews_ &&
            (belowDownloadTarget || belowUploadTarget)) {
            ExecuteReview(now);
        } else {
            AllocateSlots(unchokedInterested);
        }
    } else {
        // Everyone interested fits: with 4 slots and 4 interested peers, all the choked ones are
        // unchoked.
        for (const auto& peer : chokedInterested) {
            Unchoke(*peer);
        }
    }
}

// Ranks the peers afresh and hands out the slots. The lists are filled first, then sorted, then
// used up in order; whoever is left over at the end is choked.
void ChokeUnchokeManager::ExecuteReview(TimePoint now) {
    nascentPeers_.Clear();
    candidatePeers_.Clear();
    optimisticUnchokeCandidates_.Clear();

    const double reviewPeriod = SecondsSince(timeOfLastReview_, now);
    int32_t unchokedPeers = 0;
    for (const auto& peer : Snapshot(owningTorrent_.Peers())) {
        if (!peer->IsConnected() || peer->IsSeeder()) {
            continue;
        }
        // Stays 0 for a choked peer, so with a positive minimum time the tests below do not take
        // it for one that has been unchoked long enough.
        double unchokeTime = 0;
        if (!peer->AmChoking()) {
            unchokeTime = SecondsSince(peer->LastUnchoked(), now);
            ++unchokedPeers;
        }
        const int64_t downloaded = peer->Monitor().DataBytesDownloaded();
        const int64_t uploaded = peer->Monitor().DataBytesUploaded();
        const int64_t downloadedSince = downloaded - peer->BytesDownloadedAtLastReview();
        const int64_t uploadedSince = uploaded - peer->BytesUploadedAtLastReview();
        const int64_t transferred = isDownloading_ ? downloadedSince : uploadedSince;

        // Cleared first, so a peer that does not become a candidate carries no rate over from an
        // earlier review.
        peer->SetLastReviewDownloadRate(0);
        peer->SetLastReviewUploadRate(0);

        // With a minimum of 30 seconds, a peer unchoked 12 seconds ago is nascent. One unchoked 40
        // seconds ago is nascent too if it is in its first review period and moved data; after
        // that period it becomes a candidate. If it moved nothing but is interested, it joins the
        // optimistic list.
        if (!peer->AmChoking() &&
            (unchokeTime < minimumTimeBetweenReviews_ || (peer->FirstReviewPeriod() && transferred > 0))) {
            nascentPeers_.Add(peer);  // recently unchoked peers keep their slot
        } else if (unchokeTime >= minimumTimeBetweenReviews_ && transferred > 0) {
            peer->SetLastReviewUploadRate(Rate(uploadedSince, reviewPeriod));
            peer->SetLastReviewDownloadRate(Rate(downloadedSince, reviewPeriod));
            candidatePeers_.Add(peer);
        } else if (isDownloading_ && peer->IsInterested() && peer->AmChoking() && transferred > 0) {
            peer->SetLastReviewUploadRate(Rate(uploadedSince, reviewPeriod));
            // This peer sends to us although we choke it, which earns it a place among the
            // candidates. The higher of its average and its current speed is used.
            peer->SetLastReviewDownloadRate(std::max(Rate(downloadedSince, reviewPeriod),
                                                     static_cast<double>(peer->Monitor().DownloadSpeed())));
            candidatePeers_.Add(peer);
        } else if (peer->IsInterested()) {
            optimisticUnchokeCandidates_.Add(peer);
        }

        // The new baselines are stored only after the differences were taken, so the next review
        // counts just what moves from here on.
        peer->SetBytesUploadedAtLastReview(uploaded);
        peer->SetBytesDownloadedAtLastReview(downloaded);
        if (unchokeTime >= minimumTimeBetweenReviews_) {
            peer->SetFirstReviewPeriod(false);
        }
    }

    const bool isSeeding = owningTorrent_.IsSeeding();
    nascentPeers_.Sort(isSeeding);
    candidatePeers_.Sort(isSeeding);
    optimisticUnchokeCandidates_.Sort(isSeeding);

    const int32_t uploadSlots = owningTorrent_.Settings().UploadSlots();
    PeerPtr optimistic = OptimisticUnchokePeer();
    // If nascent peers fill every slot, or the current optimistic peer is still nascent, no slot
    // is set aside for a new optimistic pick.
    if (nascentPeers_.Count() >= uploadSlots || nascentPeers_.Includes(optimistic.get())) {
        ReallocateSlots(uploadSlots, unchokedPeers);
    } else {
        // One slot is held back: with 4 slots, 3 go by rank and 1 to the optimistic pick. With a
        // single slot, ReallocateSlots gets 0 and hands out nothing.
        ReallocateSlots(uploadSlots - 1, unchokedPeers);
        if (PeerPtr pick = optimisticUnchokeCandidates_.GetOUPeer(now)) {
            Unchoke(*pick);
            optimisticUnchokePeer_ = pick;
            optimistic = std::move(pick);
        }
    }

    // These calls go on from where ReallocateSlots stopped in each list. The optimistic peer is
    // spared because it got its slot outside that method.
    ChokeRemaining(nascentPeers_, nullptr);
    ChokeRemaining(candidatePeers_, nullptr);
    ChokeRemaining(optimisticUnchokeCandidates_, optimistic.get());

    timeOfLastReview_ = now;
    ++reviewsExecuted_;
}

void ChokeUnchokeManager::ReallocateSlots(int32_t slots, int32_t unchokedPeers) {
    // At most half of the slots change hands when all of them are in use.
    int32_t maxUnchokes = std::max(slots / 2, slots - unchokedPeers);
    while (slots > 0) {
        PeerList* list = nullptr;
        // Nascent peers come first, then candidates, then the optimistic list. Each turn takes one
        // peer from a list, so the loop ends even if slots remain.
        for (PeerList* candidate : {&nascentPeers_, &candidatePeers_, &optimisticUnchokeCandidates_}) {
            if (candidate->MorePeers()) {
                list = candidate;
                break;
            }
        }
        if (list == nullptr) {
            break;
        }
        PeerPtr peer = list->GetNextPeer();
        if (!peer->IsConnected()) {
            continue;  // gone since the lists were made: it takes no slot
        }
        if (!peer->AmChoking()) {
            // Already unchoked, so it keeps its slot without using up any of maxUnchokes.
            --slots;
        } else if (maxUnchokes > 0) {
            Unchoke(*peer);
            if (peer->IsConnected()) {  // a send that failed at once ended it: the slot stays free
                --maxUnchokes;
                --slots;
            }
        }
        // A choked peer passed over has been scanned: it stays choked.
    }
}

void ChokeUnchokeManager::ChokeRemaining(PeerList& list, const PeerId* spare) {
    while (list.MorePeers()) {
        PeerPtr peer = list.GetNextPeer();
        if (peer->AmChoking() || (spare != nullptr && peer->Equals(*spare))) {
            continue;
        }
        Choke(*peer);
    }
}

// Fills empty slots between reviews and chokes nobody. With 4 slots and 3 interested peers
// unchoked, one more is let in; the result can be negative after the slot setting was lowered, and
// then nothing happens.
void ChokeUnchokeManager::AllocateSlots(int32_t alreadyUnchoked) {
    int32_t free = owningTorrent_.Settings().UploadSlots() - alreadyUnchoked;
    if (free <= 0) {
        return;
    }
    for (PeerList* list : {&nascentPeers_, &candidatePeers_, &optimisticUnchokeCandidates_}) {
        while (free > 0) {
            PeerPtr peer = list->GetFirstInterestedChokedPeer();
            if (!peer) {
                break;
            }
            Unchoke(*peer);
            if (peer->IsConnected()) {
                --free;
            }
        }
    }
    // Peers that connected or became interested since the last review may be in none of the lists,
    // so the slots still free are offered to all connected peers.
    for (const auto& peer : Snapshot(owningTorrent_.Peers())) {
        if (free <= 0) {
            break;
        }
        if (peer->IsConnected() && !peer->IsSeeder() && peer->IsInterested() && peer->AmChoking()) {
            Unchoke(*peer);
            if (peer->IsConnected()) {
                --free;
            }
        }
    }
}

}  // namespace Zelvano::Client
