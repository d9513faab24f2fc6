/*
 * Turns torrent snapshots into a list order. Compare gives an ascending -1, 0 or 1 for one pair of
 * keys, and the Comparer passed in flips that sign for a descending list. SortOrder and
 * InsertionPoint both go through Comparer.Less, so a full sort and a single insert agree on every
 * pair. NeedsOf and DependsOnState must follow what Compare reads for each kind: a value Compare
 * starts to read has to be added there too.
 */
#include "app/ViewModels/rules/SortRules.h"

#include <algorithm>
#include <array>
#include <locale>
#include <numeric>

namespace Rivulo::ViewModels::Rules {

using Zelvano::Common::TorrentState;

SortKind SortKindFromIndex(int index) {
    return index >= 0 && index < SortKindCount ? static_cast<SortKind>(index) : SortKind::Order;
}

// Indexes without a range check, so the kind must be a named one; SortKindFromIndex ensures that
// by turning 5 or -1 into Order.
const char* SortKindKey(SortKind kind) {
    static constexpr std::array<const char*, SortKindCount> keys = {"SortByOrder", "SortByName", "SortBySize",
                                                                    "SortByStatus", "SortByDate"};
    return keys[static_cast<size_t>(kind)];
}

int StatePriority(TorrentState state) {
    switch (state) {
        case TorrentState::Metadata: return 0;
        case TorrentState::MetadataReady: return 1;
        case TorrentState::Hashing: return 2;
        case TorrentState::Downloading: return 3;
        case TorrentState::Seeding: return 4;
        case TorrentState::Queued: return 5;
        case TorrentState::Paused: return 6;
        case TorrentState::Stopping: return 7;
        case TorrentState::Stopped: return 8;
        case TorrentState::Error: return 9;
    }
    // Reached only by a value outside the named states, which then sorts after Error.
    return 10;
}

// A default-constructed std::locale copies the global locale, so keys made before and after a
// change of it are not comparable.
std::string CultureKey(std::string_view text) {
    const std::locale locale;
    const auto& collate = std::use_facet<std::collate<char>>(locale);
    return collate.transform(text.data(), text.data() + text.size());
}

namespace {

// Reduces a 64-bit difference before it becomes an int; a plain cast would turn 4294967296 into 0,
// a false tie.
int Sign(int64_t value) { return (value > 0) - (value < 0); }

int CompareBytes(std::string_view a, std::string_view b) { return Sign(a.compare(b)); }

}  // namespace

int Compare(SortKind kind, const SortKey& left, const SortKey& right) {
    switch (kind) {
        case SortKind::Order:
            if (left.Order == -1 && right.Order == -1) {
                // Uses the raw enum value here, not StatePriority.
                return Sign(static_cast<int64_t>(left.State) - static_cast<int64_t>(right.State));
            }
            if (left.Order == -1) {
                return 1;
            }
            if (right.Order == -1) {
                return -1;
            }
            // Widening the left side first makes the subtraction 64-bit, so it cannot overflow.
            return Sign(static_cast<int64_t>(left.Order) - right.Order);
        case SortKind::Name:
            return CompareBytes(left.NameKey, right.NameKey);
        case SortKind::Size:
            return right.Size > left.Size ? 1 : (right.Size < left.Size ? -1 : 0);
        case SortKind::Status: {
            const int d = StatePriority(left.State) - StatePriority(right.State);
            return d != 0 ? Sign(d) : CompareBytes(left.CultureKey, right.CultureKey);
        }
        case SortKind::Date:
            // Two undated keys tie, and a dated one precedes an undated one; both optionals are
            // known to be set before they are dereferenced below.
            if (!right.Date) {
                return left.Date ? -1 : 0;
            }
            if (!left.Date) {
                return 1;
            }
            return Sign(*right.Date - *left.Date);
    }
    return 0;
}

// Sorts indices and leaves the keys in place. Sizes 5, 9, 5 give {1, 0, 2} ascending and {0, 2, 1}
// descending: ties keep their input order both ways, so one is not the reverse of the other.
std::vector<size_t> SortOrder(const Comparer& comparer, const std::vector<SortKey>& keys) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return comparer.Less(keys[a], keys[b]); });
    return order;
}

// The keys must already be ordered by this same comparer, as the search is binary. Adding size 5
// to 9, 5, 5, 1 returns 3.
size_t InsertionPoint(const Comparer& comparer, const std::vector<SortKey>& sorted, const SortKey& key) {
    auto at = std::upper_bound(sorted.begin(), sorted.end(), key,
                               [&](const SortKey& value, const SortKey& element) { return comparer.Less(value, element); });
    return static_cast<size_t>(at - sorted.begin());
}

SortNeeds NeedsOf(SortKind kind) {
    switch (kind) {
        case SortKind::Order: return {true, true, false, false, false};
        case SortKind::Name: return {false, false, false, true, false};
        case SortKind::Size: return {false, false, true, false, false};
        case SortKind::Status: return {false, true, false, true, false};
        case SortKind::Date: return {false, false, false, false, true};
    }
    return {};
}

bool DependsOnState(SortKind kind) { return kind == SortKind::Order || kind == SortKind::Status; }

}  // namespace Rivulo::ViewModels::Rules
