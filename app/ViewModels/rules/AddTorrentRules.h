#pragma once

// The add page's rules that need no Qt: which files stop downloading when the torrent is added,
// and the batch of usage events the addition sends.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ads/analytics/AppAnalyticsEvent.h"
#include "engine/metainfo/TorrentFile.h"

namespace Rivulo::ViewModels::Rules {

// The selection is kept per torrent file and the plan runs over all of the torrent's files, so a
// file the filter hides is not downloaded unless it was ticked. Files unticked get DoNotDownload;
// ticked ones keep their priority. No file list yet (a magnet link without metadata): no plan.
struct SelectionPlan {
    std::vector<const Zelvano::Common::TorrentFile*> DoNotDownload;
    bool SelectionChanged = false;
};
SelectionPlan PlanSelection(const std::vector<const Zelvano::Common::TorrentFile*>& allFiles, bool hasFileList,
                            const std::unordered_set<const Zelvano::Common::TorrentFile*>& selected);

struct AdditionFacts {
    bool StartAutomatically = true;
    bool SkipPage = false;
    // The name before any rename on the page; the name shown now (none: no name).
    std::string OriginalName;
    std::optional<std::string> DisplayName;
    bool SelectionChanged = false;
};
// Category "Torrent": AddTorrent/StartTorrent, AddTorrentAutomaticaly, SkipAddPage,
// TorrentNameLength (characters of the UTF-16 text, "" without a name), then AddTorrent/ChangeName
// when the name changed and AddTorrent/ChangeSelection when the selection did.
std::vector<Orvel::Analytics::AppAnalyticsEvent> AdditionEvents(const AdditionFacts& facts);

// Characters of the text as the platform counts them (UTF-16 code units of the UTF-8 text).
size_t Utf16Length(const std::string& text);

}  // namespace Rivulo::ViewModels::Rules
