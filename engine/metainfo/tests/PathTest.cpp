/*
 * Checks that a path from an untrusted source is cut into plain name components and can only
 * resolve to a place below a given folder. The tests compare the joined text, the component list
 * and the resolved path for the same input, so the three have to agree. Listed cases pin exact
 * results, and a generated set of short strings tests the same rules without an expected text. The
 * final test covers the byte limit on a single name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentPath.h"

namespace TP = Zelvano::TorrentPath;
namespace fs = std::filesystem;

namespace {

// An empty `expected` means that no component is left, and then Resolve() has to throw.
struct PathCase {
    std::string input;
    std::string expected;  // Sanitise() result, components joined with '\'
};

// True when `path` is strictly below `folder`, judged on the words alone.
bool IsStrictlyInside(const fs::path& folder, const fs::path& path) {
    // Normalising first folds inner "..", so "/t/a/../b" counts as inside "/t". A path beside the
    // folder gives "../x".
    fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    // The result is empty when no relative form exists, and "." when both are the same place,
    // which is not strictly below.
    if (rel.empty() || rel.is_absolute() || rel == ".") {
        return false;
    }
    for (const auto& part : rel) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(PathTest, HostilePathsStayRelativeAndClean) {
    // A ".." is dropped and does not cancel the name before it: "a/../../b" gives "a\b", not "b".
    // Trailing dots are removed from a name, so "..." becomes empty and vanishes as well, while
    // leading dots stay. Bytes that are not valid UTF-8 pass unchanged.
    const std::vector<PathCase> cases = {
        {"a/b/c.txt", "a\\b\\c.txt"},
        {"a//b\\c", "a\\b\\c"},
        {"..", ""},
        {"../../etc/passwd", "etc\\passwd"},
        {"/etc/passwd", "etc\\passwd"},
        {"\\\\server\\share\\x", "server\\share\\x"},
        {"a/../../b", "a\\b"},
        {"a\\..\\..\\b", "a\\b"},
        {"./a/./b/.", "a\\b"},
        {"a/.../b", "a\\b"},
        {"name...", "name"},
        {"..hidden", "..hidden"},
        {".config/x", ".config\\x"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\x1f", "tab_here_"},
        {"C:\\Windows\\x", "C:\\Windows\\x"},
        {"", ""},
        {"///", ""},
        {"a\\", "a"},  // not an empty last component
        {"caf\xc3\xa9/\xff\xfe", "caf\xc3\xa9\\\xff\xfe"},
    };
    const fs::path folder = "/srv/torrents/t";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TP::Sanitise(c.input), c.expected);
        for (const std::string& part : TP::Components(c.input)) {
            EXPECT_FALSE(part.empty());
            EXPECT_NE(part, ".");
            EXPECT_NE(part, "..");
            for (char ch : part) {
                EXPECT_FALSE(TP::IsInvalidFileNameChar(ch)) << static_cast<int>(ch);
            }
        }
        if (c.expected.empty()) {
            // With no component left the result would be the folder itself, so it is an error.
            EXPECT_THROW(TP::Resolve(folder, c.input), Zelvano::ArgumentException);
        } else {
            EXPECT_TRUE(IsStrictlyInside(folder, TP::Resolve(folder, c.input)));
        }
    }
}

TEST(PathTest, ResolveJoinsComponentsBelowTheFolder) {
    EXPECT_EQ(TP::Resolve("/data", "a\\b/c.bin"), fs::path("/data/a/b/c.bin"));
    EXPECT_EQ(TP::Resolve("/data", "/../x"), fs::path("/data/x"));
    // A relative folder is not made absolute.
    EXPECT_EQ(TP::Resolve("rel", "x"), fs::path("rel/x"));
}

TEST(PathTest, FileNameLosesSeparatorsControlsAndTrailingDots) {
    // The text is treated as one name, so separators are replaced here instead of splitting it.
    EXPECT_EQ(TP::FixFileName("a/b\\c", '_'), "a_b_c");
    EXPECT_EQ(TP::FixFileName("movie...", '_'), "movie");
    EXPECT_EQ(TP::FixFileName("...", '_'), "");
    EXPECT_EQ(TP::FixFileName(std::string("x\0y\x01", 4), '-'), "x-y-");
    EXPECT_EQ(TP::FixFileName("a.b", '_'), "a.b");
    // The replacement is checked even though "a" has nothing to replace.
    EXPECT_THROW(TP::FixFileName("a", '/'), Zelvano::ArgumentException);
    EXPECT_THROW(TP::FixFileName("a", '\0'), Zelvano::ArgumentException);
    EXPECT_THROW(TP::FixFileName("a", '.'), Zelvano::ArgumentException);
}

// Every string over the characters that matter, up to four long: the rules hold for all of them.
TEST(PathTest, ExhaustiveShortInputsNeverEscape) {
    // The length is given because the text holds a NUL, which would otherwise end it after four
    // characters.
    const std::string alphabet = std::string("./\\a\0\n", 6);
    const fs::path folder = "/f";
    std::vector<std::string> inputs = {""};
    // The rounds make 6, 36, 216 and 1296 strings, 1554 in total.
    for (int len = 0; len < 4; ++len) {
        std::vector<std::string> next;
        for (const auto& s : inputs) {
            for (char c : alphabet) {
                next.push_back(s + c);
            }
        }
        for (const auto& s : next) {
            std::vector<std::string> parts = TP::Components(s);
            // Resolve() throws for such input, as the listed cases above check.
            if (parts.empty()) {
                continue;
            }
            fs::path resolved = TP::Resolve(folder, s);
            ASSERT_TRUE(IsStrictlyInside(folder, resolved)) << resolved;
            // Being inside the folder would not reveal a lost or merged component, but the count
            // does: "/f/a" has three elements for one part.
            ASSERT_EQ(std::distance(resolved.begin(), resolved.end()),
                      static_cast<std::ptrdiff_t>(parts.size()) + 2);  // "/", "f", parts...
        }
        inputs = std::move(next);
    }
}

TEST(PathTest, LongNamesAreShortenedAtACharacterBoundaryKeepingTheirExtension) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    std::string accented;
    for (int i = 0; i < 150; ++i) {
        accented += e;
    }
    struct Case {
        std::string name;
        std::string expected;
    };
    // The limit is 255 bytes, extension included: 251 + 4 for ".mkv". With ".txt" after two-byte
    // characters 251 would split one, so 250 are kept and the name has 254 bytes. In the next case
    // the leading "x" makes 1 + 254 fit exactly.
    const std::vector<Case> cases = {
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(300, 'a') + ".mkv", std::string(251, 'a') + ".mkv"},
        {std::string(300, 'a'), std::string(255, 'a')},
        // 300 bytes of two-byte characters: the cut falls between characters.
        {accented + ".txt", accented.substr(0, 250) + ".txt"},
        {"x" + accented, "x" + accented.substr(0, 254)},
        // An extension too long to keep is cut with the rest; dots at the cut go.
        {std::string(10, 'b') + "." + std::string(290, 'c'), std::string(10, 'b') + "." + std::string(244, 'c')},
        {std::string(254, 'd') + "....", std::string(254, 'd')},
    };
    for (const auto& c : cases) {
        const std::string shortened = TP::Shorten(c.name);
        EXPECT_EQ(shortened, c.expected) << c.name.size();
        EXPECT_LE(shortened.size(), TP::MaxNameBytes);
        EXPECT_EQ(TP::FixFileName(c.name), c.expected);
        EXPECT_EQ(TP::Sanitise("top/" + c.name), "top\\" + c.expected);
        EXPECT_EQ(TP::Components("top/" + c.name).back(), c.expected);
        // A shortened name must pass as it is. The limit counts for a single component, so "top\"
        // in front does no harm.
        EXPECT_TRUE(TP::IsSanitised("top\\" + c.expected));
    }
    EXPECT_FALSE(TP::IsSanitised(std::string(256, 'a')));
    EXPECT_EQ(TP::Resolve("/base", std::string(400, 'z') + ".iso"), fs::path("/base") / (std::string(251, 'z') + ".iso"));
}
