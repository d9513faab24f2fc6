#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/Message.h"
#include "engine/peer/messages/MessageException.h"

using Zelvano::IndexOutOfRangeException;
using Zelvano::Client::MessageException;
using Zelvano::Client::Messages::Message;

namespace {

// A message whose encoder writes `written` bytes of a `length`-byte message.
class Lying : public Message {
public:
    Lying(int32_t length, int32_t written) : length_(length), written_(written) {}
    int32_t ByteLength() const override { return length_; }
    void Decode(std::span<const uint8_t>, size_t, size_t) override {}

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override {
        for (int32_t i = 0; i < written_; ++i) {
            buffer[offset + static_cast<size_t>(i)] = 0xAB;
        }
        return written_;
    }

private:
    int32_t length_;
    int32_t written_;
};

}  // namespace

TEST(MessageHelpers, ReadsBigEndianAtAPlainOffset) {
    const std::vector<uint8_t> b = {0xFF, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(Message::ReadByte(b, 1), 0x80);
    EXPECT_EQ(Message::ReadShort(b, 0), static_cast<int16_t>(0xFF80));
    EXPECT_EQ(Message::ReadInt(b, 2), 0x01020304);
    EXPECT_EQ(Message::ReadInt(b, 0), static_cast<int32_t>(0xFF800102u));
    EXPECT_EQ(Message::ReadLong(b, 2), 0x0102030405060708LL);
    EXPECT_EQ(Message::ReadBytes(b, 8, 2), (std::vector<uint8_t>{0x07, 0x08}));
}

TEST(MessageHelpers, AdvancingReadsMoveTheOffsetPastWhatTheyRead) {
    const std::vector<uint8_t> b = {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 9};
    size_t at = 0;
    EXPECT_EQ(Message::ReadByte(b, &at), 1);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(Message::ReadShort(b, &at), 2);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(Message::ReadInt(b, &at), 3);
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(Message::ReadString(b, &at, 2), "hi");
    EXPECT_EQ(at, 9u);
    EXPECT_EQ(Message::ReadLong(b, &at), 9);
    EXPECT_EQ(at, 17u);
    // A failing read leaves the offset where it was.
    EXPECT_THROW(Message::ReadInt(b, &at), IndexOutOfRangeException);
    EXPECT_EQ(at, 17u);
}

TEST(MessageHelpers, ReadsOutsideTheBufferFail) {
    const std::vector<uint8_t> b(4);
    EXPECT_THROW(Message::ReadByte(b, 4), IndexOutOfRangeException);
    EXPECT_THROW(Message::ReadShort(b, 3), IndexOutOfRangeException);
    EXPECT_THROW(Message::ReadInt(b, 1), IndexOutOfRangeException);
    EXPECT_THROW(Message::ReadLong(b, 0), IndexOutOfRangeException);
    EXPECT_THROW(Message::ReadBytes(b, 2, 3), IndexOutOfRangeException);
    EXPECT_THROW(Message::ReadString(b, SIZE_MAX, 2), IndexOutOfRangeException);
    EXPECT_THROW(Message::ReadByte(b, -1), IndexOutOfRangeException);
}

TEST(MessageHelpers, ReadStringReplacesInvalidUtf8) {
    const std::vector<uint8_t> b = {'a', 0xFF, 'b'};
    EXPECT_EQ(Message::ReadString(b, 0, 3), "a\xEF\xBF\xBD" "b");
}

TEST(MessageHelpers, WritesBigEndianAndReturnsTheCount) {
    std::vector<uint8_t> b(8);
    EXPECT_EQ(Message::Write(b, 0, static_cast<uint8_t>(0x7F)), 1);
    EXPECT_EQ(Message::Write(b, 1, static_cast<int16_t>(-2)), 2);
    EXPECT_EQ(Message::Write(b, 3, static_cast<uint16_t>(0x1AE1)), 2);
    EXPECT_EQ(b, (std::vector<uint8_t>{0x7F, 0xFF, 0xFE, 0x1A, 0xE1, 0, 0, 0}));

    EXPECT_EQ(Message::Write(b, 0, int32_t{16393}), 4);
    EXPECT_EQ(Message::Write(b, 4, uint32_t{0xDEADBEEF}), 4);
    EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0x00, 0x40, 0x09, 0xDE, 0xAD, 0xBE, 0xEF}));

    EXPECT_EQ(Message::Write(b, 0, int64_t{-1}), 8);
    EXPECT_EQ(b, std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(Message::Write(b, 0, uint64_t{0x0102030405060708ULL}), 8);
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    const std::vector<uint8_t> src = {9, 8, 7};
    EXPECT_EQ(Message::Write(b, 5, src), 3);
    EXPECT_EQ(Message::Write(b, 0, src, 1, 2), 2);
    EXPECT_EQ(b, (std::vector<uint8_t>{8, 7, 3, 4, 5, 9, 8, 7}));
}

TEST(MessageHelpers, WritesOutsideTheBufferFailAndTouchNothing) {
    std::vector<uint8_t> b(4, 0x11);
    EXPECT_THROW(Message::Write(b, 4, static_cast<uint8_t>(1)), IndexOutOfRangeException);
    EXPECT_THROW(Message::Write(b, 1, int32_t{1}), IndexOutOfRangeException);
    EXPECT_THROW(Message::Write(b, 0, int64_t{1}), IndexOutOfRangeException);
    const std::vector<uint8_t> src = {1, 2, 3};
    EXPECT_THROW(Message::Write(b, 2, src), IndexOutOfRangeException);
    EXPECT_THROW(Message::Write(b, 0, src, 2, 2), IndexOutOfRangeException);  // past the source
    EXPECT_THROW(Message::WriteAscii(b, 1, "abcd"), IndexOutOfRangeException);
    EXPECT_EQ(b, std::vector<uint8_t>(4, 0x11));
}

TEST(MessageHelpers, WriteAsciiWritesTheLowByteOfEachUtf16Unit) {
    std::vector<uint8_t> b(8);
    EXPECT_EQ(Message::WriteAscii(b, 0, "Vaz"), 3);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 3), (std::vector<uint8_t>{'V', 'a', 'z'}));
    // U+00E9 is one unit (0xE9); U+0142 is one unit (0x42); U+1F600 is two (0xD83D 0xDE00).
    std::vector<uint8_t> c(8);
    EXPECT_EQ(Message::WriteAscii(c, 0, "\xC3\xA9\xC5\x82\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 4), (std::vector<uint8_t>{0xE9, 0x42, 0x3D, 0x00}));
}

TEST(MessageHelpers, EncodeChecksTheWrittenCount) {
    EXPECT_EQ(Lying(3, 3).Encode(), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB}));
    try {
        Lying(3, 2).Encode();
        FAIL();
    } catch (const MessageException& e) {
        EXPECT_STREQ(e.what(), "Message encoded incorrectly. Incorrect number of bytes written");
    }
    // A buffer without room for the whole message is refused before anything is written.
    std::vector<uint8_t> small(4, 0);
    EXPECT_THROW(Lying(3, 3).Encode(small, 2), IndexOutOfRangeException);
    EXPECT_EQ(small, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(Lying(3, 3).Encode(small, 1), 3);
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 0xAB, 0xAB, 0xAB}));
}
