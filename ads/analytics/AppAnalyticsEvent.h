#pragma once

#include <optional>
#include <string>
#include <utility>

namespace Orvel::Analytics {

// One event of a batch (AppAnalytics::TrackEvents): it becomes one category-form event.
struct AppAnalyticsEvent {
    AppAnalyticsEvent(std::string category, std::string action, std::optional<std::string> label = std::nullopt)
        : Category(std::move(category)), Action(std::move(action)), Label(std::move(label)) {}

    std::string Category;
    std::string Action;
    std::optional<std::string> Label;
};

}  // namespace Orvel::Analytics
