/*
 * Turns message fields into big-endian bytes and back, and holds each encoding to its announced
 * size. The public Encode calls measure with ByteLength, check the room, let the subclass's
 * EncodeCore write, then compare its count with the measure. The multi-byte integer helpers go
 * through ReadBigEndian and WriteBigEndian, so byte order is handled in one place. The pointer
 * forms of the readers call the matching At form and move the offset last. A caller strings fields
 * together by adding each returned count to its position.
 */
#include "engine/peer/messages/Message.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/metainfo/Utf8.h"
#include "engine/peer/messages/MessageException.h"

namespace Zelvano::Client::Messages {

namespace {

// The test subtracts instead of adding offset and count, because that sum could wrap around
// size_t. The offset test must come first, so that size - offset cannot go below zero. With size
// 10 and offset 8, a count of 2 passes and 3 throws; offset 10 with count 0 is allowed.
void CheckRange(size_t size, size_t offset, size_t count) {
    if (offset > size || count > size - offset) {
        throw IndexOutOfRangeException();
    }
}

size_t* CheckPointer(size_t* offset) {
    if (offset == nullptr) {
        throw ArgumentNullException("offset");
    }
    return offset;
}

template <typename T>
std::make_unsigned_t<T> Swap(std::make_unsigned_t<T> value) noexcept {
    if constexpr (sizeof(T) == 2) {
        return __builtin_bswap16(value);
    } else if constexpr (sizeof(T) == 4) {
        return __builtin_bswap32(value);
    } else {
        return __builtin_bswap64(value);
    }
}

template <typename T>
T ReadBigEndian(std::span<const uint8_t> buffer, size_t offset) {
    CheckRange(buffer.size(), offset, sizeof(T));
    std::make_unsigned_t<T> bits;
    // memcpy, because the offset may fall on any address and a cast pointer would need alignment.
    // On a little-endian machine the bytes 00 00 01 02 load as 0x02010000, and the swap makes them
    // 0x00000102, which is 258.
    std::memcpy(&bits, buffer.data() + offset, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) {
        bits = Swap<T>(bits);
    }
    return static_cast<T>(bits);
}

template <typename T>
int32_t WriteBigEndian(std::span<uint8_t> buffer, size_t offset, T value) {
    CheckRange(buffer.size(), offset, sizeof(T));
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    if constexpr (std::endian::native == std::endian::little) {
        bits = Swap<T>(bits);
    }
    std::memcpy(buffer.data() + offset, &bits, sizeof bits);
    return static_cast<int32_t>(sizeof(T));
}

}  // namespace

std::vector<uint8_t> Message::Encode() const {
    const int32_t length = ByteLength();
    // Tested before the cast below: a negative length would become a huge size_t and ask for that
    // much memory.
    if (length < 0) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    Encode(buffer, 0);
    return buffer;
}

int32_t Message::Encode(std::span<uint8_t> buffer, size_t offset) const {
    const int32_t length = ByteLength();
    if (length < 0) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    CheckRange(buffer.size(), offset, static_cast<size_t>(length));
    // ByteLength and EncodeCore must agree, so a field added to one has to be added to the other.
    // A mismatch throws only after the bytes are already in the buffer.
    return CheckWritten(EncodeCore(buffer, offset));
}

int32_t Message::CheckWritten(int32_t written) const {
    if (written != ByteLength()) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    return written;
}

uint8_t Message::ReadByteAt(std::span<const uint8_t> buffer, size_t offset) {
    CheckRange(buffer.size(), offset, 1);
    return buffer[offset];
}

uint8_t Message::ReadByte(std::span<const uint8_t> buffer, size_t* offset) {
    // The null test runs before the dereference, and the offset moves only after the read
    // succeeded, so a failed read leaves the caller's offset where it was. The other pointer
    // readers follow the same order.
    uint8_t value = ReadByteAt(buffer, *CheckPointer(offset));
    *offset += 1;
    return value;
}

std::vector<uint8_t> Message::ReadBytesAt(std::span<const uint8_t> buffer, size_t offset, size_t count) {
    CheckRange(buffer.size(), offset, count);
    return {buffer.begin() + static_cast<std::ptrdiff_t>(offset),
            buffer.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

std::vector<uint8_t> Message::ReadBytes(std::span<const uint8_t> buffer, size_t* offset, size_t count) {
    auto value = ReadBytesAt(buffer, *CheckPointer(offset), count);
    *offset += count;
    return value;
}

int16_t Message::ReadShortAt(std::span<const uint8_t> buffer, size_t offset) {
    return ReadBigEndian<int16_t>(buffer, offset);
}

int16_t Message::ReadShort(std::span<const uint8_t> buffer, size_t* offset) {
    int16_t value = ReadShortAt(buffer, *CheckPointer(offset));
    *offset += 2;
    return value;
}

int32_t Message::ReadIntAt(std::span<const uint8_t> buffer, size_t offset) {
    return ReadBigEndian<int32_t>(buffer, offset);
}

int32_t Message::ReadInt(std::span<const uint8_t> buffer, size_t* offset) {
    int32_t value = ReadIntAt(buffer, *CheckPointer(offset));
    *offset += 4;
    return value;
}

int64_t Message::ReadLongAt(std::span<const uint8_t> buffer, size_t offset) {
    return ReadBigEndian<int64_t>(buffer, offset);
}

int64_t Message::ReadLong(std::span<const uint8_t> buffer, size_t* offset) {
    int64_t value = ReadLongAt(buffer, *CheckPointer(offset));
    *offset += 8;
    return value;
}

// count is in bytes, not characters. The returned text can be longer than count, since a
// replacement character takes three bytes in UTF-8.
std::string Message::ReadStringAt(std::span<const uint8_t> buffer, size_t offset, size_t count) {
    CheckRange(buffer.size(), offset, count);
    return Utf8::Sanitize(buffer.subspan(offset, count));
}

std::string Message::ReadString(std::span<const uint8_t> buffer, size_t* offset, size_t count) {
    auto value = ReadStringAt(buffer, *CheckPointer(offset), count);
    *offset += count;
    return value;
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, uint8_t value) {
    CheckRange(buffer.size(), offset, 1);
    buffer[offset] = value;
    return 1;
}

int32_t Message::Write(std::span<uint8_t> dest, size_t destOffset, std::span<const uint8_t> src, size_t srcOffset,
                       size_t count) {
    CheckRange(src.size(), srcOffset, count);
    CheckRange(dest.size(), destOffset, count);
    // memmove lets source and destination overlap. The zero test keeps the data pointers of empty
    // spans, which may be null, away from it.
    if (count != 0) {
        std::memmove(dest.data() + destOffset, src.data() + srcOffset, count);
    }
    return static_cast<int32_t>(count);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, int16_t value) {
    return WriteBigEndian(buffer, offset, value);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, uint16_t value) {
    return WriteBigEndian(buffer, offset, value);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, int32_t value) {
    return WriteBigEndian(buffer, offset, value);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, uint32_t value) {
    return WriteBigEndian(buffer, offset, value);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, int64_t value) {
    return WriteBigEndian(buffer, offset, value);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, uint64_t value) {
    return WriteBigEndian(buffer, offset, value);
}

int32_t Message::Write(std::span<uint8_t> buffer, size_t offset, std::span<const uint8_t> bytes) {
    return Write(buffer, offset, bytes, 0, bytes.size());
}

// The number of bytes written can differ from text.size(), so a size worked out beforehand has to
// count units. U+00E9 is two bytes in UTF-8 but is written as the single byte E9.
int32_t Message::WriteAscii(std::span<uint8_t> buffer, size_t offset, std::string_view text) {
    // The fast path: plain ASCII is one unit per byte.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return Write(buffer, offset, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    std::vector<uint8_t> units;
    for (char32_t cp : Utf8::Decode(text)) {
        // Code points above 0xFFFF take two units. For U+1F600 the remainder is 0xF600, the units
        // are 0xD83D and 0xDE00, and the bytes written are 3D and 00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            units.push_back(static_cast<uint8_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint8_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint8_t>(cp));
        }
    }
    return Write(buffer, offset, units);
}

}  // namespace Zelvano::Client::Messages
