/*
 * Tests the display and input rules of the user interface as plain functions, without any window
 * or control. Tables cover byte counts as text, the choice of right-to-left layout, keyboard
 * movement through a list, the mapping of keys to directions, and the symbols for a set of
 * platform bits. Each row gives the inputs and the exact result, so a changed rule shows up as a
 * failing row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/UIRules.h"

using namespace Orvel::UI;
using Orvel::UI::Helper::GetFocusNavigationDirection;
using Orvel::UI::Helper::ModifierKeys;
using Orvel::UI::Helper::VirtualKey;
using Orvel::UI::Helper::Types::ConvertToSymbols;
using Orvel::UI::Helper::Types::SupportedPlatforms;

namespace {

// The order matters: the words run from the smallest unit to the largest, each 1024 times the one
// before.
const UnitWords kWords{"B", "KB", "MB", "GB", "TB"};

}  // namespace

TEST(FormatBytesTest, UnitsBoundariesAndRounding) {
    // A unit is left only when the count exceeds 1024 of it: 1024 stays "1024 B" and 1025 becomes
    // "1 KB". The flag makes KB the smallest unit, so 500 gives 0.488, shown as 0.5. TB is the
    // last unit, so the largest count is 2^64 / 2^40 = 16777216 TB.
    const std::vector<std::tuple<uint64_t, bool, std::string, std::string>> cases = {
        {0, false, "0 B", "0 B"},
        {1024, false, "1024 B", "1024 B"},
        {1025, false, "1 KB", "1 KB"},
        {1536, false, "1.5 KB", "1,5 KB"},
        {1048576, false, "1024 KB", "1024 KB"},
        {1048577, false, "1 MB", "1 MB"},
        {500, true, "0.5 KB", "0,5 KB"},
        {0, true, "0 KB", "0 KB"},
        {1126, false, "1.1 KB", "1,1 KB"},           // 1.0996: one digit
        {1075, false, "1 KB", "1 KB"},               // 1.0498: no trailing zero
        {1076, false, "1.1 KB", "1,1 KB"},           // 1.0508
        {1126 * 1024ull * 1024, false, "1.1 GB", "1,1 GB"},
        {1073741824ull, false, "1024 MB", "1024 MB"},
        {1099511627776ull, false, "1024 GB", "1024 GB"},
        {1099511627777ull, false, "1 TB", "1 TB"},
        {UINT64_MAX, false, "16777216 TB", "16777216 TB"},
        {1023, true, "1 KB", "1 KB"},                // 0.999 rounds up
        {51, true, "0 KB", "0 KB"},                  // 0.0498
        {52, true, "0.1 KB", "0,1 KB"},              // 0.0508
    };
    for (const auto& [count, kb, dot, comma] : cases) {
        EXPECT_EQ(FormatBytes(count, kb, kWords), dot) << count;
        // The separator replaces the decimal point only, so whole results read the same in both
        // columns.
        EXPECT_EQ(FormatBytes(count, kb, kWords, ","), comma) << count;
    }
}

TEST(FormatBytesTest, HalfGoesAwayFromZero) {
    // 1.25 KB and 1.75 KB are exact in binary: the half rounds up.
    EXPECT_EQ(FormatBytes(uint64_t{1280}, false, kWords), "1.3 KB");
    // Rounding half to even would give 1.8 here too; it is 1.25 above that tells the rules apart,
    // 1.2 against 1.3.
    EXPECT_EQ(FormatBytes(uint64_t{1792}, false, kWords), "1.8 KB");
}

TEST(FormatBytesTest, SignedCountsForwardTheirBits) {
    EXPECT_EQ(FormatBytes(int64_t{1536}, false, kWords), "1.5 KB");
    // All bits of -1 are set, so as an unsigned count it is the largest one and not a negative
    // size.
    EXPECT_EQ(FormatBytes(int64_t{-1}, false, kWords), FormatBytes(UINT64_MAX, false, kWords));
}

TEST(RightToLeftTest, OverrideThenFirstLanguage) {
    // A non-empty override decides alone, even against a right-to-left language list. Otherwise
    // only the first language counts, and an empty list means left to right. The region is
    // optional: "ar" and "fa" are enough.
    const std::vector<std::tuple<std::string, std::vector<std::string>, bool>> cases = {
        {"fa-IR", {"en-US"}, true},
        {"", {"ar-SA", "en-US"}, true},
        {"", {"en-US", "ar-SA"}, false},
        {"en-US", {"ar-SA"}, false},
        {"", {}, false},
        {"ar", {}, true},
        {"", {"fa"}, true},
        {"de-DE", {"fa-IR"}, false},
    };
    for (const auto& [override, languages, rtl] : cases) {
        EXPECT_EQ(IsRightToLeftLanguage(override, languages), rtl) << override;
    }
}

TEST(SelectWithKeysTest, Table) {
    using D = FocusNavigationDirection;
    // Positions index the eligible list. An empty focused value means that no item has the focus,
    // and an empty expected value means that the focus does not move.
    struct Case {
        std::vector<bool> eligible;
        std::optional<size_t> focused;
        D direction;
        bool wrap;
        std::optional<size_t> expected;
    };
    // For {true, true, false} with item 1 focused and Next, item 2 is skipped and the search wraps
    // round to 0. With a single eligible item, wrapping comes back to that item instead of giving
    // no result. A focused item that is not eligible gives no result, even when another one is.
    const std::vector<Case> cases = {
        {{true, true, true}, 2, D::Next, true, 0},          // last, wrapping: first
        {{true, true, true}, 2, D::Next, false, std::nullopt},  // last, no wrap: stays
        {{true, true, true}, 0, D::Previous, true, 2},      // first, wrapping: last
        {{true, true, true}, 0, D::Previous, false, std::nullopt},
        {{true, true, true}, 0, D::Next, false, 1},
        {{true, true, true}, 1, D::Previous, false, 0},
        {{true, true, true}, 1, D::Right, false, 2},        // every other direction walks forwards
        {{true, true, true}, 1, D::Up, false, 2},
        {{true, false, true}, 0, D::Next, false, 2},        // a collapsed or disabled one is skipped
        {{true, true, false}, 1, D::Next, true, 0},         // the last eligible one wraps
        {{false, true, true}, 1, D::Previous, true, 2},
        {{true, true}, std::nullopt, D::Next, true, std::nullopt},  // nothing of the type focused
        {{true, false}, 1, D::Next, true, std::nullopt},   // the focused one is not in the list
        {{}, std::nullopt, D::Next, false, std::nullopt},
        {{true}, 0, D::Next, true, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(SelectWithKeys(c.eligible, c.focused, c.direction, c.wrap), c.expected) << "case " << i;
    }
}

TEST(FocusNavigationDirectionTest, KeyTable) {
    using D = FocusNavigationDirection;
    // The modifiers are listed as Alt, Shift, Control. Any one of them held turns an arrow key
    // into None, while pads and thumbsticks map like the arrows.
    const std::vector<std::tuple<VirtualKey, ModifierKeys, D>> cases = {
        {VirtualKey::Left, {}, D::Left},
        {VirtualKey::Left, {false, true, false}, D::None},  // Shift
        {VirtualKey::Up, {true, false, false}, D::None},    // Alt
        {VirtualKey::Down, {false, false, true}, D::None},  // Control
        {VirtualKey::GamepadDPadUp, {}, D::Up},
        {VirtualKey::Enter, {}, D::None},
        {VirtualKey::Other, {}, D::None},
        {VirtualKey::Right, {}, D::Right},
        {VirtualKey::Down, {}, D::Down},
        {VirtualKey::NavigationLeft, {}, D::Left},
        {VirtualKey::NavigationDown, {}, D::Down},
        {VirtualKey::GamepadLeftThumbstickRight, {}, D::Right},
        {VirtualKey::GamepadDPadDown, {}, D::Down},
        {VirtualKey::GamepadLeftThumbstickUp, {}, D::Up},
    };
    for (const auto& [key, modifiers, direction] : cases) {
        EXPECT_EQ(GetFocusNavigationDirection(key, modifiers), direction) << static_cast<int>(key);
    }
}

TEST(ConvertToSymbolsTest, Table) {
    // Each symbol is followed by a space, the last one too. The low three bits are not always
    // shown one by one: 3 and 5 give two symbols each, but 6 and 7 have a single symbol of their
    // own. Bit 8 then adds its symbol, so 14 is the symbol of 6 followed by that of 8.
    const std::vector<std::pair<uint32_t, std::u8string>> cases = {
        {0, u8""},
        {15, u8"\uEC64 \uE990 "},
        {7, u8"\uEC64 "},
        {6, u8"\uE8CC "},
        {1, u8"\uEC4E "},
        {5, u8"\uEC4E \uE70A "},
        {3, u8"\uEC4E \uE25A "},
        {8, u8"\uE990 "},
        {14, u8"\uE8CC \uE990 "},
    };
    for (const auto& [bits, symbols] : cases) {
        // A u8string does not convert to std::string, so its bytes are copied over one by one.
        EXPECT_EQ(ConvertToSymbols(static_cast<SupportedPlatforms>(bits)),
                  std::string(symbols.begin(), symbols.end()))
            << bits;
    }
}
