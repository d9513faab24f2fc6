/*
 * Keeps the banned ranges as immutable published collections, each with a version. A change copies
 * the current collection, edits the copy and swaps it in, so a reader sees the list before or
 * after the change but not halfway. Lookups reduce an endpoint to its IPv4 value and search a
 * snapshot cached per thread, taking the mutex only when the version has moved.
 */
#include "engine/client/peers/BanList.h"

#include <algorithm>
#include <array>

#include "engine/core/EndPoint.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

namespace {

int32_t RequireIPv4(const EndPoint& address) {
    // A host name fails in GetAddressBytes with "Invalid hostname: ...".
    (void)address.GetAddressBytes();
    const auto value = BanList::IPv4Value(address);
    // Reached without a value by an IPv6 address that is not IPv4-mapped. Changing the list with
    // one is an error, while IsBanned merely answers false.
    if (!value) {
        throw ArgumentException("Only IPv4 addresses can be banned.", "address");
    }
    return *value;
}

// Identifies a list in the thread caches, since a new list may be built at the address of a
// destroyed one. Counting starts at 1 so that an unused slot, with list 0, matches none.
std::atomic<uint64_t> nextListId{1};

// The pointer to void keeps the collection alive while view is in use; the real type is private to
// BanList.
struct CachedSnapshot {
    uint64_t list = 0;
    uint64_t version = 0;
    std::shared_ptr<const void> published;
    const void* view = nullptr;
};

}  // namespace

BanList::BanList() : addresses_(std::make_shared<const Published>()), id_(nextListId.fetch_add(1)) {}

// A binary search for the last start not above the value, relying on sorted ranges that do not
// overlap. For starts 10, 20, 30, 40 and value 25, the first step stays at 10 because 30 is too
// large, the second moves to 20, and only that range is tested.
bool BanList::Published::Contains(int32_t value) const {
    if (starts.empty()) {
        return false;
    }
    const int32_t* base = starts.data();
    size_t n = starts.size();
    while (n > 1) {
        const size_t half = n / 2;
        base = base[half] <= value ? base + half : base;
        n -= half;
    }
    return collection.Ranges()[static_cast<size_t>(base - starts.data())].Contains(value);
}

bool BanList::Contains(int32_t value) const {
    thread_local std::array<CachedSnapshot, 4> cache;
    thread_local size_t nextSlot = 0;
    const uint64_t version = version_.load(std::memory_order_acquire);
    for (const auto& slot : cache) {
        if (slot.list == id_ && slot.version == version) {
            return static_cast<const Published*>(slot.view)->Contains(value);
        }
    }
    CachedSnapshot fresh;
    fresh.list = id_;
    {
        // The collection and its version are read under one lock, as Publish changes them. Read
        // apart, an old collection could be cached under the new version and go on being used.
        std::lock_guard lock(snapshotMutex_);
        fresh.published = addresses_;
        fresh.view = addresses_.get();
        fresh.version = version_.load(std::memory_order_relaxed);
    }
    auto* target = &cache[nextSlot];
    // Reusing the slot this list already has keeps outdated snapshots of it from filling the
    // cache.
    for (auto& slot : cache) {
        if (slot.list == id_) {
            target = &slot;
            break;
        }
    }
    if (target == &cache[nextSlot]) {
        nextSlot = (nextSlot + 1) % cache.size();
    }
    *target = std::move(fresh);
    return static_cast<const Published*>(target->view)->Contains(value);
}

std::optional<int32_t> BanList::IPv4Value(const EndPoint& address) {
    std::array<uint8_t, 16> bytes{};
    size_t length = 0;
    try {
        length = address.CopyAddressBytes(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (length == 4) {
        return AddressValue(bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    if (length == 16) {
        static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(std::begin(kMapped), std::end(kMapped), bytes.begin())) {
            return AddressValue(bytes[12], bytes[13], bytes[14], bytes[15]);
        }
    }
    return std::nullopt;
}

// The returned pointer refers to the collection inside but shares ownership of the whole published
// object.
std::shared_ptr<const RangeCollection> BanList::Snapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return std::shared_ptr<const RangeCollection>(addresses_, &addresses_->collection);
}

template <typename Change>
void BanList::Publish(Change&& change) {
    // Held from the copy to the swap, so that two writers cannot start from the same collection
    // and lose one change. If the change throws, nothing is published.
    std::lock_guard writer(writeMutex_);
    auto next = std::make_shared<Published>();
    next->collection = *Snapshot();
    change(next->collection);
    next->starts.reserve(next->collection.Count());
    for (const auto& r : next->collection.Ranges()) {
        next->starts.push_back(r.Start);
    }
    // After the swap this holds the old collection. It is declared before the lock, so it is
    // released after the mutex is.
    std::shared_ptr<const Published> published = std::move(next);
    std::lock_guard lock(snapshotMutex_);
    addresses_.swap(published);
    version_.fetch_add(1, std::memory_order_release);
}

void BanList::Add(const EndPoint* address) {
    if (address == nullptr) {
        throw ArgumentNullException("address");
    }
    const int32_t value = RequireIPv4(*address);
    Publish([&](RangeCollection& c) { c.Add(AddressRange(value, value)); });
}

void BanList::Add(const AddressRange& addressRange) {
    if (addressRange.Start > addressRange.End) {
        throw ArgumentException("The range's start lies after its end.", "addressRange");
    }
    Publish([&](RangeCollection& c) { c.Add(addressRange); });
}

void BanList::AddRange(const std::vector<AddressRange>* addressRanges) {
    if (addressRanges == nullptr) {
        throw ArgumentNullException("addressRanges");
    }
    // All ranges are checked before anything is published, so one bad range leaves the list as it
    // was.
    for (const auto& r : *addressRanges) {
        if (r.Start > r.End) {
            throw ArgumentException("The range's start lies after its end.", "addressRanges");
        }
    }
    Publish([&](RangeCollection& c) { c.AddRange(*addressRanges); });
}

bool BanList::IsBanned(const EndPoint* address) const {
    if (address == nullptr) {
        throw ArgumentNullException("address");
    }
    const auto value = IPv4Value(*address);
    return value && Contains(*value);
}

void BanList::Remove(const AddressRange& addressRange) {
    Publish([&](RangeCollection& c) { c.Remove(addressRange); });
}

void BanList::Remove(const EndPoint* address) {
    if (address == nullptr) {
        throw ArgumentNullException("address");
    }
    const int32_t value = RequireIPv4(*address);
    Publish([&](RangeCollection& c) { c.Remove(AddressRange(value, value)); });
}

void BanList::Remove(const std::vector<AddressRange>* addressRanges) {
    if (addressRanges == nullptr) {
        throw ArgumentNullException("addressRanges");
    }
    // One publication for all removals: readers do not see some of them applied without the rest.
    Publish([&](RangeCollection& c) {
        for (const auto& r : *addressRanges) {
            c.Remove(r);
        }
    });
}

}  // namespace Zelvano::Client
