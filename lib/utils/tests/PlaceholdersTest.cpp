/*
 * Checks how a format text is split into text runs and numbered placeholders. Results are
 * flattened into plain strings by a helper, so a table can state them briefly; a second test feeds
 * long runs of braces to show that the scanner comes to an end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/Placeholders.h"

using namespace Orvel::UI::Helper;

namespace {

// Runs as "text", placeholders as "#n".
std::vector<std::string> Show(const std::optional<std::vector<InlinePart>>& inlines) {
    std::vector<std::string> shown;
    // Dereferences the optional unchecked, so callers must first make sure that it holds a value.
    for (const InlinePart& part : *inlines) {
        if (const auto* run = std::get_if<std::string>(&part)) {
            shown.push_back(*run);
        } else {
            shown.push_back("#" + std::to_string(std::get<size_t>(part)));
        }
    }
    return shown;
}

}  // namespace

TEST(PlaceholdersTest, BuildInlinesTable) {
    struct Case {
        std::string format;
        size_t count;
        std::optional<std::vector<std::string>> expected;
    };
    using V = std::vector<std::string>;
    // Only one digit between braces makes a placeholder. Any other opening brace is dropped and
    // what follows stays text: "Value {10}" gives "Value " and "10}". An empty format or an index
    // not below count gives no value, while a lone "{" gives an empty list.
    const std::vector<Case> cases = {
        {"Open {0} or {1}", 2, V{"Open ", "#0", " or ", "#1"}},
        {"{2}", 2, std::nullopt},
        {"Value {10}", 0, V{"Value ", "10}"}},
        {"", 3, std::nullopt},
        {"plain", 0, V{"plain"}},
        {"{0}{0}", 1, V{"#0", "#0"}},
        {"{", 0, V{}},
        {"{{0}", 1, V{"#0"}},
        {"a{b}c", 0, V{"a", "b}c"}},
        {"end {9}", 10, V{"end ", "#9"}},
        {"end {9}", 9, std::nullopt},
        {"{0", 1, V{"0"}},
        {"}{0}}", 1, V{"}", "#0", "}"}},
        {"x{1}y{0}", 1, std::nullopt},  // stops on the first index out of range
    };
    for (const Case& c : cases) {
        auto inlines = BuildInlines(c.format, c.count);
        ASSERT_EQ(inlines.has_value(), c.expected.has_value()) << c.format;
        if (inlines) {
            EXPECT_EQ(Show(inlines), *c.expected) << c.format;
        }
    }
}

TEST(PlaceholdersTest, ScannerEndsOnEveryInput) {
    // The pattern matches the empty string: every position must still move on.
    std::string braces(10000, '{');
    EXPECT_TRUE(SplitFormat(braces).empty());
    std::string mixed;
    for (int i = 0; i < 1000; ++i) {
        mixed += "{" + std::to_string(i % 10) + "}{x";
    }
    // Each round adds a placeholder and the text "x", whose own brace is dropped: 1000 rounds make
    // 2000 parts.
    EXPECT_EQ(BuildInlines(mixed, 10)->size(), 2000u);
}
