#pragma once

// The viewer page's rules that need no Qt: which of the viewer's loaders a chosen file goes to and
// at which index, the seek bar's fraction, and the info text of a file that plays while it
// downloads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewModels/rules/FileRules.h"

namespace Rivulo::ViewModels::Rules {

enum class ViewerLoad { None, Images, Audios, Videos, Doc, Data };

struct ViewerLoadPlan {
    ViewerLoad Load = ViewerLoad::Data;
    // Positions in `items` of the entries that go into the list (Images, Audios, Videos).
    std::vector<size_t> Entries;
    int32_t SelectedIndex = 0;
};
// items: the kinds of the files handed over; selected: the position of the chosen file among
// them (none when it is not among them) and its kind. A document loads alone; a picture, audio or
// video file loads the entries of its kind (the first non-empty list of pictures, audios, videos;
// other entries are skipped), with the chosen file's position in `items` as the index (0 when it
// is not there), and nothing when all three are empty; any other kind is a data item.
ViewerLoadPlan PlanViewerLoad(const std::vector<FileKind>& items, std::optional<size_t> selected, FileKind selectedKind);

// position ÷ duration, at most 1; none while the duration is not above zero.
std::optional<double> SeekBarFraction(std::chrono::nanoseconds position, std::chrono::nanoseconds duration);

// "{0}\r\n{1}\r\n\r\n{2} {3}\r\n{4} {5}" of the speed label, the speed, the seeds label, the
// number of seeds, the downloaded label and the downloaded amount.
std::string StreamInfoText(const std::string& speedLabel, const std::string& speed, const std::string& seedsLabel,
                           int32_t seeds, const std::string& downloadedLabel, const std::string& downloaded);

}  // namespace Rivulo::ViewModels::Rules
