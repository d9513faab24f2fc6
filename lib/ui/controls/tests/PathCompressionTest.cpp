/*
 * Checks how GetCompressedPath shortens a path by replacing middle pieces with a marker, offering
 * each form to a caller's "does it fit" callback until one is accepted or no shorter form is left.
 * Passes records the forms offered, which lets the tests compare the whole sequence and not just
 * the result.
 */
#include <gtest/gtest.h>

#include <QString>

#include <vector>

#include "lib/ui/controls/PathCompression.h"

using namespace Orvel::UI::UWP::Controls;

namespace {

// The texts a path passes through while nothing fits (each probe recorded), and the result.
std::vector<QString> Passes(const QString& path, const QString& compressor = "...", int maxLength = 0) {
    std::vector<QString> probes;
    QString shown = GetCompressedPath(path, compressor, [&](const QString& text) {
        probes.push_back(text);
        return text.size() <= maxLength;
    });
    // The returned text is the last one probed, whether it was accepted or simply the shortest
    // available.
    EXPECT_EQ(shown, probes.back());
    return probes;
}

}  // namespace

TEST(PathCompression, ShortensFromTheMiddleUntilItFits) {
    // The marker first replaces b, then swallows c, a, d and finally C:, while the file name stays
    // whole.
    EXPECT_EQ(Passes("C:/a/b/c/d/f.txt"), (std::vector<QString>{"C:/a/b/c/d/f.txt", "C:/a/.../c/d/f.txt", "C:/a/.../d/f.txt",
                                                               "C:/.../d/f.txt", "C:/.../f.txt", ".../f.txt"}));
    // With a limit of 15, "/.../films/x.mkv" has 16 characters and is refused; "/.../x.mkv" has 10
    // and ends the search.
    EXPECT_EQ(Passes("/home/ann/films/x.mkv", "...", 15),
              (std::vector<QString>{"/home/ann/films/x.mkv", "/home/.../films/x.mkv", "/.../films/x.mkv", "/.../x.mkv"}));
    EXPECT_EQ(Passes("/home/ann/x.mkv", "...", 100), (std::vector<QString>{"/home/ann/x.mkv"}));  // fits: unchanged
}

TEST(PathCompression, EdgeCases) {
    struct Case {
        const char* name;
        QString path, compressor;
        QString shown;
    };
    const Case cases[] = {
        {"no separator: never changes", "film.mkv", "...", "film.mkv"},
        {"one separator", "C:/f.txt", "...", ".../f.txt"},
        {"an empty path", "", "...", ""},
        {"another compressor", "a/b/c", "~", "~/c"},
        {"a marker already in the path is a shortening", "a/<...>/b/c/d", "...", ".../d"},
    };
    for (const Case& c : cases) {
        // The callback refuses everything, so each case gives the shortest form its path can
        // reach.
        EXPECT_EQ(GetCompressedPath(c.path, c.compressor, [](const QString&) { return false; }), c.shown) << c.name;
    }
    // The existing <...> is taken as the place of an earlier cut, so this single step removes b
    // next to it and adds no second marker.
    EXPECT_EQ(PlaceSafeCompressor("a/<...>/b/c/d", "..."), "a/<...>/c/d");
    EXPECT_EQ(SafeCompressor("..."), "<...>");
}
