#pragma once

// An ordered list of peer records (a torrent's available, active, banned or busy peers) that keeps
// a shared index of the records by host up to date: whatever changes the list goes through these
// members, so PeerManager answers "is this peer known" with one look-up and a scan of that host's
// records only. Elements are read through const access; a list may share its index with others.
// Optionally bounded: beyond MaxCount the record at the front (heard of longest ago) goes.
// Used on the engine loop only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/peers/Peer.h"

namespace Zelvano::Client {

// Records by canonical host, each as often as the lists hold it.
class PeerHostIndex {
public:
    void Add(const std::shared_ptr<Peer>& peer);
    void Remove(const std::shared_ptr<Peer>& peer);
    // A record of the index that equals the peer (by the peer's own equality).
    bool Contains(const Peer& peer) const;
    size_t Size() const noexcept { return size_; }
    void Clear() noexcept {
        byHost_.clear();
        size_ = 0;
    }

private:
    std::unordered_map<std::string, std::vector<std::shared_ptr<Peer>>> byHost_;
    size_t size_ = 0;
};

class PeerRecords {
public:
    using Item = std::shared_ptr<Peer>;
    using Items = std::deque<Item>;
    using const_iterator = Items::const_iterator;
    using value_type = Item;

    // Unindexed, unbounded.
    PeerRecords() = default;
    explicit PeerRecords(PeerHostIndex* index) : index_(index) {}
    PeerRecords(const PeerRecords&) = delete;
    PeerRecords& operator=(const PeerRecords&) = delete;

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const Item& front() const { return items_.front(); }
    const Item& operator[](size_t index) const { return items_[index]; }

    void Add(Item item);
    // std::out_of_range past the end.
    void Insert(size_t index, Item item);
    void RemoveAt(size_t index);
    template <typename Iterator>
    void insert(const_iterator at, Iterator first, Iterator last) {
        auto position = items_.begin() + (at - items_.cbegin());
        for (auto it = first; it != last; ++it) {
            Indexed(*it);
            position = items_.insert(position, *it) + 1;
        }
        Trim();
    }
    void clear();

    // 0: unbounded.
    size_t MaxCount() const noexcept { return maxCount_; }
    void SetMaxCount(size_t value);

private:
    void Indexed(const Item& item);
    void Unindexed(const Item& item);
    void Trim();

    Items items_;
    PeerHostIndex* index_ = nullptr;
    size_t maxCount_ = 0;
};

}  // namespace Zelvano::Client
