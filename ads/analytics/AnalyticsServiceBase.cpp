/*
 * Reduces the richer reports to one form, a named event with a property map, so that a back end
 * has a single method to fill in. Category events and exceptions both end in the virtual named
 * TrackEvent, and the level test that back ends apply there is IsLevelCorrect against the stored
 * level. ConvertProperties flattens such an event to one line of text.
 */
#include "ads/analytics/AnalyticsServiceBase.h"

#include <filesystem>

namespace Orvel::Analytics {

void AnalyticsServiceBase::Init(EventLevel level, const std::any&) { SetLevel(level); }

bool AnalyticsServiceBase::IsLevelCorrect(EventLevel level) const noexcept {
    EventLevel own = Level();
    // Levels compare by number: an own level of Info (2) accepts Notify (1) and Info (2) but
    // refuses Debug (3).
    return own != EventLevel::None && static_cast<uint32_t>(own) >= static_cast<uint32_t>(level);
}

void AnalyticsServiceBase::TrackEvent(EventLevel level, const std::string& category,
                                      const std::optional<std::string>& action,
                                      const std::optional<std::string>& label) {
    PropertyMap properties;
    properties.Add("Action", action);
    if (label && !label->empty()) {
        properties.Add("Label", label);
    }
    TrackEvent(level, category, &properties);
}

void AnalyticsServiceBase::TrackException(const std::exception_ptr& exception,
                                          const std::optional<std::string>& functionName,
                                          const std::string& sourceFilePath, int32_t sourceLineNumber) {
    if (!exception) {
        return;
    }
    const std::string typeName = ExceptionTypeName(exception);
    std::string fileName = "unknown";
    std::string lineNumber = "unknown";
    // Building the path or a string can throw. The file name comes first, so a failure there
    // leaves both values at "unknown" and the report still goes out.
    try {
        std::string part = std::filesystem::path(sourceFilePath).filename().string();
        // A path that is empty or ends in a slash has no file part.
        if (!part.empty()) {
            fileName = std::move(part);
        }
        lineNumber = std::to_string(sourceLineNumber);
    } catch (...) {
        // What was not computed stays "unknown".
    }

    PropertyMap properties;
    properties.Add("Name", typeName);
    properties.Add("MemberName", functionName);
    properties.Add("FileName", std::move(fileName));
    properties.Add("LineNumber", std::move(lineNumber));
    // A type named like one of the keys above ("Name" ...) would repeat a key: its entry is left out
    // rather than failing the whole report.
    properties.TryAdd(typeName, functionName);
    TrackEvent(EventLevel::Info, "Exception", &properties);
}

void AnalyticsServiceBase::TrackException(const ExceptionAddress& exAddr) {
    TrackException(exAddr.Exception, exAddr.MemberName, exAddr.FilePath, exAddr.LineNumber);
}

std::string ConvertProperties(const std::string& name, const PropertyMap* properties) {
    if (properties == nullptr) {
        return name;
    }
    std::string text;
    for (const auto& [key, value] : *properties) {
        text += ' ';
        text += key;
        text += '[';
        if (value) {
            text += *value;
        }
        text += "];";
    }
    // Each entry begins with its own space, so the colon is added without one.
    return text.empty() ? name : name + ":" + text;
}

}  // namespace Orvel::Analytics
