#include "engine/client/peers/RangeCollection.h"

#include <algorithm>
#include <stdexcept>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

namespace {

// The first range whose End + 1 reaches value: the first one that value can touch or overlap.
std::vector<AddressRange>::iterator FirstReaching(std::vector<AddressRange>& ranges, int64_t value) {
    return std::partition_point(ranges.begin(), ranges.end(), [value](const AddressRange& r) {
        return int64_t{r.End} + 1 < value;
    });
}

}  // namespace

void RangeCollection::Add(const AddressRange& range) {
    if (range.Start > range.End) {
        throw ArgumentException("The range's start lies after its end.", "range");
    }
    // Every range from first to last overlaps or touches the new one; they become one.
    auto first = FirstReaching(ranges_, range.Start);
    auto last = first;
    int32_t start = range.Start;
    int32_t end = range.End;
    while (last != ranges_.end() && int64_t{last->Start} <= int64_t{range.End} + 1) {
        start = std::min(start, last->Start);
        end = std::max(end, last->End);
        ++last;
    }
    if (first == last) {
        ranges_.insert(first, AddressRange(start, end));
        return;
    }
    *first = AddressRange(start, end);
    ranges_.erase(first + 1, last);
}

void RangeCollection::AddRange(const std::vector<AddressRange>& ranges) {
    std::vector<AddressRange> sorted(ranges);
    std::stable_sort(sorted.begin(), sorted.end(), RangeComparer{});
    for (const auto& range : sorted) {
        Add(range);
    }
}

bool RangeCollection::Contains(const AddressRange& range) const {
    // The last range that starts at or before range.Start is the only one that can hold it. A
    // branch-free search: this runs for every peer we dial or accept.
    if (ranges_.empty()) {
        return false;
    }
    const AddressRange* base = ranges_.data();
    size_t n = ranges_.size();
    while (n > 1) {
        const size_t half = n / 2;
        base = base[half].Start <= range.Start ? base + half : base;
        n -= half;
    }
    return base->Contains(range);
}

void RangeCollection::Remove(const AddressRange& range) {
    if (ranges_.empty() || range.Start > range.End) {
        return;
    }
    // Ranges that overlap [Start, End]: from the first whose End reaches Start to the last whose Start
    // is at most End. Only the two ends can survive in part.
    auto first = std::partition_point(ranges_.begin(), ranges_.end(),
                                      [&](const AddressRange& r) { return r.End < range.Start; });
    auto last = first;
    while (last != ranges_.end() && last->Start <= range.End) {
        ++last;
    }
    if (first == last) {
        return;
    }
    std::vector<AddressRange> kept;
    if (first->Start < range.Start) {
        kept.emplace_back(first->Start, static_cast<int32_t>(int64_t{range.Start} - 1));
    }
    const AddressRange tail = *(last - 1);
    if (tail.End > range.End) {
        kept.emplace_back(static_cast<int32_t>(int64_t{range.End} + 1), tail.End);
    }
    const auto at = ranges_.erase(first, last);
    ranges_.insert(at, kept.begin(), kept.end());
}

void RangeCollection::Validate() const {
    for (size_t i = 0; i < ranges_.size(); ++i) {
        if (ranges_[i].Start > ranges_[i].End) {
            throw std::logic_error("");
        }
        if (i > 0 && int64_t{ranges_[i].Start} <= int64_t{ranges_[i - 1].End}) {
            throw std::logic_error("");
        }
    }
}

}  // namespace Zelvano::Client
