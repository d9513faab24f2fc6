/*
 * Checks what a user may enter before printing: a page range as text and the four margins.
 * ParsePageRange returns either the pages or the kind of error, and CheckMargins returns the
 * margins or nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "viewer/rules/PrintChoices.h"

namespace Orvel::UI::Viewer::Rules {
namespace {

TEST(PrintChoices, PageRanges) {
    using E = PageRangeError;
    struct Case {
        std::string text;
        int count;
        std::vector<int> pages;
        E error;
    };
    // Blank text means every page, so it is valid even for a document of none, while "1" of 0 is
    // out of range. A number too long to hold counts as bad syntax, not as out of range.
    for (const Case& c : std::vector<Case>{
             {"", 3, {1, 2, 3}, E::None},
             {"  ", 2, {1, 2}, E::None},
             {"", 0, {}, E::None},
             {"2", 3, {2}, E::None},
             {"2-3", 3, {2, 3}, E::None},
             {" 3 , 1 ", 3, {1, 3}, E::None},          // ascending
             {"1-3,2,2-2", 5, {1, 2, 3}, E::None},     // each page once
             {"1-2, 4-5", 5, {1, 2, 4, 5}, E::None},
             {"0", 3, {}, E::OutOfRange},
             {"2-4", 3, {}, E::OutOfRange},
             {"4", 3, {}, E::OutOfRange},
             {"1", 0, {}, E::OutOfRange},
             {"3-1", 3, {}, E::Reversed},
             {"a", 3, {}, E::Syntax},
             {"1,", 3, {}, E::Syntax},
             {",1", 3, {}, E::Syntax},
             {"1-", 3, {}, E::Syntax},
             {"-2", 3, {}, E::Syntax},
             {"1--2", 3, {}, E::Syntax},
             {"+1", 3, {}, E::Syntax},
             {"1.5", 3, {}, E::Syntax},
             {"99999999999999", 3, {}, E::Syntax},  // no overflow, no huge loop
             {"1 2", 3, {}, E::Syntax},
         }) {
        const PageRange range = ParsePageRange(c.text, c.count);
        EXPECT_EQ(range.Error, c.error) << "'" << c.text << "' of " << c.count;
        // After an error the list is empty, with no partial result: "2-4" of 3 does not give 2 and
        // 3.
        EXPECT_EQ(range.Pages, c.pages) << "'" << c.text << "' of " << c.count;
    }
}

TEST(PrintChoices, MarginsLeaveAPrintablePart) {
    // Comparisons with NaN are false, so a test such as "less than 0" alone would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        MarginsMm margins;
        bool ok;
    };
    // A4: 210 x 297 mm.
    for (const Case& c : std::vector<Case>{
             {{6.35, 6.35, 6.35, 6.35}, true},
             {{0, 0, 0, 0}, true},
             {{20, 30, 20, 30}, true},
             {{100, 0, 84.6, 0}, true},     // 25.4 mm across: just enough
             {{100, 0, 84.7, 0}, false},    // less than an inch left
             {{0, 150, 0, 121.7}, false},
             {{-1, 0, 0, 0}, false},
             {{nan, 0, 0, 0}, false},
             {{0, inf, 0, 0}, false},
         }) {
        // The margins are taken from the page on each axis: 210 - 100 - 84.7 leaves 25.3 mm, under
        // the 25.4 needed, and 297 - 150 - 121.7 fails in the same way.
        const auto checked = CheckMargins(c.margins, 210, 297);
        EXPECT_EQ(checked.has_value(), c.ok) << c.margins.Left << " " << c.margins.Top << " " << c.margins.Right << " " << c.margins.Bottom;
        // Accepted margins come back unchanged.
        if (checked) EXPECT_EQ(*checked, c.margins);
    }
}

}  // namespace
}  // namespace Orvel::UI::Viewer::Rules
