/*
 * Checks how a path is shortened step by step until a caller's callback says that the text fits.
 * GetCompressedPath offers one form after another, returns the first accepted one, and falls back
 * to the last form when none is. The callback does the measuring, so the tests can use byte counts
 * instead of a font.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Views/Rules/PathShortening.h"

using namespace Rivulo::Views::Controls;

namespace {

// Every form tried, in order, when nothing fits.
std::vector<std::string> Passes(const std::string& path) {
    // The callback refuses each form, which forces the function through its whole sequence. At
    // least one form must be offered, since back() on an empty vector is undefined.
    std::vector<std::string> tried;
    const std::string shown = GetCompressedPath(path, "...", [&](const std::string& text) {
        tried.push_back(text);
        return false;
    });
    EXPECT_EQ(shown, tried.back()) << path;
    return tried;
}

TEST(PathShorteningTest, PassByPass) {
    EXPECT_EQ(Passes("/a/b/c/d"), (std::vector<std::string>{"/a/b/c/d", "/a/.../c/d", "/.../c/d", "/.../d", ".../d"}));
    EXPECT_EQ(GetCompressedPath("/a/b/c/d", "...", [](const std::string&) { return false; }), ".../d");
}

TEST(PathShorteningTest, EdgeCases) {
    struct Case {
        const char* label;
        std::string path;
        size_t width;  // fits when at most this many bytes
        std::string want;
    } cases[] = {
        {"fits at once", "/home/ana/Downloads", 40, "/home/ana/Downloads"},
        {"first fit wins", "/home/ana/Downloads/torrents", 24, "/.../Downloads/torrents"},
        {"no separator: whole, even when too long", "Downloads", 3, "Downloads"},
        {"two segments", "home/Downloads", 5, ".../Downloads"},
        {"a segment named <...> is a name like any", "/x/<...>/y/z", 11, "/x/.../y/z"},
        {"a middle segment <...> does not stop the passes", "/a/<...>/b/c/d", 10, "/a/.../c/d"},
        {"empty", "", 0, ""},
    };
    for (const Case& c : cases) {
        const auto fits = [&](const std::string& text) { return text.size() <= c.width; };
        EXPECT_EQ(GetCompressedPath(c.path, "...", fits), c.want) << c.label;
    }
    // The shown texts never carry the working marker.
    for (const std::string& text : Passes("/x/<...>/y/<...>/z")) {
        EXPECT_EQ(text.find('\0'), std::string::npos) << text;
    }
    EXPECT_EQ(Passes("/x/<...>/y/z")[1], "/x/.../y/z");
    EXPECT_EQ(Passes("/x/<...>/y/z")[2], "/.../y/z");
}

TEST(PathShorteningTest, TheCompressorIsTheCallers) {
    EXPECT_EQ(GetCompressedPath("/a/b/cc", "…", [](const std::string& t) { return t.size() <= 6; }), "…/cc");
    // The marker wraps the compressor in NUL characters, so a segment named <...> cannot be
    // mistaken for it. The explicit length 5 is needed because a string built from the literal
    // alone would end at the first NUL.
    EXPECT_EQ(SafeCompressor("..."), std::string("\0...\0", 5));
}

}  // namespace
