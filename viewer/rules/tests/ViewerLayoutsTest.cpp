/*
 * Table-driven checks of free functions that choose the viewer's layout, word its bitrate entries,
 * handle picked subtitle files and convert small view values. Most tests loop over rows of inputs
 * with the expected result, and the values streamed after an expectation name the row that failed.
 * The tests share no state, and file existence is answered by a lambda, so the disk is not
 * touched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "viewer/rules/ViewerLayouts.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

TEST(ViewerLayouts, MiniModeWinsOverTheCompactLayout) {
    struct Case { bool compact, mini; ViewerLayout layout; };
    for (const Case& c : std::vector<Case>{{false, false, ViewerLayout::Full}, {true, false, ViewerLayout::Compact},
                                           {false, true, ViewerLayout::Mini}, {true, true, ViewerLayout::Mini}}) {
        EXPECT_EQ(LayoutFor(c.compact, c.mini), c.layout) << c.compact << c.mini;
    }
}

TEST(ViewerLayouts, TheAutomaticBitrateNamesWhatItPlays) {
    // The entry without a bitrate is the automatic one. In the first row below, 3000000 matches
    // the entry at index 2, so its title is added in brackets: "Auto (720p)".
    const std::vector<BitrateEntry> entries{{std::nullopt, "Auto"}, {6000000, "1080p"}, {3000000, "720p"}, {1500000, "540p"}};
    struct Case { std::size_t index; std::optional<std::size_t> current; std::uint32_t playing; std::string text; };
    for (const Case& c : std::vector<Case>{
             {0, 0, 3000000, "Auto (720p)"},   // automatic and current: the quality it plays
             {0, 0, 999, "Auto"},              // no entry plays that bitrate
             {0, 2, 3000000, "Auto"},          // a fixed quality is current
             {0, std::nullopt, 3000000, "Auto"},
             {2, 2, 3000000, "720p"},          // fixed entries read their title
             {9, 0, 3000000, ""},              // past the list
         }) {
        EXPECT_EQ(BitrateEntryText(entries, c.index, c.current, c.playing), c.text) << c.index;
    }
}

TEST(ViewerLayouts, SubtitlePickTypesAndChoice) {
    EXPECT_EQ(SubtitleFileTypes(), (std::vector<std::string>{".srt", ".idx", ".sub"}));
    EXPECT_EQ(SubtitleNameFilter("Subtitles"), "Subtitles (*.srt *.idx *.sub)");
    struct Case { std::size_t before, added; std::optional<std::int32_t> chosen; };
    // The choice is the last file added, at before + added - 1: with 1 before and 2 added that is
    // index 2. When nothing was added there is no choice, even if 3 files were listed before.
    for (const Case& c : std::vector<Case>{{0, 0, std::nullopt}, {3, 0, std::nullopt}, {0, 1, 0}, {1, 2, 2}, {0, 2, 1}}) {
        EXPECT_EQ(SubtitleToChooseAfterPick(c.before, c.added), c.chosen) << c.before << "+" << c.added;
    }
}

TEST(ViewerLayouts, ALoneIndexBringsTheSubBesideIt) {
    using Paths = std::vector<std::filesystem::path>;
    // Paths compare by exact spelling here, so Other.SUB is found only when the upper-case
    // extension itself is asked for.
    const auto exists = [](const std::filesystem::path& p) { return p == "/v/Film.sub" || p == "/v/Other.SUB"; };
    struct Case { Paths picked; Paths all; };
    for (const Case& c : std::vector<Case>{
             {{"/v/Film.idx"}, {"/v/Film.idx", "/v/Film.sub"}},                    // brought from beside it
             {{"/v/Film.idx", "/v/Film.sub"}, {"/v/Film.idx", "/v/Film.sub"}},     // picked together: as picked
             {{"/v/Other.IDX"}, {"/v/Other.IDX", "/v/Other.SUB"}},                 // the upper-case one
             {{"/v/Lone.idx"}, {"/v/Lone.idx"}},                                   // none beside it
             {{"/v/a.srt", "/v/b.sub"}, {"/v/a.srt", "/v/b.sub"}},                 // no index: nothing added
         }) {
        EXPECT_EQ(WithVobSubPartners(c.picked, exists), c.all) << c.picked.front();
    }
}

TEST(ViewerLayouts, VisibilityToBoolAndZoomReset) {
    EXPECT_TRUE(VisibilityToBool(Orvel::UI::Visibility::Visible));
    EXPECT_FALSE(VisibilityToBool(Orvel::UI::Visibility::Collapsed));
    EXPECT_FALSE(VisibilityToBool(std::nullopt));
    EXPECT_FALSE(NeedsZoomReset(1.0));
    // Only a zoom above 1.0 asks for a reset; a smaller one such as 0.5 is left as it is.
    EXPECT_FALSE(NeedsZoomReset(0.5));
    EXPECT_TRUE(NeedsZoomReset(1.01));
}

}  // namespace
