/*
 * Compares two readings of a torrent row to decide which property names to announce, and writes
 * the row's numbers as text. Each compared value has a step that adds its dependent properties to
 * a ChangedSet, which drops repeats and keeps the first position. ChangedProperties only
 * translates that set into names, so both forms share one order. The ratio text builds on
 * DecimalText, which takes the caller's separator.
 */
#include "app/ViewModels/rules/ItemRules.h"

#include <algorithm>
#include <cmath>
#include <charconv>

#include "app/ViewModels/rules/ErrorReport.h"

namespace Rivulo::ViewModels::Rules {

std::string_view PropertyName(ItemProperty property) {
    // Indexed by the enumerator's value: a property added to ItemProperty needs its name at the
    // same place here.
    static constexpr std::array<std::string_view, ItemPropertyCount> names = {
        "Progress", "Downloaded", "IsDownloaded", "EstimatedTime", "StateValue", "State", "Name", "Size", "CanStart",
        "CanPause", "CanStop", "FilesCount", "FilesCountShort", "CreatedBy", "Comment", "Source", "SeedsValue", "Seeds",
        "Peers", "LeechesValue", "Leeches", "DownloadSpeedValue", "DownloadSpeed", "Speed", "DownloadTooltipText",
        "UploadSpeedValue", "UploadSpeed", "UploadTooltipText", "DataBytesDownloadedValue", "DownloadedBytes",
        "DownloadRate", "DataBytesUploadedValue", "UploadedBytes", "Order", "ElapsedTime"};
    const auto index = static_cast<size_t>(property);
    // The Count enumerator is no property and gives an empty name.
    return index < names.size() ? names[index] : std::string_view();
}

void ChangedSet::Add(ItemProperty property) {
    // One bit per property, so a 64-bit mask covers the present 35 and limits the enumeration to
    // 64. As a property enters only once, Items, sized for one of each, can't overflow.
    const uint64_t bit = uint64_t{1} << static_cast<unsigned>(property);
    if ((Seen & bit) == 0) {
        Seen |= bit;
        Items[Size++] = property;
    }
}

ChangedSet ChangedPropertySet(const ItemValues& before, const ItemValues& after) {
    using P = ItemProperty;
    ChangedSet set;
    auto add = [&](std::initializer_list<P> list) {
        for (P property : list) {
            set.Add(property);
        }
    };
    // Bitwise equality for the progress: a refresh that reads the same double raises nothing.
    if (!(before.Progress == after.Progress) && !(std::isnan(before.Progress) && std::isnan(after.Progress))) {
        // Two NaN readings count as unchanged; by plain comparison NaN differs from itself and
        // would be announced at every refresh. EstimatedTime is also added by the state and
        // download speed steps, but keeps the place of the first step that adds it.
        add({P::Progress, P::Downloaded, P::IsDownloaded, P::EstimatedTime});
    }
    if (before.State != after.State) {
        add({P::StateValue, P::State, P::Name, P::Size, P::EstimatedTime, P::CanStart, P::CanPause, P::CanStop,
             P::FilesCount, P::FilesCountShort, P::CreatedBy, P::Comment, P::Source});
    }
    if (before.Seeds != after.Seeds) {
        add({P::SeedsValue, P::Seeds, P::Peers});
    }
    if (before.Leeches != after.Leeches) {
        add({P::LeechesValue, P::Leeches, P::Peers});
    }
    if (before.DownloadSpeed != after.DownloadSpeed) {
        add({P::DownloadSpeedValue, P::DownloadSpeed, P::Speed, P::EstimatedTime, P::DownloadTooltipText});
    }
    if (before.UploadSpeed != after.UploadSpeed) {
        add({P::UploadSpeedValue, P::UploadSpeed, P::Speed, P::UploadTooltipText});
    }
    if (before.DataBytesDownloaded != after.DataBytesDownloaded) {
        add({P::DataBytesDownloadedValue, P::DownloadedBytes, P::DownloadRate, P::DownloadTooltipText});
    }
    if (before.DataBytesUploaded != after.DataBytesUploaded) {
        add({P::DataBytesUploadedValue, P::UploadedBytes, P::DownloadRate, P::UploadTooltipText});
    }
    // ItemValues holds neither of these, so there is nothing to compare and they are announced
    // even when all values are equal.
    add({P::Order, P::ElapsedTime});
    return set;
}

std::vector<std::string_view> ChangedProperties(const ItemValues& before, const ItemValues& after) {
    std::vector<std::string_view> names;
    for (ItemProperty property : ChangedPropertySet(before, after)) {
        names.push_back(PropertyName(property));
    }
    return names;
}

std::string PercentText(double percent) {
    // NaN and infinity have no integer value, so they must be caught before the cast below.
    if (!std::isfinite(percent)) {
        return "0%";
    }
    return std::to_string(static_cast<long long>(std::round(percent))) + "%";
}

std::string DecimalText(double value, int minDecimals, int maxDecimals, std::string_view decimalSeparator) {
    // to_chars: the point whatever the process locale says.
    char buffer[64];
    // Rounds to maxDecimals and pads with zeros: 1.5 with three decimals is first written as
    // "1.500".
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, maxDecimals);
    std::string text(buffer, written.ptr);
    // Trailing zeros beyond the least decimals go, and a bare point, as "0.0##" writes it.
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        // With one least decimal "1.500" shrinks to "1.5"; with none "2.000" shrinks to "2." and
        // loses its point below.
        while (text.size() > point + 1 + static_cast<size_t>(minDecimals) && text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        } else {
            // The separator goes in last, because the trimming relies on a one-character '.',
            // while a culture's separator may take several bytes.
            text.replace(point, 1, decimalSeparator);
        }
    }
    return text;
}

std::string RatioText(int64_t uploaded, int64_t downloaded, std::string_view decimalSeparator) {
    if (downloaded < 1) {
        return "-";
    }
    // No least decimals here, so equal amounts give "1", where DownloadRateText gives "1.0".
    return DecimalText(static_cast<double>(uploaded) / static_cast<double>(downloaded), 0, 3, decimalSeparator);
}

// Widened before adding one, so the largest int32_t position doesn't overflow.
std::string OrderText(int32_t order) { return order == -1 ? "-" : std::to_string(static_cast<int64_t>(order) + 1); }

std::string CountText(bool hasMetadata, size_t count) { return hasMetadata ? std::to_string(count) : "-"; }

std::string DhtInfoText(std::string_view format, int32_t nodes, Zelvano::DhtState state, std::string_view initialising) {
    std::string text = FillFormat(format, {std::to_string(nodes)});
    // The suffix is filled on its own, so the main format needs a place for the node count only.
    if (state == Zelvano::DhtState::Initialising) {
        text += FillFormat(" ({0})", {initialising});
    }
    return text;
}

}  // namespace Rivulo::ViewModels::Rules
