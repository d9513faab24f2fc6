/*
 * Checks a set of small helpers: comparing byte ranges, converting byte order, testing encryption
 * flags, repairing names, shuffling, swapping, counting and summing, and a list that also serves
 * as a queue. The tests are independent of one another and mostly compare results with fixed
 * values. The shuffle is random, so it is judged by statistics over many rounds, with limits wide
 * enough that chance does not fail it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/ZelvanoCollection.h"

using namespace Zelvano;
using namespace Zelvano::Common;

TEST(ToolboxTest, ByteMatchWholeArrays) {
    std::vector<uint8_t> empty1, empty2;
    EXPECT_TRUE(Toolbox::ByteMatch(empty1, empty2));
    std::vector<uint8_t> a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, d{1, 2};
    EXPECT_TRUE(Toolbox::ByteMatch(a, b));
    EXPECT_FALSE(Toolbox::ByteMatch(a, c));
    // Arrays of different length never match, even if one begins with the other, and the order of
    // the arguments makes no difference.
    EXPECT_FALSE(Toolbox::ByteMatch(a, d));
    EXPECT_FALSE(Toolbox::ByteMatch(d, a));
}

TEST(ToolboxTest, ByteMatchRanges) {
    std::vector<uint8_t> a{9, 1, 2, 3}, b{1, 2, 3, 7};
    struct Case {
        int offset1, offset2, count;
        bool expected;
    };
    // The count matters before the offsets: offset 4, the end of `a`, is fine with count 0 but not
    // with count 1. A range running past the end gives false and is not shortened to what is
    // there.
    const Case cases[] = {
        {1, 0, 3, true},    // the shared run
        {1, 0, 4, false},   // a holds only 3 bytes from offset 1
        {0, 0, 1, false},   // 9 vs 1
        {4, 4, 0, true},    // nothing to compare
        {9, 9, -1, true},   // below 1: true whatever the offsets
        {4, 0, 1, false},   // offset at the end
        {5, 0, 1, false},   // offset past the end
        {-1, 0, 1, false},  // negative offset
        {3, 2, 1, true},    // 3 vs 3
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Toolbox::ByteMatch(a, c.offset1, b, c.offset2, c.count), c.expected)
            << c.offset1 << " " << c.offset2 << " " << c.count;
    }
}

TEST(ToolboxTest, ByteOrderIsBigEndianOnTheWire) {
    uint32_t host = 0x01020304;
    uint32_t net = Toolbox::HostToNetworkOrder(host);
    // Looking at the bytes in memory makes the check hold on hosts of either byte order, as the
    // most significant one must come first.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&net);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(Toolbox::NetworkToHostOrder(net), host);

    // The round trips show that the two calls undo each other and keep the sign; the byte checks
    // around them pin the order itself.
    EXPECT_EQ(Toolbox::NetworkToHostOrder(Toolbox::HostToNetworkOrder(int16_t{-2})), int16_t{-2});
    EXPECT_EQ(Toolbox::NetworkToHostOrder(Toolbox::HostToNetworkOrder(uint16_t{0xABCD})), uint16_t{0xABCD});
    EXPECT_EQ(Toolbox::NetworkToHostOrder(Toolbox::HostToNetworkOrder(int32_t{-123456})), int32_t{-123456});
    EXPECT_EQ(Toolbox::NetworkToHostOrder(Toolbox::HostToNetworkOrder(int64_t{-5})), int64_t{-5});
    uint64_t big = 0x0102030405060708ULL;
    uint64_t bigNet = Toolbox::HostToNetworkOrder(big);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&bigNet)[0], 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&bigNet)[7], 8);
    int16_t s = Toolbox::HostToNetworkOrder(int16_t{0x0102});
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&s)[0], 1);
}

TEST(ToolboxTest, HasEncryptionNeedsEveryBit) {
    EXPECT_TRUE(Toolbox::HasEncryption(EncryptionTypes::All, EncryptionTypes::RC4Full));
    // None asks for no bit, so it is always satisfied.
    EXPECT_TRUE(Toolbox::HasEncryption(EncryptionTypes::PlainText, EncryptionTypes::None));
    EXPECT_FALSE(Toolbox::HasEncryption(EncryptionTypes::PlainText, EncryptionTypes::RC4Header));
    // Having one of the two wanted bits is not enough.
    EXPECT_FALSE(Toolbox::HasEncryption(EncryptionTypes::RC4Full, EncryptionTypes::RC4Full | EncryptionTypes::RC4Header));
    EXPECT_TRUE(Toolbox::HasEncryption(EncryptionTypes::RC4Full | EncryptionTypes::RC4Header, EncryptionTypes::RC4Header));
}

TEST(ToolboxTest, FixInvalidNames) {
    EXPECT_EQ(Toolbox::FixInvalidFileNameChars("Name...", '_'), "Name");
    EXPECT_EQ(Toolbox::FixInvalidFileNameChars("....", '_'), "");
    EXPECT_EQ(Toolbox::FixInvalidFileNameChars("a/b", '_'), "a_b");
    // Here separators split the text and are rejoined as "\", with empty and ".." components
    // dropped, whereas the file name version above replaces them.
    EXPECT_EQ(Toolbox::FixInvalidPathChars("a//b\\c", '_'), "a\\b\\c");
    EXPECT_EQ(Toolbox::FixInvalidPathChars("/x/../y", '_'), "x\\y");
}

TEST(ToolboxTest, RandomizeKeepsTheElementsAndMixesThem) {
    std::vector<int> sorted{0, 1, 2, 3, 4, 5, 6, 7};
    std::map<std::vector<int>, int> seen;
    // Indexed as [position][element], counting how often an element landed in a position.
    std::vector<std::vector<int>> firstAt(8, std::vector<int>(8, 0));
    const int rounds = 4000;
    for (int i = 0; i < rounds; ++i) {
        std::vector<int> list = sorted;
        Toolbox::Randomize(list);
        std::vector<int> check = list;
        std::sort(check.begin(), check.end());
        // Sorting the shuffled list must restore the original, so nothing is lost or doubled.
        ASSERT_EQ(check, sorted);
        ++seen[list];
        for (size_t pos = 0; pos < list.size(); ++pos) {
            ++firstAt[pos][static_cast<size_t>(list[pos])];
        }
    }
    // With even mixing, 4000 draws from 40320 orders give about 3800 different ones, well above
    // the limit.
    EXPECT_GT(seen.size(), 3000u);  // 40320 orders; repeats are rare
    // Each element lands in each position about rounds/8 = 500 times.
    for (const auto& row : firstAt) {
        // The standard deviation is about 21, the root of 4000 * 1/8 * 7/8, so the limits lie some
        // seven deviations from 500.
        for (int n : row) {
            EXPECT_GT(n, 350);
            EXPECT_LT(n, 650);
        }
    }
    std::vector<int> empty;
    Toolbox::Randomize(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(ToolboxTest, SwitchCountAccumulate) {
    std::vector<std::string> list{"a", "b", "c"};
    Toolbox::Switch(list, 0, 2);
    EXPECT_EQ(list, (std::vector<std::string>{"c", "b", "a"}));
    // Index 3 is one past the last of three elements.
    EXPECT_THROW(Toolbox::Switch(list, 0, 3), std::out_of_range);

    std::vector<int> numbers{1, 2, 3, 4, 5};
    EXPECT_EQ(Toolbox::Count(numbers, [](int n) { return n % 2 == 1; }), 3);
    // The sum is 15 * 10^9, too large for 32 bits, so the total has to take the int64_t type of
    // the function's result and not the int of the elements.
    EXPECT_EQ(Toolbox::Accumulate(numbers, [](int n) { return int64_t{n} * 1'000'000'000; }), 15'000'000'000);
}

TEST(ToolboxTest, CollectionCloneAndDequeue) {
    ZelvanoCollection<int> queue{1, 2, 3};
    ZelvanoCollection<int> copy = queue.Clone();
    EXPECT_EQ(queue.Dequeue(), 1);
    EXPECT_EQ(queue.Dequeue(), 2);
    EXPECT_EQ(queue.Count(), 1);
    // The clone has its own storage and keeps its three elements after two were taken from the
    // original.
    EXPECT_EQ(copy.Count(), 3);
    // From {3} the steps give {3, 4}, then {0, 3, 4}, then {0, 4} once 3 is removed, and {4} after
    // RemoveAt(0). Remove() takes a value and reports whether it was found; RemoveAt() takes an
    // index.
    queue.Add(4);
    queue.Insert(0, 0);
    EXPECT_EQ(queue[0], 0);
    EXPECT_TRUE(queue.Remove(3));
    EXPECT_FALSE(queue.Remove(3));
    queue.RemoveAt(0);
    EXPECT_EQ(queue.Dequeue(), 4);
    // The queue is empty now, so taking or removing an element throws, and so does inserting at
    // index 1, which lies past the end.
    EXPECT_THROW(queue.Dequeue(), std::out_of_range);
    EXPECT_THROW(queue.RemoveAt(0), std::out_of_range);
    EXPECT_THROW(queue.Insert(1, 9), std::out_of_range);
}
