#pragma once

// The six status filters of the torrent list, their counts and the text filter's matching.
// Qt-free; the text filter compares case-folded texts (the caller folds them).
//
// 0 "ShowAll": every torrent; 1 "ShowDownloading": downloading, fetching metadata or hashing;
// 2 "ShowSeeding": seeding; 3 "ShowCompleted": the engine reports it complete; 4 "ShowActive":
// downloading or seeding at 1 byte per second or more; 5 "ShowInactive": not active.

#include <array>
#include <cstdint>
#include <string_view>

namespace Rivulo::ViewModels::Rules {

enum class FilterKind : int { All = 0, Downloading = 1, Seeding = 2, Completed = 3, Active = 4, Inactive = 5 };
inline constexpr int FilterKindCount = 6;

// A stored index outside 0..5 applies "ShowAll".
FilterKind FilterKindFromIndex(int index);
bool IsValidFilterIndex(int index);
const char* FilterKindKey(FilterKind kind);

// What the filters read of one torrent.
struct FilterFacts {
    bool IsDownloading = false;
    bool IsSeeding = false;
    bool IsComplete = false;
    bool IsActive = false;
};

bool Belongs(FilterKind kind, const FilterFacts& facts);

struct FilterCounts {
    std::array<int32_t, FilterKindCount> Counts{};
    void Add(const FilterFacts& facts);
    int32_t Of(FilterKind kind) const { return Counts[static_cast<size_t>(kind)]; }
};

// The label format "{0} ({1})".
inline constexpr std::string_view FilterFormat = "{0} ({1})";

}  // namespace Rivulo::ViewModels::Rules
