/*
 * Decides how the viewer opens a chosen file, and computes the seek fraction and the text shown
 * beside a stream. The functions share no state and depend only on their arguments.
 */
#include "app/ViewModels/rules/ViewerPageRules.h"

#include <algorithm>

#include "app/ViewModels/rules/ErrorReport.h"

namespace Rivulo::ViewModels::Rules {

// The chosen kind only decides whether lists are built; which list wins depends on what the items
// hold. For {Doc, Image, Image} with position 2 chosen, Entries is {1, 2} and SelectedIndex is 2,
// counted in items and not in Entries.
ViewerLoadPlan PlanViewerLoad(const std::vector<FileKind>& items, std::optional<size_t> selected, FileKind selectedKind) {
    ViewerLoadPlan plan;
    switch (selectedKind) {
        case FileKind::Doc:
            plan.Load = ViewerLoad::Doc;
            return plan;
        case FileKind::Image:
        case FileKind::Audio:
        case FileKind::Video:
            break;
        default:
            plan.Load = ViewerLoad::Data;
            return plan;
    }
    std::vector<size_t> images;
    std::vector<size_t> audios;
    std::vector<size_t> videos;
    for (size_t i = 0; i < items.size(); ++i) {
        switch (items[i]) {
            case FileKind::Image: images.push_back(i); break;
            case FileKind::Audio: audios.push_back(i); break;
            case FileKind::Video: videos.push_back(i); break;
            default: break;
        }
    }
    // An absent or out-of-range position falls back to 0.
    plan.SelectedIndex = selected && *selected < items.size() ? static_cast<int32_t>(*selected) : 0;
    if (!images.empty()) {
        plan.Load = ViewerLoad::Images;
        plan.Entries = std::move(images);
    } else if (!audios.empty()) {
        plan.Load = ViewerLoad::Audios;
        plan.Entries = std::move(audios);
    } else if (!videos.empty()) {
        plan.Load = ViewerLoad::Videos;
        plan.Entries = std::move(videos);
    } else {
        plan.Load = ViewerLoad::None;
        plan.SelectedIndex = 0;
    }
    return plan;
}

std::optional<double> SeekBarFraction(std::chrono::nanoseconds position, std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) {
        return std::nullopt;
    }
    // Both counts become doubles first, since integer division would drop the fraction: 30 s of
    // 120 s gives 0.25. The clamp also lifts a negative position to 0.
    const double fraction = static_cast<double>(position.count()) / static_cast<double>(duration.count());
    return std::clamp(fraction, 0.0, 1.0);
}

std::string StreamInfoText(const std::string& speedLabel, const std::string& speed, const std::string& seedsLabel,
                           int32_t seeds, const std::string& downloadedLabel, const std::string& downloaded) {
    // FillFormat does not scan inserted arguments again, so braces inside a label or amount stay
    // as text.
    return FillFormat("{0}\r\n{1}\r\n\r\n{2} {3}\r\n{4} {5}",
                      {speedLabel, speed, seedsLabel, std::to_string(seeds), downloadedLabel, downloaded});
}

}  // namespace Rivulo::ViewModels::Rules
