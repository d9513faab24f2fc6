/*
 * Checks the plain functions behind the selectors: the default engine list, the lookup of an entry
 * by its value, the fallback for an unknown engine and the order of the languages. They work on
 * vectors of entries and return indexes, with -1 for no match, so neither a window nor QML is
 * needed.
 */
#include <gtest/gtest.h>

#include "lib/ui/controls/SelectorValues.h"

namespace {

using namespace Orvel::UI::Controls;

TEST(SelectorValuesTest, TheSearchEnginesInOrderWithBingAsTheOptionDefault) {
    const auto engines = DefaultSearchValues();
    // The size is asserted first because the loop indexes the five names with it.
    ASSERT_EQ(engines.size(), 5u);
    const char* names[] = {"AOL", "Bing", "Google", "Yahoo!", "Yandex"};
    for (size_t i = 0; i < engines.size(); ++i) {
        EXPECT_EQ(engines[i].DisplayName, names[i]);
        EXPECT_TRUE(engines[i].Value.endsWith("torrent {0}")) << engines[i].Value.toStdString();
    }
    EXPECT_EQ(engines[1].Value.toStdString(), "https://www.bing.com/search?q=torrent {0}");
}

TEST(SelectorValuesTest, SelectingByValue) {
    // The separator shares the value "s" with the entry after it, and two entries share "b", so
    // the lookup has to skip the one and stop at the first of the other.
    const std::vector<SelectorEntry> entries = {
        {"A", "a"}, {ComboBoxSeparator, "s"}, {"S", "s"}, {"B", "b"}, {"B2", "b"}};
    EXPECT_EQ(IndexOfValue(entries, "a"), 0);
    EXPECT_EQ(IndexOfValue(entries, "s"), 2) << "a separator is never selected";
    EXPECT_EQ(IndexOfValue(entries, "b"), 3) << "the first match";
    EXPECT_EQ(IndexOfValue(entries, "A"), -1) << "exact comparison";
    EXPECT_EQ(IndexOfValue(entries, "x"), -1);
    EXPECT_EQ(IndexOfValue({}, ""), -1);
}

TEST(SelectorValuesTest, AnUnknownEngineFallsBackToTheFirstAndIsReported) {
    const auto engines = DefaultSearchValues();
    const SearchSelection known = SelectSearchEngine(engines, "https://www.bing.com/search?q=torrent {0}");
    EXPECT_EQ(known.Index, 1);
    EXPECT_FALSE(known.Reported);
    const SearchSelection unknown = SelectSearchEngine(engines, "https://search.invalid/?q={0}");
    EXPECT_EQ(unknown.Index, 0);
    EXPECT_EQ(unknown.Reported, engines[0].Value);
    // With no entries there is nothing to fall back to, so the index is -1 instead of 0.
    EXPECT_EQ(SelectSearchEngine({}, "x").Index, -1);
}

TEST(SelectorValuesTest, LanguagesFollowTheSystemDefaultByName) {
    // The codes are passed out of order on purpose: the result is sorted by the languages' own
    // names, while the default entry stays at the head.
    const auto languages = LanguageValues("System default", {"ru", "de", "fr"});
    ASSERT_EQ(languages.size(), 4u);
    EXPECT_EQ(languages[0], (SelectorEntry{"System default", ""}));
    EXPECT_EQ(languages[1].Value, "de");  // Deutsch
    EXPECT_EQ(languages[2].Value, "fr");  // français
    EXPECT_EQ(languages[3].Value, "ru");  // русский
    EXPECT_EQ(IndexOfValue(languages, ""), 0);
    EXPECT_EQ(IndexOfValue(languages, "it"), -1);
}

}  // namespace
