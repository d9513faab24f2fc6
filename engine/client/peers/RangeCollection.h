#pragma once

// A sorted list of address ranges, each Start <= End, none overlapping or touching another. Add merges
// a range with every range it overlaps or touches; Remove cuts a range out, range by range (its cost
// follows the ranges it touches, not the addresses it spans). Not thread-safe: BanList shares
// collections between threads only as immutable snapshots.

#include <cstddef>
#include <vector>

#include "engine/client/peers/AddressRange.h"

namespace Zelvano::Client {

class RangeCollection {
public:
    const std::vector<AddressRange>& Ranges() const noexcept { return ranges_; }
    size_t Count() const noexcept { return ranges_.size(); }

    // A range with Start > End is an ArgumentException.
    void Add(const AddressRange& range);
    // Sorted by Start first, then added in that order.
    void AddRange(const std::vector<AddressRange>& ranges);
    // True when one range holds the whole of the given one.
    bool Contains(const AddressRange& range) const;
    bool Contains(int32_t value) const { return Contains(AddressRange(value, value)); }
    void Remove(const AddressRange& range);

    // Checks the invariant; a violation is a std::logic_error without a message.
    void Validate() const;

private:
    std::vector<AddressRange> ranges_;
};

}  // namespace Zelvano::Client
