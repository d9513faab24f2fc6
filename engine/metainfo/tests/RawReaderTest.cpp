#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/RawReader.h"

namespace Zelvano::BEncoding {
namespace {

TEST(RawReader, PeeksOneByteAheadAndKeepsThePositionHonest) {
    std::istringstream stream("abcdef");
    RawReader reader(stream, false);
    EXPECT_FALSE(reader.StrictDecoding());
    EXPECT_TRUE(RawReader(stream).StrictDecoding());
    EXPECT_EQ(reader.PeekByte(), 'a');
    EXPECT_EQ(reader.PeekByte(), 'a');
    EXPECT_EQ(reader.Position(), 0);  // a buffered byte is not yet handed out
    EXPECT_EQ(reader.ReadByte(), 'a');
    EXPECT_EQ(reader.Position(), 1);
    EXPECT_EQ(reader.PeekByte(), 'b');

    // A bulk read hands out the buffered byte first.
    std::vector<uint8_t> buffer(5, 0);
    EXPECT_EQ(reader.Read(buffer, 1, 3), 3u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 'b', 'c', 'd', 0}));
    EXPECT_EQ(reader.Position(), 4);
    EXPECT_THROW(reader.Read(buffer, 3, 3), IndexOutOfRangeException);

    // Seeking relative to the current position accounts for a buffered byte.
    EXPECT_EQ(reader.PeekByte(), 'e');
    EXPECT_EQ(reader.Seek(-2, std::ios_base::cur), 2);
    EXPECT_EQ(reader.ReadByte(), 'c');
    reader.SetPosition(5);
    EXPECT_EQ(reader.ReadByte(), 'f');
    EXPECT_EQ(reader.PeekByte(), -1);
    EXPECT_EQ(reader.ReadByte(), -1);
    EXPECT_EQ(reader.Read(buffer, 0, 2), 0u);

    // The end of input does not break the stream.
    EXPECT_EQ(reader.Position(), 6);
    EXPECT_TRUE(reader.CanSeek());
    EXPECT_EQ(reader.Length(), 6);
    reader.SetPosition(0);
    EXPECT_EQ(reader.ReadByte(), 'a');
    EXPECT_FALSE(reader.CanWrite());
    EXPECT_TRUE(reader.CanRead());
}

}  // namespace
}  // namespace Zelvano::BEncoding
