/*
 * Checks the reading of subtitle index text one line at a time. ParseIdxLine returns a variant: a
 * stream, an alternative name, or monostate for a line to be skipped.
 */
#include <gtest/gtest.h>

#include "viewer/rules/SubtitleLines.h"

using namespace Orvel::UI::Viewer::Rules;

TEST(SubtitleLines, IndexLinesOfEachKind) {
    struct Case {
        const char* line;
        IdxLine expected;
    };
    const Case cases[] = {
        {"id: en, index: 0", IdxStream{"en", "0"}},
        {"  id: fr, index:  12  \r", IdxStream{"fr", "12"}},
        {"id: de", IdxStream{"de", "de"}},
        {"id: e", std::monostate{}},             // shorter than six characters
        {"id: zz, something", IdxStream{"zz", "zz"}},
        {"alt: English (forced)", IdxAlt{"English (forced)"}},
        {"\talt: Deutsch  ", IdxAlt{"Deutsch"}},
        {"# id: en, index: 0", std::monostate{}},
        {"size: 720x576", std::monostate{}},
        {"", std::monostate{}},
        {"ID: en, index: 0", std::monostate{}},  // the keys are lower case
    };
    for (const Case& c : cases) {
        // Comparing variants checks the kind as well as the text. Where "id: de" has no index, the
        // language code fills that field too, and a given index stays text.
        EXPECT_EQ(ParseIdxLine(c.line), c.expected) << c.line;
    }
}

TEST(SubtitleLines, TrimSpaceRemovesOnlyTheEnds) {
    EXPECT_EQ(TrimSpace("  a b \t\r\n"), "a b");
    EXPECT_EQ(TrimSpace(" \t "), "");
    EXPECT_EQ(TrimSpace("x"), "x");
}
