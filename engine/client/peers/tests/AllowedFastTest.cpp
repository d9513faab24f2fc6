/*
 * Checks AllowedFastAlgorithm::Calculate against fixed lists and against its own results for
 * altered inputs. The overload with a count is asked for that many piece indexes; the one without
 * is expected to give ten when the torrent has enough pieces. A shared address and info hash serve
 * as the baseline for the comparisons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/client/peers/AllowedFastAlgorithm.h"
#include "engine/metainfo/Exceptions.h"

using Zelvano::InfoHash;
using Zelvano::Client::AllowedFastAlgorithm;

namespace {

InfoHash Hash(uint8_t fill) {
    InfoHash::Bytes bytes;
    bytes.fill(fill);
    return InfoHash(bytes);
}

const std::vector<uint8_t> kAddress = {80, 4, 4, 200};

}  // namespace

TEST(AllowedFast, MatchesThePublishedExample) {
    // The fast extension's example: 80.4.4.200, an info hash of twenty 0xAA bytes, 1313 pieces.
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 7, 1313),
              (std::vector<int32_t>{1059, 431, 808, 1217, 287, 376, 1188}));
    // The list for 9 starts with the list for 7: a larger count extends the sequence without
    // reordering it.
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 9, 1313),
              (std::vector<int32_t>{1059, 431, 808, 1217, 287, 376, 1188, 353, 508}));
    const auto ten = AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 1313);
    // ASSERT ends the test on a short list, since begin() + 9 below could run past its end.
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(std::vector<int32_t>(ten.begin(), ten.begin() + 9),
              (std::vector<int32_t>{1059, 431, 808, 1217, 287, 376, 1188, 353, 508}));
    EXPECT_EQ(std::set<int32_t>(ten.begin(), ten.end()).size(), 10u);
}

// Three pieces cannot fill the default ten, so the result must stop at three distinct indexes;
// sorting takes their order out of the check. Zero pieces or a count of zero gives an empty list,
// not an exception.
TEST(AllowedFast, SmallTorrentsGetEachPieceOnce) {
    auto three = AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 3);
    std::sort(three.begin(), three.end());
    EXPECT_EQ(three, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 1), (std::vector<int32_t>{0}));
    EXPECT_TRUE(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 0).empty());
    EXPECT_TRUE(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 0, 1313).empty());
}

TEST(AllowedFast, OnlyTheFirstThreeAddressBytesCount) {
    const auto expected = AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 1313);
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(std::vector<uint8_t>{80, 4, 4, 1}, Hash(0xAA), 1313), expected);
    EXPECT_NE(AllowedFastAlgorithm::Calculate(std::vector<uint8_t>{80, 4, 5, 200}, Hash(0xAA), 1313), expected);
    EXPECT_NE(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAB), 1313), expected);
    // The same inputs, the same list.
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 1313), expected);
}

TEST(AllowedFast, IPv6Addresses) {
    const auto expected = AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), 1313);
    // ::ffff:80.4.4.200 is the IPv4 peer.
    const std::vector<uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 80, 4, 4, 200};
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(mapped, Hash(0xAA), 1313), expected);
    // Another IPv6 address uses its first four bytes.
    const std::vector<uint8_t> v6 = {80, 4, 4, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The fourth byte is 9 here, not 200, and the list still matches because only the first three
    // count.
    EXPECT_EQ(AllowedFastAlgorithm::Calculate(v6, Hash(0xAA), 1313), expected);
    // Three bytes are too few for either address form, and a negative count has its own exception
    // type.
    EXPECT_THROW(AllowedFastAlgorithm::Calculate(std::vector<uint8_t>{1, 2, 3}, Hash(0xAA), 10),
                 Zelvano::ArgumentException);
    EXPECT_THROW(AllowedFastAlgorithm::Calculate(kAddress, Hash(0xAA), -1, 10), Zelvano::ArgumentOutOfRangeException);
}
