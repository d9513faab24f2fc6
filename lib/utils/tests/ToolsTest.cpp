/*
 * Pins down the natural ordering of names, the splitting and cleaning of file names and paths, a
 * 64-bit text hash, event raising and the numbering of duplicate names. Most tests walk a table of
 * inputs and exact results. The ordering is also tested on generated texts, where the direct
 * comparison serves as the reference for the sort keys: comparing two keys byte by byte must give
 * the same sign as comparing their texts. The generators use fixed seeds, so a failure can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "lib/utils/Exceptions.h"
#include "lib/utils/NextNameGenerator.h"
#include "lib/utils/Tools.h"

using Orvel::Utils::NextNameGenerator;
using Orvel::Utils::Tools;

namespace Orvel::Utils::Testing {
size_t SortNamesInDebugMode(unsigned seed, size_t count);
}

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign has a meaning: -5 gives 0 - 1 =
// -1. The tests can then compare signs for equality and negate them.
int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

TEST(AlphaNumericCompareTest, Order) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Where a literal is split, as in "\x9f" "e", the split ends the hex escape; otherwise the 'e'
    // would be read as another hex digit.
    const Case cases[] = {
        {"file2", "file10", -1},
        {"file02", "file2", 1},       // equal values: fewer leading zeros first
        {"file2", "file02", -1},
        {"file002", "file02", 1},
        {"a01b2", "a1b02", 1},        // the first difference in zeros decides
        {"file", "file2", -1},        // runs out first
        {"file", "file ", -1},
        {"abc", "abd", -1},
        {"ABC", "abd", -1},           // case-folded first
        {"abc", "ABC", 1},            // then raw code points: 'A' < 'a'
        {"File10", "file2", -1},      // case decides within the first run
        {"x12345678901", "x12345678902", -1},   // beyond 32 bits: still by value
        {"x99999999999", "x100000000000", -1},
        {"x00000000000000000000001", "x2", -1},
        {"a 1", "a1", 1},             // the runs "a " and "a": the shorter first
        {"a.1", "a1", 1},
        {" x", "1", -1},              // ' ' sorts before digits
        {"x", "1", 1},
        {"a1", "aa", -1},             // digits before letters
        {"1", "", 1},
        {"", "", 0},
        {"same", "same", 0},
        {"007", "007", 0},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 1},  // é folds with É
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89u", -1},
        {"\xd0\xb0", "\xd0\x91", -1},  // Cyrillic а before Б
        {"stra\xc3\x9f" "e", "strasse", 1},  // ß is not folded to ss: no locale rules
        {"a\xff", "a\xfe", 1},         // invalid bytes still order
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(Tools::AlphaNumericCompare(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // The swapped call must give the opposite sign, so each row also checks that the
        // comparison does not depend on which text comes first.
        EXPECT_EQ(Sign(Tools::AlphaNumericCompare(c.b, c.a)), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(AlphaNumericCompareTest, SortsNamesNaturally) {
    std::vector<std::string> names = {"file10.txt", "File2.txt", "file1.txt", "file02.txt", "file2.txt", "a", "file"};
    // Digit runs compare by value before their zeros count, so 2, 02 and 10 come out in that
    // order, where a plain byte sort would give 02, 10, 2.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Tools::AlphaNumericCompare(a, b) < 0; });
    // Case decides within a run: "File" sorts before "file" and everything that starts with it.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "File2.txt", "file", "file1.txt", "file2.txt", "file02.txt",
                                               "file10.txt"}));
}

// The sort key orders as the comparison does, on the cases above and on random texts of digits,
// both cases, punctuation below and above the digits, non-ASCII letters and stray bytes.
TEST(AlphaNumericCompareTest, SortKeyOrdersAsTheComparison) {
    // Pieces are joined without separators, so new runs form across the joints: "1" and "00" make
    // the number 100. A lone \xC3 is an incomplete UTF-8 sequence, and no piece begins with a byte
    // that could complete it.
    const std::vector<std::string> pieces = {"a", "A", "b", "0", "00", "1", "9", "10", "007", " ", ".", "_", "~",
                                             "\xC3\xA9", "\xC3\x89", "\xFF", "\xC3", "z", "Z"};
    // The standard fixes the output of mt19937 for a given seed. Taking the remainder directly
    // keeps the texts the same everywhere, while the standard distributions may differ between
    // libraries.
    std::mt19937 random(7);
    std::vector<std::string> texts = {"", "file10.txt", "File2.txt", "file1.txt", "file02.txt", "file2.txt", "a\\c2",
                                      "a\\c10", "b9", "b10"};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // From 0 to 5 pieces; a count of 0 adds an empty text, which repeats the first fixed one
        // and so tests equal keys too.
        const int count = static_cast<int>(random() % 6);
        for (int k = 0; k < count; ++k) {
            text += pieces[random() % pieces.size()];
        }
        texts.push_back(text);
    }
    // The longest keys a byte can make: single digits between stray bytes.
    std::string worst;
    for (int i = 0; i < 600; ++i) {
        worst += i % 2 ? "\xFF" : "1";
    }
    texts.push_back(worst);
    // One text is a prefix of the other here, so the keys must still differ at the very end of a
    // long text.
    texts.push_back(worst + "0");
    std::vector<std::string> keys;
    for (const std::string& text : texts) {
        keys.push_back(Tools::AlphaNumericSortKey(text));
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // There are 3012 texts, so all pairs would be over 4.5 million. Each text meets itself, up
        // to 39 followers and one scattered partner per follower instead.
        for (size_t j = i; j < std::min(texts.size(), i + 40); ++j) {
            // For i = 1 and j = 2 this is 217377 % 3012 = 513, a text far from both.
            const size_t k = (i * 7919 + j * 104729) % texts.size();  // near and far pairs
            for (size_t other : {j, k}) {
                // std::string compares its characters as unsigned bytes, so key bytes above 0x7F
                // sort after ASCII even where char is signed.
                const int byKey = Sign(keys[i].compare(keys[other]));
                ASSERT_EQ(byKey, Sign(Tools::AlphaNumericCompare(texts[i], texts[other])))
                    << '"' << texts[i] << "\" vs \"" << texts[other] << '"';
            }
        }
    }
}

// Over random texts of a few characters, the order is irreflexive, antisymmetric and transitive,
// and only equal texts compare equal.
TEST(AlphaNumericCompareTest, IsAStrictWeakOrdering) {
    // A brace list adds no terminating null, so sizeof is exactly the 7 usable characters. So
    // small an alphabet makes near-equal texts frequent.
    const char alphabet[] = {'a', 'B', '0', '1', '9', '.', ' '};
    std::mt19937 random(20240611);
    std::vector<std::string> texts;
    for (int i = 0; i < 220; ++i) {
        std::string text;
        size_t length = random() % 7;
        for (size_t k = 0; k < length; ++k) {
            text += alphabet[random() % sizeof alphabet];
        }
        texts.push_back(text);
    }
    const size_t n = texts.size();
    // Row i, column j holds the sign of text i against text j. With 220 texts, the triple loop
    // below can look signs up instead of repeating millions of comparisons.
    std::vector<int> cmp(n * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            cmp[i * n + j] = Sign(Tools::AlphaNumericCompare(texts[i], texts[j]));
        }
    }
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(cmp[i * n + i], 0) << texts[i];
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(cmp[i * n + j], -cmp[j * n + i]) << texts[i] << " | " << texts[j];
            // Duplicate texts may occur in the list, so the test compares contents and not
            // indices: 0 is required for equal texts and forbidden for all others, such as "01"
            // and "1".
            ASSERT_EQ(cmp[i * n + j] == 0, texts[i] == texts[j]) << texts[i] << " | " << texts[j];
            // Only i < j can start a chain i < j < k. A pair skipped here for being greater is met
            // again with its indices swapped.
            if (cmp[i * n + j] >= 0) {
                continue;
            }
            for (size_t k = 0; k < n; ++k) {
                if (cmp[j * n + k] < 0) {
                    ASSERT_LT(cmp[i * n + k], 0) << texts[i] << " < " << texts[j] << " < " << texts[k];
                }
            }
        }
    }
}

// The sort key orders as the comparison does over every pair of the comparison table's texts and
// of random texts with digits, letters of both cases, accented and invalid bytes.
TEST(AlphaNumericCompareTest, SortKeysOrderAsTheComparisonOverEveryPair) {
    // "/" and ":" are the ASCII neighbours of '0' and '9', so they test both edges of the digit
    // range.
    const char* fixed[] = {"file2", "file10", "file02", "file002", "a01b2", "a1b02", "file", "file ", "abc", "ABC",
                           "abd", "File10", "x12345678901", "x100000000000", "x00000000000000000000001", "x2", "a 1",
                           "a1", "a.1", " x", "1", "x", "aa", "", "007", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89",
                           "\xc3\x89u", "\xd0\xb0", "\xd0\x91", "stra\xc3\x9f" "e", "strasse", "a\xff", "a\xfe", "/", ":"};
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    const std::vector<std::string> pieces = {"a", "B", "b", "0", "00", "1", "9", "10", ".", " ", "\xc3\xa9", "\xc3\x89",
                                             "\xff", "Z", "_"};
    std::mt19937 random(777);
    for (int i = 0; i < 400; ++i) {
        std::string text;
        // The random count is drawn once, when the loop starts; the condition only counts it down.
        for (size_t k = random() % 6; k > 0; --k) {
            text += pieces[random() % pieces.size()];
        }
        texts.push_back(text);
    }
    std::vector<std::string> keys;
    for (const auto& text : texts) {
        keys.push_back(Tools::AlphaNumericSortKey(text));
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // Both orders of each pair and each text against itself are covered: 436 texts give 190096
        // comparisons.
        for (size_t j = 0; j < texts.size(); ++j) {
            ASSERT_EQ(Sign(keys[i].compare(keys[j])), Sign(Tools::AlphaNumericCompare(texts[i], texts[j])))
                << '"' << texts[i] << "\" vs \"" << texts[j] << '"';
        }
    }
}

TEST(AlphaNumericCompareTest, SortsUnderDebugMode) {
    for (unsigned seed : {1u, 2u, 3u}) {
        // The expected result does not depend on the seed; the streamed seed tells which run
        // failed.
        EXPECT_EQ(Orvel::Utils::Testing::SortNamesInDebugMode(seed, 2000), 200u) << seed;
    }
}

TEST(AlphaNumericCompareTest, FileNamesCompareNameThenExtension) {
    // Directories take no part: "dir" is after "a", yet b2 comes before b10. The extensions would
    // say the opposite, but they count only when the names are equal.
    EXPECT_LT(Tools::AlphaNumericFileNameCompare("dir/b2.txt", "a/b10.avi"), 0);
    EXPECT_LT(Tools::AlphaNumericFileNameCompare("x/a.avi", "y/a.txt"), 0);
    // Extensions use the natural order as well: .txt10 is after .txt9 because 10 > 9.
    EXPECT_GT(Tools::AlphaNumericFileNameCompare("a.txt10", "a.txt9"), 0);
    EXPECT_EQ(Tools::AlphaNumericFileNameCompare("one/a.txt", "two/a.txt"), 0);
    EXPECT_LT(Tools::AlphaNumericFileNameCompare("a", "a.txt"), 0);
}

TEST(ToolsTest, SplitFileName) {
    // The split is at the last dot behind the last slash, so a dot in a directory name is ignored.
    // A final dot stays with the name, and a leading dot makes the whole name an extension.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"video.mkv", "video", ".mkv"},
        {"dir.d/archive.tar.gz", "archive.tar", ".gz"},
        {"dir.d/noext", "noext", ""},
        {"trailing.", "trailing.", ""},
        {".hidden", "", ".hidden"},
        {"dir/", "", ""},
        {"", "", ""},
    };
    for (const auto& [path, name, extension] : cases) {
        auto [gotName, gotExtension] = Tools::SplitFileName(path);
        EXPECT_EQ(gotName, name) << path;
        EXPECT_EQ(gotExtension, extension) << path;
    }
}

TEST(ToolsTest, FixInvalidFileNameChars) {
    // The explicit length 5 keeps the embedded null; building the string from the bare literal
    // would stop after "nul".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a?b*c.", "a?b*c"},                      // '?' and '*' are fine here; the trailing dot goes
        {"a/b", "a_b"},
        {std::string("nul\0x", 5), "nul_x"},
        {"tab\there\x1f", "tab_here_"},
        {"name...", "name"},
        {"..", ""},
        {".", ""},
        {".hidden", ".hidden"},
        {"back\\slash", "back_slash"},            // a separator in paths from outside
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(Tools::FixInvalidFileNameChars(name, '_'), expected) << name;
    }
}

TEST(ToolsTest, FixInvalidPathChars) {
    // Pieces made of dots are dropped and not resolved: in "a/./b/../c" the ".." does not remove
    // b, so the result is a/b/c. Backslashes count as separators and become slashes, and repeated
    // separators collapse into one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dir/a\x01" "b", "/dir/a_b"},
        {"dir\\sub/file.", "dir/sub/file"},
        {"../../etc/passwd", "etc/passwd"},       // cannot climb
        {"a/./b/../c", "a/b/c"},
        {"\\\\server\\share", "server/share"},    // no root but a leading '/'
        {"//double//slashes//", "/double/slashes"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
        {"...", ""},
        {"a/.../b", "a/b"},
        {std::string("x/\0/y", 5), "x/_/y"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Tools::FixInvalidPathChars(path, '_'), expected) << path;
    }
}

TEST(ToolsTest, ReplacementMustBeASafeCharacter) {
    // The cast keeps the list all char; with a plain int among them the element type could not be
    // deduced.
    for (char replacement : {'/', '\\', '\0', '\n', static_cast<char>(0xC3)}) {
        EXPECT_THROW(Tools::FixInvalidFileNameChars("a/b", replacement), Orvel::Utils::ArgumentException);
        EXPECT_THROW(Tools::FixInvalidPathChars("a\x01", replacement), Orvel::Utils::ArgumentException);
    }
    EXPECT_EQ(Tools::FixInvalidPathChars("\x01\x01/b", '.'), "b");  // a piece of dots only is dropped
    // The replacement runs before the trimming: the first piece becomes "a..", and its trailing
    // dots then go.
    EXPECT_EQ(Tools::FixInvalidPathChars("a\x01\x01/b", '.'), "a/b");
}

TEST(ToolsTest, CreateHash64) {
    // The hash is the length plus each byte shifted left by 5 more bits than the one before. For
    // "abc" that is 3 + 97 + (98 << 5) + (99 << 10) = 3 + 97 + 3136 + 101376 = 104612. Bytes count
    // as unsigned: "\xff" gives 1 + 255 = 256.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"", 0},
        {"abc", 104612},
        {"abcdefghijklmnop", 4015430047843236737},
        {"\xff", 256},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Tools::CreateHash64(text), expected) << text;
    }
    // Long texts wrap around without trouble; the shift pattern repeats every 56 bits.
    std::string longText(1000, '\xff');
    uint64_t expected = 1000;
    for (size_t i = 0; i < 1000; ++i) {
        // The shift goes 0, 5, ... 55 and then 60 % 56 = 4, so it stays below the width of the
        // type. The sum is unsigned because its overflow is well defined, unlike that of a signed
        // sum.
        expected += uint64_t{0xff} << ((5 * i) % 56);
    }
    EXPECT_EQ(Tools::CreateHash64(longText), static_cast<int64_t>(expected));
}

TEST(ToolsTest, RaiseEvent) {
    struct Sender {};
    Sender sender;
    std::function<void(Sender*, const int&)> handler;
    // Calling an empty std::function throws bad_function_call, so this line passes only if the
    // handler is checked first.
    Tools::RaiseEvent(handler, 5, &sender);  // no handler: nothing happens
    std::vector<std::pair<Sender*, int>> calls;
    handler = [&](Sender* s, const int& value) { calls.emplace_back(s, value); };
    Tools::RaiseEvent(handler, 7, &sender);
    // The types are spelled out because a bare nullptr has no pointee type from which Sender could
    // be deduced.
    Tools::RaiseEvent<Sender, int>(handler, 8, nullptr);
    // Fatal on a mismatch, since the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(&sender, 7));
    EXPECT_EQ(calls[1], std::make_pair(static_cast<Sender*>(nullptr), 8));
}

TEST(NextNameGeneratorTest, Names) {
    struct Case {
        const char* name;
        bool split;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"video.mkv", true, {"video (2).mkv", "video (3).mkv", "video (4).mkv"}},
        {"video.mkv", false, {"video.mkv (2)", "video.mkv (3)"}},
        {"name", true, {"name (2)", "name (3)"}},
        {"archive.tar.gz", true, {"archive.tar (2).gz"}},
    };
    // The generator starts on the original name and the first step yields number 2. Without
    // splitting, the whole name goes into {0} and {2} is empty, so the number lands behind ".mkv".
    for (const auto& c : cases) {
        NextNameGenerator generator(c.name, c.split);
        EXPECT_EQ(generator.CurrentName(), c.name);
        EXPECT_EQ(generator.NameFormat(), "{0} ({1}){2}");
        for (const auto& expected : c.expected) {
            generator.MoveNext();
            EXPECT_EQ(generator.CurrentName(), expected);
        }
    }
}

TEST(NextNameGeneratorTest, CustomFormat) {
    NextNameGenerator generator("clip.mp4", true);
    generator.SetNameFormat("{0}_{1}{2}");
    generator.MoveNext();
    EXPECT_EQ(generator.CurrentName(), "clip_2.mp4");
    generator.SetNameFormat("{0} {1");
    // A broken format is accepted when set and fails only when the next name is built. The failed
    // step must leave the current name as it was.
    EXPECT_THROW(generator.MoveNext(), fmt::format_error);
    EXPECT_EQ(generator.CurrentName(), "clip_2.mp4");
}
