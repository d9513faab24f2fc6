#pragma once

// The base of every binary message of the engine (peer wire, UDP tracker, DHT) and the big-endian
// read and write helpers they share.
//
// A message writes itself through Encode (buffer, offset), which calls the subclass's EncodeCore and
// checks that exactly ByteLength bytes were written. Decode reads the fields of a received message;
// `length` is what the message may read from `offset` (for peer messages: the frame after its id).
//
// Every helper checks its range: a read or write outside the buffer is IndexOutOfRangeException and
// touches nothing. Read helpers come in two forms: a plain offset, and a pointer to an offset that
// is advanced past the bytes read (`ReadInt(buffer, &offset)`).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client::Messages {

class IMessage {
public:
    virtual ~IMessage() = default;

    // The whole encoded size in bytes (for peer messages: the frame, length prefix included).
    virtual int32_t ByteLength() const = 0;
    // A new array of ByteLength bytes holding the encoding.
    virtual std::vector<uint8_t> Encode() const = 0;
    // Writes the encoding at offset; returns the count written.
    virtual int32_t Encode(std::span<uint8_t> buffer, size_t offset) const = 0;
    virtual void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) = 0;
};

class Message : public IMessage {
public:
    std::vector<uint8_t> Encode() const final;
    // IndexOutOfRangeException, before anything is written, when ByteLength bytes do not fit.
    int32_t Encode(std::span<uint8_t> buffer, size_t offset) const final;

    // Reads. Offsets may be of any integer type; a negative one is out of range.
    template <std::integral Offset>
    static uint8_t ReadByte(std::span<const uint8_t> buffer, Offset offset) {
        return ReadByteAt(buffer, Checked(offset));
    }
    static uint8_t ReadByte(std::span<const uint8_t> buffer, size_t* offset);

    template <std::integral Offset>
    static std::vector<uint8_t> ReadBytes(std::span<const uint8_t> buffer, Offset offset, size_t count) {
        return ReadBytesAt(buffer, Checked(offset), count);
    }
    static std::vector<uint8_t> ReadBytes(std::span<const uint8_t> buffer, size_t* offset, size_t count);

    template <std::integral Offset>
    static int16_t ReadShort(std::span<const uint8_t> buffer, Offset offset) {
        return ReadShortAt(buffer, Checked(offset));
    }
    static int16_t ReadShort(std::span<const uint8_t> buffer, size_t* offset);

    template <std::integral Offset>
    static int32_t ReadInt(std::span<const uint8_t> buffer, Offset offset) {
        return ReadIntAt(buffer, Checked(offset));
    }
    static int32_t ReadInt(std::span<const uint8_t> buffer, size_t* offset);

    template <std::integral Offset>
    static int64_t ReadLong(std::span<const uint8_t> buffer, Offset offset) {
        return ReadLongAt(buffer, Checked(offset));
    }
    static int64_t ReadLong(std::span<const uint8_t> buffer, size_t* offset);

    // count bytes as UTF-8 text; invalid sequences become U+FFFD.
    template <std::integral Offset>
    static std::string ReadString(std::span<const uint8_t> buffer, Offset offset, size_t count) {
        return ReadStringAt(buffer, Checked(offset), count);
    }
    static std::string ReadString(std::span<const uint8_t> buffer, size_t* offset, size_t count);

    // Writes; each returns the count written.
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, uint8_t value);
    static int32_t Write(std::span<uint8_t> dest, size_t destOffset, std::span<const uint8_t> src, size_t srcOffset,
                         size_t count);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, int16_t value);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, uint16_t value);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, int32_t value);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, uint32_t value);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, int64_t value);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, uint64_t value);
    static int32_t Write(std::span<uint8_t> buffer, size_t offset, std::span<const uint8_t> bytes);
    // One byte per UTF-16 unit of the text: its low 8 bits (ASCII text is copied as it is). Returns
    // the number of units.
    static int32_t WriteAscii(std::span<uint8_t> buffer, size_t offset, std::string_view text);

protected:
    // Writes the whole encoding at offset (which has room for ByteLength bytes) and returns the
    // count written.
    virtual int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const = 0;

    // The count when it equals ByteLength, else MessageException "Message encoded incorrectly.
    // Incorrect number of bytes written".
    int32_t CheckWritten(int32_t written) const;

private:
    template <std::integral Offset>
    static size_t Checked(Offset offset) {
        if constexpr (std::is_signed_v<Offset>) {
            if (offset < 0) {
                throw IndexOutOfRangeException();
            }
        }
        return static_cast<size_t>(offset);
    }

    static uint8_t ReadByteAt(std::span<const uint8_t> buffer, size_t offset);
    static std::vector<uint8_t> ReadBytesAt(std::span<const uint8_t> buffer, size_t offset, size_t count);
    static int16_t ReadShortAt(std::span<const uint8_t> buffer, size_t offset);
    static int32_t ReadIntAt(std::span<const uint8_t> buffer, size_t offset);
    static int64_t ReadLongAt(std::span<const uint8_t> buffer, size_t offset);
    static std::string ReadStringAt(std::span<const uint8_t> buffer, size_t offset, size_t count);
};

}  // namespace Zelvano::Client::Messages
