#pragma once

// The print dialog's own choices, free of any printer: which pages to print, from the text a user
// types ("1-3, 5"; empty or blank: every page), and the paper margins in millimetres. Pure.

#include <optional>
#include <string_view>
#include <vector>

namespace Orvel::UI::Viewer::Rules {

enum class PageRangeError {
    None,
    Syntax,      // not a list of pages and "from-to" ranges
    OutOfRange,  // a page below 1 or past the last one
    Reversed,    // a range that ends before it starts
};
struct PageRange {
    std::vector<int> Pages;  // from 1, ascending, each once; every page when the text is blank
    PageRangeError Error = PageRangeError::None;
    bool operator==(const PageRange&) const = default;
};
// Pages are whole numbers separated by commas; "a-b" is a to b; blanks around them are allowed.
PageRange ParsePageRange(std::string_view text, int pageCount);

struct MarginsMm {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const MarginsMm&) const = default;
};
// The printable part left between the margins, each way, at the least (one inch).
inline constexpr double kMinPrintableMm = 25.4;
// The margins when the paper takes them: each one a number of at least 0, and at least the
// minimum printable part left across and down; none otherwise.
std::optional<MarginsMm> CheckMargins(MarginsMm margins, double paperWidthMm, double paperHeightMm);

}  // namespace Orvel::UI::Viewer::Rules
