#pragma once

// A small EBML writer for tests, fuzz seeds and benchmarks: builds elements byte by byte, so that a
// test states exactly which bytes the reader meets.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace MatroskaReader::Testing {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        Append(out, p);
    }
    return out;
}

// The ID's bytes as written (marker bits kept).
inline Bytes EncodeId(std::uint32_t id) {
    Bytes out;
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        std::uint8_t b = static_cast<std::uint8_t>(id >> shift);
        if (b != 0 || started || shift == 0) {
            out.push_back(b);
            started = true;
        }
    }
    return out;
}

// A variable-size integer of the given length (0: the shortest that is not all ones).
inline Bytes EncodeSize(std::uint64_t value, int length = 0) {
    if (length == 0) {
        length = 1;
        while (length < 8 && value >= (std::uint64_t{1} << (7 * length)) - 1) {
            ++length;
        }
    }
    Bytes out(static_cast<std::size_t>(length));
    for (int i = length - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    out[0] |= static_cast<std::uint8_t>(0x80 >> (length - 1));
    return out;
}

// The all-ones size of the given length: unknown size.
inline Bytes UnknownSize(int length = 8) {
    Bytes out(static_cast<std::size_t>(length), 0xFF);
    out[0] = static_cast<std::uint8_t>(0xFF >> (length - 1));
    return out;
}

inline Bytes Element(std::uint32_t id, const Bytes& data) {
    return Cat({EncodeId(id), EncodeSize(data.size()), data});
}

inline Bytes Master(std::uint32_t id, std::initializer_list<Bytes> children) { return Element(id, Cat(children)); }

inline Bytes UInt(std::uint32_t id, std::uint64_t value, int bytes = 0) {
    if (bytes == 0) {
        bytes = 1;
        while (bytes < 8 && (value >> (8 * bytes)) != 0) {
            ++bytes;
        }
    }
    Bytes data(static_cast<std::size_t>(bytes));
    for (int i = bytes - 1; i >= 0; --i) {
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    return Element(id, data);
}

inline Bytes Str(std::uint32_t id, const std::string& text) { return Element(id, Bytes(text.begin(), text.end())); }

inline Bytes Float64(std::uint32_t id, double value) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    return UInt(id, bits, 8);
}

// An EBML header with the DocType and read version given.
inline Bytes EbmlHeader(const std::string& docType = "matroska", std::uint64_t readVersion = 2) {
    return Master(0x1A45DFA3, {UInt(0x4286, 1), UInt(0x42F7, 1), UInt(0x42F2, 4), UInt(0x42F3, 8),
                               Str(0x4282, docType), UInt(0x4287, 4), UInt(0x4285, readVersion)});
}

// A SimpleBlock of the track with timecode, flags and the given payload (lace header included).
inline Bytes SimpleBlock(std::uint64_t track, std::int16_t timecode, std::uint8_t flags, const Bytes& payload) {
    Bytes data = EncodeSize(track);
    data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(timecode) >> 8));
    data.push_back(static_cast<std::uint8_t>(timecode));
    data.push_back(flags);
    Append(data, payload);
    return Element(0xA3, data);
}

}  // namespace MatroskaReader::Testing
