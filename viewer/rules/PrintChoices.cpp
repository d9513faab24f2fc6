/*
 * Turns typed page text into a sorted page list or one error, and tests margins against the paper
 * size. ParsePageRange splits at commas, then at the first dash, and Number judges each piece; the
 * pages are collected only after the whole text has been read.
 */
#include "viewer/rules/PrintChoices.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Orvel::UI::Viewer::Rules {

namespace {

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A whole number of digits only (no sign); none otherwise or when it is too large.
std::optional<long long> Number(std::string_view text) {
    text = Trim(text);
    // Nine digits at most keeps the value below 1,000,000,000.
    if (text.empty() || text.size() > 9) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so "3x" is caught by the end test.
    // The sign test makes "1--5" a syntax error instead of a reversed range.
    if (error != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+') return std::nullopt;
    return value;
}

}  // namespace

PageRange ParsePageRange(std::string_view text, int pageCount) {
    PageRange range;
    if (Trim(text).empty()) {
        for (int page = 1; page <= pageCount; ++page) range.Pages.push_back(page);
        return range;
    }
    auto fail = [](PageRangeError error) { return PageRange{{}, error}; };
    // One flag per page, with slot 0 unused. Flags merge duplicates and sort: "3, 1-2, 2" gives 1,
    // 2, 3.
    std::vector<bool> chosen(static_cast<std::size_t>(std::max(pageCount, 0)) + 1, false);
    bool outOfRange = false;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const auto dash = part.find('-');
        const auto from = Number(part.substr(0, dash));
        // A single page is a range onto itself. In "1-2-3" the second piece is "2-3", which Number
        // refuses; an empty piece after a trailing comma fails too.
        const auto to = dash == std::string_view::npos ? from : Number(part.substr(dash + 1));
        if (!from || !to) return fail(PageRangeError::Syntax);
        if (*to < *from) return fail(PageRangeError::Reversed);
        if (*from < 1 || *to > pageCount) {
            // Only noted, so that a later syntax or reversal error takes precedence: "99, x" for
            // 10 pages reports Syntax.
            outOfRange = true;
        } else {
            for (long long page = *from; page <= *to; ++page) chosen[static_cast<std::size_t>(page)] = true;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (outOfRange) return fail(PageRangeError::OutOfRange);
    for (int page = 1; page <= pageCount; ++page)
        if (chosen[static_cast<std::size_t>(page)]) range.Pages.push_back(page);
    return range;
}

std::optional<MarginsMm> CheckMargins(MarginsMm margins, double paperWidthMm, double paperHeightMm) {
    for (double m : {margins.Left, margins.Top, margins.Right, margins.Bottom}) {
        // An infinite or NaN margin is refused here, before the subtractions below.
        if (!std::isfinite(m) || m < 0) return std::nullopt;
    }
    if (paperWidthMm - margins.Left - margins.Right < kMinPrintableMm) return std::nullopt;
    if (paperHeightMm - margins.Top - margins.Bottom < kMinPrintableMm) return std::nullopt;
    return margins;
}

}  // namespace Orvel::UI::Viewer::Rules
