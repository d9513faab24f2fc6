/*
 * Checks which paths count as readable text, how their bytes become UTF-8, where long text is cut,
 * and when the modified mark clears.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/rules/DocumentText.h"

using namespace Orvel::UI::Viewer::Rules;

namespace {

TEST(DocumentText, ReadableKindsAndEncodings) {
    for (const char* path : {"/d/notes.txt", "/d/README", "/d/a.b/log.md"}) EXPECT_TRUE(IsReadableDocument(path)) << path;
    for (const char* path : {"/d/letter.DOCX", "/d/old.doc", "/d/x.rtf"}) EXPECT_FALSE(IsReadableDocument(path)) << path;

    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC";
    EXPECT_EQ(DocumentText({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()}), utf8);
    const std::vector<std::uint8_t> latin1{'c', 'a', 'f', 0xE9};  // "café" in Latin-1
    EXPECT_EQ(DocumentText(latin1), "caf\xC3\xA9");
    // In order: an overlong form, a surrogate, a code point above U+10FFFF and a sequence cut
    // short.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xE2\x82"}) EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}

TEST(DocumentText, TheDataViewShowsTheFirstMebibyteWhole) {
    // One byte of room is left before the limit, so the three-byte character cannot fit. It must
    // be dropped whole, which leaves one byte less than the limit.
    std::string text(kMaxDataViewBytes - 1, 'a');
    text += "\xE2\x82\xAC";  // a three-byte character across the limit
    text += std::string(100, 'b');
    const auto shown = DataViewText(text);
    EXPECT_EQ(shown.size(), kMaxDataViewBytes - 1);
    EXPECT_TRUE(IsValidUtf8(shown));
    EXPECT_EQ(DataViewText("short"), "short");
}

TEST(DocumentText, OnlyASuccessfulSaveWithoutLaterEditsClearsModified) {
    ModifiedState state;
    state.Edited();
    // The value from BeginSave stands for the edits made so far; SaveSucceeded gets it back to
    // tell whether later ones exist.
    auto started = state.BeginSave();
    EXPECT_TRUE(state.IsModified());  // not cleared when the save starts
    state.SaveSucceeded(started);
    EXPECT_FALSE(state.IsModified());

    state.Edited();
    started = state.BeginSave();  // a save that fails: nothing changes
    EXPECT_TRUE(state.IsModified());

    started = state.BeginSave();
    // This edit comes after BeginSave, so the successful save does not cover it and the mark must
    // stay.
    state.Edited();  // typed while saving
    state.SaveSucceeded(started);
    EXPECT_TRUE(state.IsModified());
}

}  // namespace
