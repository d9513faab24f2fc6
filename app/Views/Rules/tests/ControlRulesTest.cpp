/*
 * Checks the chart's pool size, the progress bar's width and the mapping from symbol codes to
 * glyphs, including input that can't be divided or doesn't fit.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/Views/Rules/ControlRules.h"
#include "lib/ui/controls/SymbolGlyphTable.h"

using namespace Rivulo::Views::Controls;

namespace {

// 300 / 7 is 42.86 and gives 43, not the truncated 42. A step of zero or less has no answer, while
// a negative or NaN width gives 0. The last quotient overflows even a double and must stop at the
// largest int32_t.
TEST(ControlRulesTest, ChartPoolSize) {
    struct Case {
        double width;
        double step;
        std::optional<int32_t> want;
    } cases[] = {
        {300, 2, 150}, {300, 7, 43}, {0, 2, 0}, {-5, 2, 0}, {300, 0, std::nullopt}, {300, -1, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), 2, 0}, {1e300, 1e-300, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChartPoolSize(c.width, c.step), c.want) << c.width << "/" << c.step;
    }
}

TEST(ControlRulesTest, ProgressToWidth) {
    EXPECT_EQ(ProgressToWidth(50, 200), 100);
    EXPECT_EQ(ProgressToWidth(0, 200), 0);
    EXPECT_EQ(ProgressToWidth(100, 200), 200);
}

TEST(ControlRulesTest, SymbolGlyphs) {
    using namespace Orvel::UI::UWP::Controls;
    EXPECT_EQ(static_cast<uint32_t>(SymbolGlyph(0xE14C)), 0xE8EFu);  // view_list
    EXPECT_EQ(static_cast<uint32_t>(SymbolGlyph(0xE154)), 0xE8F0u);  // view_module
    EXPECT_EQ(static_cast<uint32_t>(SymbolGlyph(0xE12F)), 0xE97Au);  // account_tree
    EXPECT_EQ(static_cast<uint32_t>(SymbolGlyph(0xE700)), 0xE5D2u);  // menu
    EXPECT_EQ(static_cast<uint32_t>(SymbolGlyph(0x41)), 0x41u);      // not a symbol: as it is
    // Compares each pair of keys once; a symbol listed twice would have two candidate glyphs.
    for (size_t i = 0; i < SymbolGlyphTable.size(); ++i) {
        for (size_t j = i + 1; j < SymbolGlyphTable.size(); ++j) {
            EXPECT_NE(SymbolGlyphTable[i].first, SymbolGlyphTable[j].first) << std::hex << static_cast<uint32_t>(SymbolGlyphTable[i].first);
        }
    }
}

}  // namespace
