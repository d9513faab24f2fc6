/*
 * Sorts torrents into the list's status filters from four flags that the caller has already worked
 * out. The filters overlap, so their counts need not add up to the number of torrents. Counting
 * goes through the same membership test that a single filter uses.
 */
#include "app/ViewModels/rules/FilterRules.h"

namespace Rivulo::ViewModels::Rules {

bool IsValidFilterIndex(int index) { return index >= 0 && index < FilterKindCount; }

FilterKind FilterKindFromIndex(int index) {
    return IsValidFilterIndex(index) ? static_cast<FilterKind>(index) : FilterKind::All;
}

const char* FilterKindKey(FilterKind kind) {
    // Read by the enumerator's number, so the order must follow FilterKind.
    static constexpr std::array<const char*, FilterKindCount> keys = {
        "ShowAll", "ShowDownloading", "ShowSeeding", "ShowCompleted", "ShowActive", "ShowInactive"};
    return keys[static_cast<size_t>(kind)];
}

bool Belongs(FilterKind kind, const FilterFacts& facts) {
    switch (kind) {
        case FilterKind::All: return true;
        case FilterKind::Downloading: return facts.IsDownloading;
        case FilterKind::Seeding: return facts.IsSeeding;
        case FilterKind::Completed: return facts.IsComplete;
        case FilterKind::Active: return facts.IsActive;
        case FilterKind::Inactive: return !facts.IsActive;
    }
    return false;
}

void FilterCounts::Add(const FilterFacts& facts) {
    // A complete torrent seeding with traffic raises four counts: All, Seeding, Completed and
    // Active.
    for (int i = 0; i < FilterKindCount; ++i) {
        if (Belongs(static_cast<FilterKind>(i), facts)) {
            ++Counts[static_cast<size_t>(i)];
        }
    }
}

}  // namespace Rivulo::ViewModels::Rules
