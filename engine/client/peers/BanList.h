#pragma once

// IPv4 address ranges that the host bans, asked through the connection manager's BanPeer event.
//
// IsBanned runs on listener threads and on the engine loop while the host may change the list: every
// reader takes one whole immutable collection, and Add and Remove publish a new one. Only IPv4
// addresses are ever banned: an IPv4-mapped IPv6 address counts as its IPv4 address, any other IPv6
// address and a host name are never banned (IsBanned answers false). Adding or removing such an
// endpoint is an ArgumentException naming "address".

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/client/peers/AddressRange.h"
#include "engine/client/peers/RangeCollection.h"

namespace Zelvano::Client {

class EndPoint;

class BanList {
public:
    BanList();

    // A null address is ArgumentNullException "address"; a null sequence "addressRanges".
    void Add(const EndPoint* address);
    void Add(const EndPoint& address) { Add(&address); }
    void Add(const AddressRange& addressRange);
    void AddRange(const std::vector<AddressRange>* addressRanges);
    void AddRange(const std::vector<AddressRange>& addressRanges) { AddRange(&addressRanges); }

    bool IsBanned(const EndPoint* address) const;
    bool IsBanned(const EndPoint& address) const { return IsBanned(&address); }

    void Remove(const AddressRange& addressRange);
    void Remove(const EndPoint* address);
    void Remove(const EndPoint& address) { Remove(&address); }
    void Remove(const std::vector<AddressRange>* addressRanges);
    void Remove(const std::vector<AddressRange>& addressRanges) { Remove(&addressRanges); }

    // The collection readers see now.
    std::shared_ptr<const RangeCollection> Snapshot() const;

    // Whether the value lies in the current collection. Lock-free while the list is unchanged: each
    // thread keeps the last snapshot it read of a few lists, and checks it by the list's version.
    bool Contains(int32_t value) const;

    // The IPv4 value of an endpoint's address, when it has one (IPv4, or IPv4-mapped IPv6).
    static std::optional<int32_t> IPv4Value(const EndPoint& address);

private:
    template <typename Change>
    void Publish(Change&& change);

    // A published collection with the starts of its ranges beside it: the lookup searches half the
    // bytes it would over the ranges themselves.
    struct Published {
        RangeCollection collection;
        std::vector<int32_t> starts;
        bool Contains(int32_t value) const;
    };

    mutable std::mutex snapshotMutex_;  // guards addresses_ and version_'s changes
    std::mutex writeMutex_;             // one writer at a time
    std::shared_ptr<const Published> addresses_;
    std::atomic<uint64_t> version_{0};
    const uint64_t id_;
};

}  // namespace Zelvano::Client
