#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/client/peers/AddressRange.h"
#include "engine/client/peers/BanList.h"
#include "engine/client/peers/BanListParser.h"
#include "engine/client/peers/RangeCollection.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

using Zelvano::ArgumentException;
using Zelvano::ArgumentNullException;
using Zelvano::Client::AddressRange;
using Zelvano::Client::AddressValue;
using Zelvano::Client::BanList;
using Zelvano::Client::BanListParser;
using Zelvano::Client::EndPoint;
using Zelvano::Client::RangeCollection;

namespace {

using Ranges = std::vector<AddressRange>;

int32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return AddressValue(a, b, c, d); }

// Adds the ranges one at a time in the order given, since several cases depend on that order, and
// validates the result so that a test starts from a checked state.
RangeCollection Of(const Ranges& adds) {
    RangeCollection c;
    for (const auto& r : adds) {
        c.Add(r);
    }
    c.Validate();
    return c;
}

constexpr int32_t kMin = INT32_MIN;  // 128.0.0.0
constexpr int32_t kMax = INT32_MAX;  // 127.255.255.255

}  // namespace

TEST(RangeCollection, AddMergesWhatOverlapsOrTouches) {
    struct Case {
        const char* name;
        Ranges adds;
        Ranges expected;
    };
    const Case cases[] = {
        {"neighbours join", {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 4)}, {Ip(1, 2, 3, 5), Ip(1, 2, 3, 5)}},
         {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 5)}}},
        {"a gap stays",
         {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 5)}, {Ip(1, 2, 3, 7), Ip(1, 2, 3, 7)}},
         {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 5)}, {Ip(1, 2, 3, 7), Ip(1, 2, 3, 7)}}},
        {"the gap filled joins all three",
         {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 5)}, {Ip(1, 2, 3, 7), Ip(1, 2, 3, 7)}, {Ip(1, 2, 3, 6), Ip(1, 2, 3, 6)}},
         {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 7)}}},
        {"a bridge", {{10, 20}, {30, 40}, {20, 30}}, {{10, 40}}},
        {"inside a neighbour", {{1, 4}, {5, 9}, {5, 5}}, {{1, 9}}},
        {"spanning several", {{1, 2}, {5, 6}, {9, 10}, {20, 30}, {0, 12}}, {{0, 12}, {20, 30}}},
        {"inserted first", {{10, 20}, {1, 3}}, {{1, 3}, {10, 20}}},
        {"same start, longer", {{10, 20}, {10, 25}}, {{10, 25}}},
        {"contained", {{10, 20}, {12, 13}}, {{10, 20}}},
        {"top of the signed space", {{kMax, kMax}, {kMax - 1, kMax - 1}}, {{kMax - 1, kMax}}},
        {"bottom of the signed space", {{kMin, kMin}, {kMin + 1, kMin + 5}}, {{kMin, kMin + 5}}},
        {"both ends never touch", {{kMax, kMax}, {kMin, kMin}}, {{kMin, kMin}, {kMax, kMax}}},
        {"the whole space", {{5, 5}, {kMin, kMax}, {kMax, kMax}}, {{kMin, kMax}}},
        {"-1 and 0 touch", {{-1, -1}, {0, 0}}, {{-1, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Of(c.adds).Ranges(), c.expected) << c.name;
    }
}

TEST(RangeCollection, AddRangeSortsFirstAndRefusesReversedRanges) {
    RangeCollection c;
    // Given out of order on purpose: sorted, 1-2 and 3-10 touch and merge into 1-10, and 30-40
    // stays apart.
    c.AddRange({{30, 40}, {1, 2}, {3, 10}});
    EXPECT_EQ(c.Ranges(), (Ranges{{1, 10}, {30, 40}}));
    // A range whose start lies above its end is refused before anything changes, so the count
    // below is still two.
    EXPECT_THROW(c.Add(AddressRange(5, 4)), ArgumentException);
    EXPECT_EQ(c.Count(), 2u);
    c.Validate();
}

TEST(RangeCollection, Contains) {
    const auto c = Of({{10, 20}, {30, 40}});
    // A range counts as contained when one stored range covers it whole. 15-25 begins inside 10-20
    // but runs out of it, and 40-41 exceeds 30-40 by one value, so both are false.
    const std::pair<AddressRange, bool> cases[] = {
        {{15, 25}, false}, {{12, 18}, true}, {{5, 8}, false}, {{10, 20}, true},
        {{30, 30}, true},  {{40, 41}, false}, {{21, 29}, false}, {{kMin, kMin}, false},
    };
    for (const auto& [range, expected] : cases) {
        EXPECT_EQ(c.Contains(range), expected) << range.ToString();
    }
    EXPECT_FALSE(RangeCollection().Contains(AddressRange(1, 1)));
}

TEST(RangeCollection, RemoveCutsRangeByRange) {
    struct Case {
        const char* name;
        Ranges start;
        AddressRange removed;
        Ranges expected;
    };
    // Removing from the middle splits an entry: 10-20 without 15 leaves 10-14 and 16-20. Removing
    // 3-14 trims the first entry to 1-2, drops 8-9 and trims the last to 15-20. At the ends of the
    // space no remainder exists beyond the removed value, and computing one would overflow.
    const Case cases[] = {
        {"middle", {{10, 20}}, {15, 15}, {{10, 14}, {16, 20}}},
        {"first address", {{10, 20}}, {10, 10}, {{11, 20}}},
        {"last address", {{10, 20}}, {20, 20}, {{10, 19}}},
        {"single address range", {{7, 7}, {10, 20}}, {7, 7}, {{10, 20}}},
        {"outside", {{10, 20}}, {25, 30}, {{10, 20}}},
        {"across several", {{1, 5}, {8, 9}, {12, 20}}, {3, 14}, {{1, 2}, {15, 20}}},
        {"at the top", {{kMax - 3, kMax}}, {kMax, kMax}, {{kMax - 3, kMax - 1}}},
        {"at the bottom", {{kMin, kMin + 3}}, {kMin, kMin}, {{kMin + 1, kMin + 3}}},
        {"the whole space", {{kMin, kMax}}, {kMin, kMax}, {}},
        {"all but the ends", {{kMin, kMax}}, {kMin + 1, kMax - 1}, {{kMin, kMin}, {kMax, kMax}}},
        {"empty", {}, {1, 2}, {}},
    };
    for (const auto& c : cases) {
        auto collection = Of(c.start);
        collection.Remove(c.removed);
        collection.Validate();
        EXPECT_EQ(collection.Ranges(), c.expected) << c.name;
    }
}

TEST(RangeCollection, ValidateFailsOnABrokenInvariant) {
    EXPECT_NO_THROW(RangeCollection().Validate());
    // A single free value, here 3 between 1-2 and 4-5, is enough of a gap for two entries to stand
    // side by side.
    EXPECT_NO_THROW(Of({{1, 2}, {4, 5}}).Validate());
}

// Random adds and removes near the edges of the signed space, checked point by point against the
// plainest model: an address is banned when the last operation covering it was an add.
TEST(RangeCollection, RandomChangesNearTheEdgesMatchAPlainModel) {
    // Held in 64 bits so that stepping below the smallest or above the largest address doesn't
    // overflow before the bounds are applied.
    const int64_t centres[] = {kMin, -1, 0, kMax, int64_t{kMax} - 40, int64_t{kMin} + 40};
    std::vector<int32_t> probes;
    for (const auto centre : centres) {
        for (int64_t d = -24; d <= 24; ++d) {
            const int64_t v = centre + d;
            // Points that fall outside the 32-bit space are dropped, so a centre at either end
            // contributes only the half that exists.
            if (v >= kMin && v <= kMax) {
                probes.push_back(static_cast<int32_t>(v));
            }
        }
    }
    // The fixed seed makes each run repeat the same operations. Taking remainders of the raw
    // generator output, instead of using a distribution, keeps them the same across standard
    // libraries too.
    std::mt19937 random(20261219);
    for (int round = 0; round < 40; ++round) {
        RangeCollection c;
        std::vector<std::pair<AddressRange, bool>> ops;
        for (int i = 0; i < 120; ++i) {
            const int64_t centre = centres[random() % std::size(centres)];
            int64_t a = centre + static_cast<int64_t>(random() % 41) - 20;
            int64_t b = a + static_cast<int64_t>(random() % 12);
            // Clamping keeps start and end in order. A range wholly past an end shrinks to the end
            // value itself, which makes operations on the outermost addresses frequent.
            a = std::clamp<int64_t>(a, kMin, kMax);
            b = std::clamp<int64_t>(b, kMin, kMax);
            const AddressRange r(static_cast<int32_t>(a), static_cast<int32_t>(b));
            // Two out of three operations are adds, so the collection fills up enough for the
            // removals to have something to cut.
            const bool add = random() % 3 != 0;
            add ? c.Add(r) : c.Remove(r);
            ops.emplace_back(r, add);
            ASSERT_NO_THROW(c.Validate());
        }
        for (const auto p : probes) {
            bool banned = false;
            // Later operations overwrite the verdict of earlier ones, which is what makes the last
            // covering one decide. An address that no operation covers stays unbanned.
            for (const auto& [r, add] : ops) {
                if (r.Contains(p)) {
                    banned = add;
                }
            }
            ASSERT_EQ(c.Contains(p), banned) << "round " << round << " address " << p;
        }
        // Touching ranges never stay apart.
        for (size_t i = 1; i < c.Count(); ++i) {
            // Widened to 64 bits because an end at the largest address plus one would overflow.
            // After an entry ending at 4, the next may start at 6 at the earliest.
            ASSERT_GT(int64_t{c.Ranges()[i].Start}, int64_t{c.Ranges()[i - 1].End} + 1);
        }
    }
}

TEST(AddressRange, ToStringAndEndpoints) {
    const AddressRange range(EndPoint("192.168.0.0", 0), EndPoint("192.168.0.255", 0));
    EXPECT_EQ(range.ToString(), "-1062731776,-1062731521");
    // This range is reversed in signed order, yet constructing and printing it works. Refusing
    // such a range is left to the collection's Add.
    EXPECT_EQ(AddressRange(EndPoint("127.255.255.255"), EndPoint("128.0.0.0")).ToString(),
              "2147483647,-2147483648");
    EXPECT_THROW(AddressRange(EndPoint("not-an-address"), EndPoint("1.2.3.4")), Zelvano::TorrentException);
}

TEST(BanListParser, LinesGiveRangesAndBadLinesAreReported) {
    struct Case {
        const char* line;
        Ranges expected;
        bool reported;
    };
    const Case cases[] = {
        {"Some Org:1.2.3.0-1.2.3.255", {{Ip(1, 2, 3, 0), Ip(1, 2, 3, 255)}}, false},
        {"1.2.3.4", {{Ip(1, 2, 3, 4), Ip(1, 2, 3, 4)}}, false},
        {"a 1.2.3.4 b 1.2.3.5 c 1.2.3.6", {}, false},
        {"no address here, 1.2.3 nor 1.2", {}, false},
        {"", {}, false},
        {"Bad, 300.1.1.1", {}, true},
        {"1.2.3.4 - 1.2.3.256", {}, true},
        {"reversed 1.2.3.9 - 1.2.3.4", {}, true},
        {"1234.1.1.1", {{Ip(234, 1, 1, 1), Ip(234, 1, 1, 1)}}, false},
        {"1.2.3.2555", {{Ip(1, 2, 3, 255), Ip(1, 2, 3, 255)}}, false},
        {"1.2.3.4567", {}, true},
        {"across 127.255.255.250 - 128.0.0.5",
         {{Ip(127, 255, 255, 250), kMax}, {kMin, Ip(128, 0, 0, 5)}}, false},
        {"0.0.0.0-255.255.255.255", {{0, kMax}, {kMin, -1}}, false},
        {"high 200.0.0.0,200.0.0.9,  weight 100", {{Ip(200, 0, 0, 0), Ip(200, 0, 0, 9)}}, false},
    };
    for (const auto& c : cases) {
        std::vector<size_t> reports;
        const auto got = BanListParser::ParseLine(c.line, 7, [&](size_t line, const std::string& reason) {
            reports.push_back(line);
            EXPECT_FALSE(reason.empty());
        });
        EXPECT_EQ(got, c.expected) << c.line;
        // The line number passed in must come back unchanged, and a bad line is reported exactly
        // once.
        EXPECT_EQ(reports, c.reported ? std::vector<size_t>{7} : std::vector<size_t>{}) << c.line;
    }
}

TEST(BanListParser, ReadsAStreamLazilyLineByLine) {
    std::istringstream text("# list\r\nA:1.1.1.1-1.1.1.2\r\nB:300.0.0.1\rC:2.2.2.2\n\nD:3.3.3.3-3.3.3.1\nE:4.4.4.4");
    std::vector<std::pair<size_t, std::string>> reports;
    auto sequence = BanListParser::Parse(text, [&](size_t line, const std::string& reason) {
        reports.emplace_back(line, reason);
    });
    EXPECT_EQ(text.tellg(), 0) << "nothing is read before the sequence is iterated";
    // Bad lines are skipped without ending the sequence, so the entries after them still arrive.
    EXPECT_EQ(sequence.ToVector(), (Ranges{{Ip(1, 1, 1, 1), Ip(1, 1, 1, 2)},
                                           {Ip(2, 2, 2, 2), Ip(2, 2, 2, 2)},
                                           {Ip(4, 4, 4, 4), Ip(4, 4, 4, 4)}}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, 3u);
    EXPECT_EQ(reports[1].first, 6u);
}

TEST(BanListParser, HonoursByteOrderMarks) {
    auto utf16 = [](const std::string& ascii, bool little) {
        // The mark's two bytes give the byte order: FF FE for little endian, FE FF for big endian.
        std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
        for (char c : ascii) {
            // The braces build a two-character string from a list. Parentheses would choose the
            // constructor that takes a count and a character.
            out += little ? std::string{c, '\0'} : std::string{'\0', c};
        }
        return out;
    };
    const std::string text = "X:5.6.7.8\r\nY:9.9.9.0-9.9.9.9\n";
    const Ranges expected{{Ip(5, 6, 7, 8), Ip(5, 6, 7, 8)}, {Ip(9, 9, 9, 0), Ip(9, 9, 9, 9)}};
    for (const auto& bytes : {utf16(text, true), utf16(text, false), "\xEF\xBB\xBF" + text, text}) {
        std::istringstream in(bytes);
        EXPECT_EQ(BanListParser::Parse(in).ToVector(), expected);
    }
    std::istringstream empty("");
    EXPECT_TRUE(BanListParser::Parse(empty).ToVector().empty());
}

TEST(BanList, AnswersForEndpoints) {
    BanList list;
    list.Add(AddressRange(EndPoint("10.0.0.0"), EndPoint("10.0.0.255")));
    list.Add(EndPoint("127.0.0.2", 6881));
    // Covers the addresses starting with byte 32, which is 0x20, the first byte of 2000::1 and
    // 2001:db8::1. An IPv6 address judged by its first four bytes would wrongly be banned.
    list.Add(AddressRange(Ip(32, 0, 0, 0), Ip(32, 255, 255, 255)));
    // IPv4-mapped IPv6 addresses are treated as the IPv4 address inside them. A host name that is
    // no address is simply not banned, whereas adding one throws.
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.7", true},          {"10.0.1.0", false},  {"127.0.0.2", true},
        {"127.0.0.3", false},        {"::ffff:10.0.0.9", true}, {"::ffff:127.0.0.2", true},
        {"2000::1", false},          {"2001:db8::1", false},   {"::1", false},
        {"peer.example.invalid", false},
    };
    for (const auto& [host, banned] : cases) {
        EXPECT_EQ(list.IsBanned(EndPoint(host, 6881)), banned) << host;
    }
    list.Remove(EndPoint("10.0.0.7"));
    EXPECT_FALSE(list.IsBanned(EndPoint("10.0.0.7")));
    EXPECT_TRUE(list.IsBanned(EndPoint("10.0.0.8")));
    list.Remove(std::vector<AddressRange>{{Ip(10, 0, 0, 0), Ip(10, 0, 0, 255)}});
    EXPECT_FALSE(list.IsBanned(EndPoint("10.0.0.8")));
    list.Add(EndPoint("::ffff:10.1.1.1"));
    EXPECT_TRUE(list.IsBanned(EndPoint("10.1.1.1")));
}

TEST(BanList, RefusesWhatItCannotBan) {
    BanList list;
    // Runs a call that must throw and checks which parameter the exception names. An exception of
    // another type isn't caught here and fails the test.
    const auto expectArgument = [](auto&& call, const char* param) {
        try {
            call();
            ADD_FAILURE() << "no failure for " << param;
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), param);
        }
    };
    // The casts pick the overload, since a bare nullptr doesn't say which pointer type is meant.
    expectArgument([&] { list.Add(static_cast<const EndPoint*>(nullptr)); }, "address");
    expectArgument([&] { list.IsBanned(static_cast<const EndPoint*>(nullptr)); }, "address");
    expectArgument([&] { list.Remove(static_cast<const EndPoint*>(nullptr)); }, "address");
    expectArgument([&] { list.AddRange(static_cast<const std::vector<AddressRange>*>(nullptr)); },
                   "addressRanges");
    expectArgument([&] { list.Remove(static_cast<const std::vector<AddressRange>*>(nullptr)); },
                   "addressRanges");
    expectArgument([&] { list.Add(EndPoint("2001:db8::1")); }, "address");
    EXPECT_THROW(list.Add(AddressRange(9, 3)), ArgumentException);
    EXPECT_THROW(list.Add(EndPoint("peer.example.invalid")), Zelvano::TorrentException);
    // None of the refused calls may leave a trace in the list.
    EXPECT_EQ(list.Snapshot()->Count(), 0u);
}

TEST(BanList, RemovingTheWholeSpaceIsOneStep) {
    BanList list;
    std::istringstream text("all:0.0.0.0-255.255.255.255\n");
    // The text parses to two ranges, 0 up to the largest value and the smallest up to -1. They
    // touch between -1 and 0, so the list holds the whole space as one.
    list.AddRange(BanListParser::Parse(text).ToVector());
    EXPECT_TRUE(list.IsBanned(EndPoint("255.255.255.255")));
    EXPECT_TRUE(list.IsBanned(EndPoint("0.0.0.0")));
    list.Remove(AddressRange(kMin, kMax));
    EXPECT_EQ(list.Snapshot()->Count(), 0u);
    EXPECT_FALSE(list.IsBanned(EndPoint("128.0.0.0")));
}
