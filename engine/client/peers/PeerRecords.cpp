/*
 * Stores records in a deque and mirrors each non-null one in the shared host index, when the list
 * has one. The index holds one entry per list entry, so a record held by two lists stays known
 * until both let go.
 */
#include "engine/client/peers/PeerRecords.h"

#include <algorithm>
#include <stdexcept>

namespace Zelvano::Client {

void PeerHostIndex::Add(const std::shared_ptr<Peer>& peer) {
    byHost_[peer->ConnectionUri().CanonicalHost()].push_back(peer);
    ++size_;
}

void PeerHostIndex::Remove(const std::shared_ptr<Peer>& peer) {
    // The host is asked for again here, so it must not change while a record is indexed, or the
    // look-up misses the entry. Removal goes by pointer, while Contains goes by Equals.
    const auto found = byHost_.find(peer->ConnectionUri().CanonicalHost());
    if (found == byHost_.end()) {
        return;
    }
    auto& records = found->second;
    // Order within a host does not matter, so the last record fills the gap.
    if (const auto it = std::find(records.begin(), records.end(), peer); it != records.end()) {
        *it = std::move(records.back());
        records.pop_back();
        --size_;
    }
    if (records.empty()) {
        byHost_.erase(found);
    }
}

bool PeerHostIndex::Contains(const Peer& peer) const {
    const auto found = byHost_.find(peer.ConnectionUri().CanonicalHost());
    if (found == byHost_.end()) {
        return false;
    }
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const auto& record) { return peer.Equals(*record); });
}

void PeerRecords::Indexed(const Item& item) {
    if (index_ != nullptr && item) {
        index_->Add(item);
    }
}

void PeerRecords::Unindexed(const Item& item) {
    if (index_ != nullptr && item) {
        index_->Remove(item);
    }
}

void PeerRecords::Add(Item item) {
    // Must precede the move, which leaves item null.
    Indexed(item);
    items_.push_back(std::move(item));
    Trim();
}

void PeerRecords::Insert(size_t index, Item item) {
    if (index > items_.size()) {
        throw std::out_of_range("index");
    }
    Indexed(item);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    // In a full bounded list, a record inserted at index 0 is itself the front, so Trim drops it.
    Trim();
}

void PeerRecords::RemoveAt(size_t index) {
    if (index >= items_.size()) {
        throw std::out_of_range("index");
    }
    const auto at = items_.begin() + static_cast<std::ptrdiff_t>(index);
    Unindexed(*at);
    items_.erase(at);
}

void PeerRecords::clear() {
    for (const auto& item : items_) {
        Unindexed(item);
    }
    items_.clear();
}

void PeerRecords::SetMaxCount(size_t value) {
    maxCount_ = value;
    Trim();
}

void PeerRecords::Trim() {
    while (maxCount_ != 0 && items_.size() > maxCount_) {
        Unindexed(items_.front());
        items_.pop_front();
    }
}

}  // namespace Zelvano::Client
