/*
 * Classifies one index line at a time by its prefix and returns a stream, a title or monostate.
 * Each line is judged alone, so tying a title to its stream is left to the caller.
 */
#include "viewer/rules/SubtitleLines.h"

namespace Orvel::UI::Viewer::Rules {

namespace {
bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::string_view TrimSpace(std::string_view text) noexcept {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

IdxLine ParseIdxLine(std::string_view line) {
    line = TrimSpace(line);
    constexpr std::string_view kId = "id: ";
    constexpr std::string_view kIndex = "index: ";
    constexpr std::string_view kAlt = "alt: ";
    // The length test guarantees both characters of the code.
    if (line.starts_with(kId) && line.size() >= kId.size() + 2) {
        IdxStream stream;
        stream.Code = std::string(line.substr(kId.size(), 2));
        // The search starts after the code: "id: en, index: 0" gives Code "en" and Id "0".
        auto at = line.find(kIndex, kId.size() + 2);
        stream.Id = at == std::string_view::npos ? stream.Code
                                                 : std::string(TrimSpace(line.substr(at + kIndex.size())));
        return stream;
    }
    if (line.starts_with(kAlt)) {
        return IdxAlt{std::string(line.substr(kAlt.size()))};
    }
    return std::monostate{};
}

}  // namespace Orvel::UI::Viewer::Rules
