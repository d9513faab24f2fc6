/*
 * Works out which files a newly added torrent leaves out and builds the usage events that report
 * the addition. The functions keep no state: results depend on the arguments alone.
 */
#include "app/ViewModels/rules/AddTorrentRules.h"

namespace Rivulo::ViewModels::Rules {

SelectionPlan PlanSelection(const std::vector<const Zelvano::Common::TorrentFile*>& allFiles, bool hasFileList,
                            const std::unordered_set<const Zelvano::Common::TorrentFile*>& selected) {
    SelectionPlan plan;
    if (!hasFileList) {
        return plan;
    }
    // Files are matched by address, so the set must hold the same TorrentFile objects as the list.
    // With files {a, b, c} and {a, c} ticked, b is left out.
    for (const auto* file : allFiles) {
        if (selected.count(file) == 0) {
            plan.DoNotDownload.push_back(file);
        }
    }
    plan.SelectionChanged = !plan.DoNotDownload.empty();
    return plan;
}

size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        // Continuation bytes are skipped and lead bytes counted. An ASCII letter, a two-byte
        // letter and a four-byte emoji are 7 bytes and 1 + 1 + 2 = 4 units.
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
        }
    }
    return units;
}

std::vector<Orvel::Analytics::AppAnalyticsEvent> AdditionEvents(const AdditionFacts& facts) {
    auto flag = [](bool value) { return std::string(value ? "True" : "False"); };
    std::vector<Orvel::Analytics::AppAnalyticsEvent> events;
    events.emplace_back("Torrent", "AddTorrent", std::string("StartTorrent"));
    events.emplace_back("Torrent", "AddTorrentAutomaticaly", flag(facts.StartAutomatically));
    events.emplace_back("Torrent", "SkipAddPage", flag(facts.SkipPage));
    events.emplace_back("Torrent", "TorrentNameLength",
                        facts.DisplayName ? std::to_string(Utf16Length(*facts.DisplayName)) : std::string());
    // A missing name counts as a change, even when the original name is empty.
    if (!facts.DisplayName || *facts.DisplayName != facts.OriginalName) {
        events.emplace_back("Torrent", "AddTorrent", std::string("ChangeName"));
    }
    if (facts.SelectionChanged) {
        events.emplace_back("Torrent", "AddTorrent", std::string("ChangeSelection"));
    }
    return events;
}

}  // namespace Rivulo::ViewModels::Rules
