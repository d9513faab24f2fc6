#pragma once

// The five orders of the torrent list over key snapshots: the values each comparison reads (queue
// position, state, size, names, date) are copied from the torrents once at the start of a sort or
// a binary search, so that the engine changing them meanwhile cannot make the comparison
// inconsistent. A sort is stable; an item inserted among equals goes after them.
//
// Queue order: positions ascending, then the torrents without one (-1) ordered by their raw state
// value. Name: AlphaNumericCompare (by precomputed keys). Size: larger first (no metadata: 0).
// Status: the state priority table, then the names in the culture's order. Date: newer first,
// undated last. A descending direction negates every comparison. Qt-free.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TorrentState.h"

namespace Rivulo::ViewModels::Rules {

enum class SortKind : int { Order = 0, Name = 1, Size = 2, Status = 3, Date = 4 };
inline constexpr int SortKindCount = 5;

// The stored choice as an order: outside 0..4 it is the queue order.
SortKind SortKindFromIndex(int index);
// The menu entries' resource keys, by index.
const char* SortKindKey(SortKind kind);

// "Metadata" 0 ... "Error" 9; every state has one.
int StatePriority(Zelvano::Common::TorrentState state);

// One torrent's values as a sort reads them; the name keys are views of keys its row keeps
// (made once per name), valid while the rows stay as they are, for one sort or search.
struct SortKey {
    int32_t Order = -1;
    Zelvano::Common::TorrentState State = Zelvano::Common::TorrentState::Stopped;
    int64_t Size = 0;
    // Tools::AlphaNumericSortKey of the name.
    std::string_view NameKey;
    // The name in the culture's collation order (CultureKey).
    std::string_view CultureKey;
    // The date added as UTC ticks; none without a date.
    std::optional<int64_t> Date;
};

// What an order reads: the others stay at their defaults in its snapshots.
struct SortNeeds {
    bool Order = false;
    bool State = false;
    bool Size = false;
    bool Names = false;
    bool Date = false;
};
SortNeeds NeedsOf(SortKind kind);

// The culture's collation key of a text (the process locale's std::collate).
std::string CultureKey(std::string_view text);

// Negative, zero or positive as left sorts before, with or after right, in the ascending direction.
int Compare(SortKind kind, const SortKey& left, const SortKey& right);

class Comparer {
public:
    Comparer(SortKind kind, bool ascending) : kind_(kind), ascending_(ascending) {}
    int operator()(const SortKey& left, const SortKey& right) const {
        const int r = Compare(kind_, left, right);
        return ascending_ ? r : -r;
    }
    bool Less(const SortKey& left, const SortKey& right) const { return (*this)(left, right) < 0; }
    SortKind Kind() const { return kind_; }
    bool Ascending() const { return ascending_; }

private:
    SortKind kind_;
    bool ascending_;
};

// The stable order of the keys: result[i] is the index of the key shown at position i.
std::vector<size_t> SortOrder(const Comparer& comparer, const std::vector<SortKey>& keys);
// Where a new key goes among keys already in order: after every key it does not sort before.
size_t InsertionPoint(const Comparer& comparer, const std::vector<SortKey>& sorted, const SortKey& key);
// Whether a state change of one torrent can move it under this order.
bool DependsOnState(SortKind kind);

}  // namespace Rivulo::ViewModels::Rules
