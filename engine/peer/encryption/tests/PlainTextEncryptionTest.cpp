/*
 * Holds the pass-through cipher to the calling rules of a real one: in-place forms change nothing,
 * copying forms move exactly the requested range, and bad ranges throw before a byte is written.
 * The first two tests call it through IEncryption, as code that does not know the concrete cipher
 * would.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/encryption/PlainTextEncryption.h"

using Zelvano::ArgumentOutOfRangeException;
using Zelvano::Client::Encryption::IEncryption;
using Zelvano::Client::Encryption::PlainTextEncryption;

namespace {

std::vector<uint8_t> Sequence(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

}  // namespace

TEST(PlainTextEncryption, InPlaceFormsLeaveTheBytesAsTheyAre) {
    PlainTextEncryption plain;
    IEncryption& encryption = plain;
    auto bytes = Sequence(32, 1);
    const auto original = bytes;
    encryption.Encrypt(bytes);
    encryption.Encrypt(bytes, 4, 20);
    encryption.Decrypt(bytes);
    encryption.Decrypt(bytes, 0, 32);
    EXPECT_EQ(bytes, original);
}

TEST(PlainTextEncryption, CopyingFormsCopyTheRangeUnchanged) {
    PlainTextEncryption plain;
    IEncryption& encryption = plain;
    const auto source = Sequence(10, 100);
    for (bool encrypt : {true, false}) {
        std::vector<uint8_t> dest(12, 0);
        if (encrypt) {
            // Source bytes 2 to 7 hold 102 to 107 and land at 5 to 10; the rest of dest must stay
            // 0.
            encryption.Encrypt(source, 2, dest, 5, 6);
        } else {
            encryption.Decrypt(source, 2, dest, 5, 6);
        }
        EXPECT_EQ(dest, (std::vector<uint8_t>{0, 0, 0, 0, 0, 102, 103, 104, 105, 106, 107, 0}));
    }
    // Overlapping ranges of one array behave as a copy through a temporary.
    auto bytes = Sequence(8, 0);
    // A simple forward copy would reread bytes it had just overwritten and repeat 0, 1 to the end.
    encryption.Encrypt(bytes, 0, bytes, 2, 6);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5}));
    // A count of 0 copies nothing.
    std::vector<uint8_t> untouched(4, 9);
    // Both offsets equal their buffer's size, which is allowed for an empty copy.
    encryption.Decrypt(source, 10, untouched, 4, 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 9));
}

TEST(PlainTextEncryption, CopiesOutsideEitherBufferAreRefusedWithoutWriting) {
    PlainTextEncryption plain;
    const auto source = Sequence(10, 1);
    struct Case {
        int32_t srcOffset;
        int32_t destOffset;
        int32_t count;
    };
    // The source has 10 bytes and dest 8, so 5 + 6 = 11 and 4 + 5 = 9 each run one byte over.
    // Offsets 11 and 9 lie beyond the end and are refused even with a count of 0.
    for (const Case& c : {Case{-1, 0, 1}, Case{0, -1, 1}, Case{0, 0, -1}, Case{5, 0, 6}, Case{0, 4, 5},
                          Case{11, 0, 0}, Case{0, 9, 0}}) {
        std::vector<uint8_t> dest(8, 0xEE);
        EXPECT_THROW(plain.Decrypt(source, c.srcOffset, dest, c.destOffset, c.count),
                     ArgumentOutOfRangeException)
            << c.srcOffset << " " << c.destOffset << " " << c.count;
        EXPECT_THROW(plain.Encrypt(source, c.srcOffset, dest, c.destOffset, c.count),
                     ArgumentOutOfRangeException);
        EXPECT_EQ(dest, std::vector<uint8_t>(8, 0xEE));
    }
}
