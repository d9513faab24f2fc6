#include "app/ViewModels/rules/ItemRules.h"

#include <algorithm>
#include <cmath>
#include <charconv>

#include "app/ViewModels/rules/ErrorReport.h"

namespace Rivulo::ViewModels::Rules {

std::vector<std::string_view> ChangedProperties(const ItemValues& before, const ItemValues& after) {
    std::vector<std::string_view> names;
    auto add = [&](std::initializer_list<std::string_view> list) {
        for (std::string_view name : list) {
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    };
    // Bitwise equality for the progress: a refresh that reads the same double raises nothing.
    if (!(before.Progress == after.Progress) && !(std::isnan(before.Progress) && std::isnan(after.Progress))) {
        add({"Progress", "Downloaded", "IsDownloaded", "EstimatedTime"});
    }
    if (before.State != after.State) {
        add({"StateValue", "State", "Name", "Size", "EstimatedTime", "CanStart", "CanPause", "CanStop", "FilesCount",
             "FilesCountShort", "CreatedBy", "Comment", "Source"});
    }
    if (before.Seeds != after.Seeds) {
        add({"SeedsValue", "Seeds", "Peers"});
    }
    if (before.Leeches != after.Leeches) {
        add({"LeechesValue", "Leeches", "Peers"});
    }
    if (before.DownloadSpeed != after.DownloadSpeed) {
        add({"DownloadSpeedValue", "DownloadSpeed", "Speed", "EstimatedTime", "DownloadTooltipText"});
    }
    if (before.UploadSpeed != after.UploadSpeed) {
        add({"UploadSpeedValue", "UploadSpeed", "Speed", "UploadTooltipText"});
    }
    if (before.DataBytesDownloaded != after.DataBytesDownloaded) {
        add({"DataBytesDownloadedValue", "DownloadedBytes", "DownloadRate", "DownloadTooltipText"});
    }
    if (before.DataBytesUploaded != after.DataBytesUploaded) {
        add({"DataBytesUploadedValue", "UploadedBytes", "DownloadRate", "UploadTooltipText"});
    }
    add({"Order", "ElapsedTime"});
    return names;
}

std::string PercentText(double percent) {
    if (!std::isfinite(percent)) {
        return "0%";
    }
    return std::to_string(static_cast<long long>(std::round(percent))) + "%";
}

std::string DecimalText(double value, int minDecimals, int maxDecimals, std::string_view decimalSeparator) {
    // to_chars: the point whatever the process locale says.
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, maxDecimals);
    std::string text(buffer, written.ptr);
    // Trailing zeros beyond the least decimals go, and a bare point, as "0.0##" writes it.
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        while (text.size() > point + 1 + static_cast<size_t>(minDecimals) && text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        } else {
            text.replace(point, 1, decimalSeparator);
        }
    }
    return text;
}

std::string RatioText(int64_t uploaded, int64_t downloaded, std::string_view decimalSeparator) {
    if (downloaded < 1) {
        return "-";
    }
    return DecimalText(static_cast<double>(uploaded) / static_cast<double>(downloaded), 0, 3, decimalSeparator);
}

std::string OrderText(int32_t order) { return order == -1 ? "-" : std::to_string(static_cast<int64_t>(order) + 1); }

std::string CountText(bool hasMetadata, size_t count) { return hasMetadata ? std::to_string(count) : "-"; }

std::string DhtInfoText(std::string_view format, int32_t nodes, Zelvano::DhtState state, std::string_view initialising) {
    std::string text = FillFormat(format, {std::to_string(nodes)});
    if (state == Zelvano::DhtState::Initialising) {
        text += FillFormat(" ({0})", {initialising});
    }
    return text;
}

}  // namespace Rivulo::ViewModels::Rules
