/*
 * Scans a format text once from left to right into segments, then flattens those into a list of
 * text runs and placeholder indices. BuildInlines adds the check against the number of
 * placeholders, which SplitFormat knows nothing of.
 */
#include "lib/utils/Placeholders.h"

namespace Orvel::UI::Helper {

std::vector<FormatSegment> SplitFormat(std::string_view format) {
    // The matches of "([^{]*)?(\{(\d)\})?" one after another; an empty match moves on by one byte,
    // which drops a '{' that starts no placeholder.
    std::vector<FormatSegment> segments;
    size_t pos = 0;
    // The bound is inclusive, so a last pass may start at the end; its empty match moves pos past
    // the size and ends the loop.
    while (pos <= format.size()) {
        const size_t start = pos;
        while (pos < format.size() && format[pos] != '{') {
            ++pos;
        }
        FormatSegment segment;
        segment.Run.assign(format.substr(start, pos - start));
        // In "{10}" the byte after '1' is not '}', so nothing is consumed here; the next pass
        // starts at "10}".
        if (pos + 2 < format.size() && format[pos] == '{' && format[pos + 1] >= '0' && format[pos + 1] <= '9' &&
            format[pos + 2] == '}') {
            segment.Placeholder = static_cast<size_t>(format[pos + 1] - '0');
            pos += 3;
        }
        if (pos == start) {
            ++pos;  // an empty match
        }
        if (!segment.Run.empty() || segment.Placeholder) {
            segments.push_back(std::move(segment));
        }
    }
    return segments;
}

std::optional<std::vector<InlinePart>> BuildInlines(std::string_view format, size_t placeholderCount) {
    if (format.empty()) {
        return std::nullopt;
    }
    std::vector<InlinePart> inlines;
    for (FormatSegment& segment : SplitFormat(format)) {
        if (!segment.Run.empty()) {
            inlines.emplace_back(std::move(segment.Run));
        }
        if (segment.Placeholder) {
            // One index out of range discards the inlines built so far, so callers never get a
            // partial list.
            if (*segment.Placeholder >= placeholderCount) {
                return std::nullopt;
            }
            inlines.emplace_back(*segment.Placeholder);
        }
    }
    return inlines;
}

}  // namespace Orvel::UI::Helper
