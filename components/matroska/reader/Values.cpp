/*
 * Decodes the data of EBML elements into value holders, byte arrays and strings. The number
 * holders with a variable data size and the binary and string readers first pass CheckDataSize,
 * then take bytes from the element's stream reader, which must stand at the start of the data. The
 * byte, short, ID and length holders can also read straight from a stream reader, without an
 * element. Numbers go through ReadBigEndian and are stored with Set only after the whole read
 * succeeded. Reading moves the shared stream position, and a failure does not move it back.
 */
#include "components/matroska/reader/Values.h"

#include <bit>
#include <cstring>
#include <new>

#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/StreamReader.h"

namespace MatroskaReader {

namespace {

// Reads size bytes (at most 8) as a big-endian number.
HRESULT ReadBigEndian(CStreamReader& reader, std::uint64_t size, std::uint64_t* value) {
    // The array is the reason for the 8-byte limit, which is not tested here: each caller must
    // bound size first.
    std::uint8_t bytes[8];
    HRESULT hr = reader.Read(bytes, size);
    if (FAILED(hr)) {
        return hr;
    }
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        // Each byte pushes the earlier ones up by eight bits, so 0x01 0x02 gives 0x0102, or 258,
        // whatever the byte order of the machine.
        v = (v << 8) | bytes[i];
    }
    *value = v;
    return S_OK;
}

void AppendLatin1(std::string& text, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
        } else {
            // Codes from 0x80 to 0xFF need two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9, the top two
            // bits going into the first byte and the low six into the second.
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
}

// The element's data, after the size checks.
HRESULT ReadData(const CElement& element, ByteArray& out, std::uint64_t* got) {
    // The check must come before the resize, because the size comes from the file and would
    // otherwise decide how much memory is requested.
    HRESULT hr = CheckDataSize(element, MaxValueSize);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        out.resize(static_cast<std::size_t>(element.Size.Value));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return element.Reader().Read(out.data(), out.size(), got);
}

}  // namespace

HRESULT CheckDataSize(const CElement& element, std::uint64_t limit) {
    std::uint64_t size = element.Size.Value;
    if (size > limit) {
        return E_FAIL;
    }
    if (element.Parent != nullptr) {
        std::uint64_t parentEnd = element.Parent->End();
        // Comparing with the room left avoids adding two numbers from the file, which could wrap
        // around. The first test keeps the subtraction from going below zero. With a parent ending
        // at 1000 and data at 990, size 10 passes and 11 fails. An element without a parent is
        // held only to the limit and the stream.
        if (element.DataPosition > parentEnd || size > parentEnd - element.DataPosition) {
            return E_FAIL;
        }
    }
    if (!element.Reader().FitsInStream(element.DataPosition + size)) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CUInt::Read(const CElement& element) {
    std::uint64_t size = element.Size.Value;
    if (size > 8 || FAILED(CheckDataSize(element, 8))) {
        return E_FAIL;
    }
    std::uint64_t v = 0;
    HRESULT hr = ReadBigEndian(element.Reader(), size, &v);
    if (FAILED(hr)) {
        return hr;
    }
    Set(v);
    return S_OK;
}

HRESULT CInt::Read(const CElement& element) {
    std::uint64_t size = element.Size.Value;
    if (size > 8 || FAILED(CheckDataSize(element, 8))) {
        return E_FAIL;
    }
    std::uint64_t v = 0;
    HRESULT hr = ReadBigEndian(element.Reader(), size, &v);
    if (FAILED(hr)) {
        return hr;
    }
    std::int64_t s = 0;
    // Shifting the value to the top and back copies its sign bit down: the byte 0xFE is shifted by
    // 56 and comes back as -2. Size 0 is left out because a shift by 64 is undefined.
    if (size > 0) {
        int shift = static_cast<int>(64 - 8 * size);
        s = static_cast<std::int64_t>(v << shift) >> shift;
    }
    Set(s);
    return S_OK;
}

HRESULT CFloat::Read(const CElement& element) {
    std::uint64_t size = element.Size.Value;
    // Unlike the integers, an empty element is refused here, so the field keeps its default.
    if ((size != 4 && size != 8) || FAILED(CheckDataSize(element, 8))) {
        return E_FAIL;
    }
    std::uint64_t v = 0;
    HRESULT hr = ReadBigEndian(element.Reader(), size, &v);
    if (FAILED(hr)) {
        return hr;
    }
    if (size == 4) {
        // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0. The 4-byte form must
        // be narrowed to 32 bits first, to match the size of a float.
        Set(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(v))));
    } else {
        Set(std::bit_cast<double>(v));
    }
    return S_OK;
}

HRESULT CByte::Read(const CElement& element) { return Read(element.Reader()); }

HRESULT CByte::Read(CStreamReader& reader) {
    std::uint8_t b = 0;
    HRESULT hr = reader.Read(&b, 1);
    if (SUCCEEDED(hr)) {
        Set(b);
    }
    return hr;
}

HRESULT CShort::Read(const CElement& element) { return Read(element.Reader()); }

HRESULT CShort::Read(CStreamReader& reader) {
    std::uint64_t v = 0;
    HRESULT hr = ReadBigEndian(reader, 2, &v);
    if (SUCCEEDED(hr)) {
        // Going through the unsigned 16-bit type keeps just the two bytes read, and the signed
        // cast then gives the negative values: 0xFFFE becomes -2.
        Set(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
    }
    return hr;
}

HRESULT CID::Read(const CElement& element) { return Read(element.Reader()); }

HRESULT CID::Read(CStreamReader& reader) {
    std::uint8_t first = 0;
    HRESULT hr = reader.Read(&first, 1);
    if (FAILED(hr)) {
        return hr;
    }
    int more;
    // The position of the highest set bit tells how many bytes follow. 0x1A lies in the last
    // range, so three more bytes are read and 0x1A 0x45 0xDF 0xA3 gives the ID 0x1A45DFA3, marker
    // included.
    if (first >= 0x80) {
        more = 0;
    } else if (first >= 0x40) {
        more = 1;
    } else if (first >= 0x20) {
        more = 2;
    } else if (first >= 0x10) {
        more = 3;
    } else {
        return E_FAIL;
    }
    std::uint64_t rest = 0;
    if (more > 0) {
        hr = ReadBigEndian(reader, static_cast<std::uint64_t>(more), &rest);
        if (FAILED(hr)) {
            return hr;
        }
    }
    Set(static_cast<std::uint32_t>((static_cast<std::uint64_t>(first) << (8 * more)) | rest));
    return S_OK;
}

HRESULT CLength::Read(const CElement& element) { return Read(element.Reader()); }

HRESULT CLength::Read(CStreamReader& reader) {
    std::uint8_t first = 0;
    HRESULT hr = reader.Read(&first, 1);
    if (FAILED(hr)) {
        return hr;
    }
    // A zero byte has no marker bit within the eight lengths supported. Let through, it would
    // count as length 9 and ask ReadBigEndian for its full eight bytes.
    if (first == 0) {
        return E_FAIL;
    }
    // The leading zero bits give the length, and the mask removes them and the marker. For 0x40
    // 0x02 the length is 2, the first byte leaves 0, and the value is 2.
    int length = std::countl_zero(first) + 1;
    std::uint64_t value = first & (0xFFu >> length);
    if (length > 1) {
        std::uint64_t rest = 0;
        hr = ReadBigEndian(reader, static_cast<std::uint64_t>(length - 1), &rest);
        if (FAILED(hr)) {
            return hr;
        }
        value = (value << (8 * (length - 1))) | rest;
    }
    // The largest value for this length, with seven usable bits per byte: 127 for one byte, 16383
    // for two. The comparison must precede the signed adjustment, which changes the value.
    std::uint64_t max = (std::uint64_t{1} << (7 * length)) - 1;
    allOnes_ = value == max;
    length_ = length;
    if (Signed) {
        // The subtraction may wrap, and SignedValue turns the result back into a negative number.
        // In one byte max / 2 is 63, so 0x80 means -63 and 0xBF means 0.
        value -= max / 2;
    }
    Set(value);
    return S_OK;
}

bool IsValidUtf8(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        std::uint32_t min;
        // The lead byte gives the number of continuation bytes and its share of the code point;
        // min is the smallest code point that needs this length. A stray continuation byte matches
        // no branch and is refused.
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        // The sequence takes extra + 1 bytes, so this keeps the loop below from reading past the
        // end: with two bytes left, a three-byte sequence fails.
        if (size - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            std::uint8_t c = data[i + k];
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // The bytes 0xC0 0x80 decode to 0, below the two-byte minimum 0x80, and are refused as
        // overlong.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

HRESULT ReadBinary(ByteArray& array, const CElement& element) {
    if (element.Size.Value == 0) {
        // Swapping with a temporary releases the memory; clear would keep the capacity.
        ByteArray().swap(array);
        return S_OK;
    }
    // Reading into a separate array leaves the caller's data unchanged when the read fails.
    ByteArray data;
    HRESULT hr = ReadData(element, data, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    array.swap(data);
    return S_OK;
}

HRESULT ReadASCIIString(std::string& text, const CElement& element) {
    text.clear();
    ByteArray data;
    std::uint64_t got = 0;
    HRESULT hr = ReadData(element, data, &got);
    try {
        // This runs even after a failed read: the bytes that did arrive are kept as text and the
        // failure is still returned. When the size check refused the element, got is 0 and the
        // text stays empty.
        AppendLatin1(text, data.data(), static_cast<std::size_t>(got));
    } catch (const std::bad_alloc&) {
        text.clear();
        return E_FAIL;
    }
    return hr;
}

HRESULT ReadUTF8String(std::string& text, const CElement& element) {
    text.clear();
    ByteArray data;
    HRESULT hr = ReadData(element, data, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (data.empty()) {
        return S_OK;
    }
    // Only the part before the first zero byte is checked and kept, so malformed bytes behind it
    // do not cost the text.
    const void* zero = std::memchr(data.data(), 0, data.size());
    std::size_t length = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data.data())
                                         : data.size();
    if (!IsValidUtf8(data.data(), length)) {
        return S_OK;
    }
    text.assign(reinterpret_cast<const char*>(data.data()), length);
    return S_OK;
}

}  // namespace MatroskaReader
