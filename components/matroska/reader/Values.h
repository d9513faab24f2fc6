#pragma once

// Value holders of EBML element data, and the readers of binary and string data.
//
// Each holder keeps a Value and a Present flag (the value came from the file, or is an explicit
// default). Read (element) reads the element's data from the reader's current position, which is the
// element's DataPosition. A read that fails leaves both Value and Present as they were, so a field
// whose element cannot be read keeps its default.
//
// What hostile data cannot do: every reader first checks the element's size against what is left of
// its parent and of the stream, and binary values and strings against MaxValueSize, before anything
// is allocated or read (E_FAIL otherwise).

#include <cstdint>
#include <string>

#include "components/matroska/reader/Common.h"

namespace MatroskaReader {

class CElement;
class CStreamReader;

template <typename T, typename Derived>
class CSimpleVar {
public:
    CSimpleVar() = default;
    // An explicit default: present.
    explicit CSimpleVar(T value) : Value(value), Present(true) {}
    virtual ~CSimpleVar() = default;
    CSimpleVar(const CSimpleVar&) = default;
    CSimpleVar& operator=(const CSimpleVar&) = default;

    void Set(T value) {
        Value = value;
        Present = true;
    }

    T Value{};
    bool Present = false;
};

class CUInt : public CSimpleVar<std::uint64_t, CUInt> {
public:
    using CSimpleVar::CSimpleVar;
    // 0 to 8 bytes, big-endian.
    virtual HRESULT Read(const CElement& element);
};

class CInt : public CSimpleVar<std::int64_t, CInt> {
public:
    using CSimpleVar::CSimpleVar;
    // 0 to 8 bytes, big-endian two's complement, sign-extended.
    virtual HRESULT Read(const CElement& element);
};

class CFloat : public CSimpleVar<double, CFloat> {
public:
    using CSimpleVar::CSimpleVar;
    // Exactly 4 bytes (single, widened) or 8 bytes (double), big-endian.
    virtual HRESULT Read(const CElement& element);
};

class CByte : public CSimpleVar<std::uint8_t, CByte> {
public:
    using CSimpleVar::CSimpleVar;
    // One byte at the current position, whatever the element's size.
    virtual HRESULT Read(const CElement& element);
    HRESULT Read(CStreamReader& reader);
};

class CShort : public CSimpleVar<std::int16_t, CShort> {
public:
    using CSimpleVar::CSimpleVar;
    // Two bytes big-endian at the current position, whatever the element's size.
    virtual HRESULT Read(const CElement& element);
    HRESULT Read(CStreamReader& reader);
};

class CID : public CSimpleVar<std::uint32_t, CID> {
public:
    using CSimpleVar::CSimpleVar;
    // An EBML element ID of 1 to 4 bytes, marker bits kept; E_FAIL when the first byte is below 0x10.
    virtual HRESULT Read(const CElement& element);
    HRESULT Read(CStreamReader& reader);
};

// An EBML variable-size integer of 1 to 8 bytes, read as a plain number: the unknown-size rule
// belongs to element sizes alone (CElement::ReadHeader), never to lace sizes or track numbers.
class CLength : public CSimpleVar<std::uint64_t, CLength> {
public:
    using CSimpleVar::CSimpleVar;
    virtual HRESULT Read(const CElement& element);
    HRESULT Read(CStreamReader& reader);

    // Whether the last value read had every value bit set (an unknown element size).
    bool AllOnes() const { return allOnes_; }
    // Bytes taken by the last value read.
    int EncodedLength() const { return length_; }
    // The value as the signed EBML integer of lacing (meaningful when Signed is set).
    std::int64_t SignedValue() const { return static_cast<std::int64_t>(Value); }

    bool Signed = false;

private:
    bool allOnes_ = false;
    int length_ = 0;
};

// The signed EBML integer of lacing: the raw value minus half the range of its length.
class CSignedLength : public CLength {
public:
    CSignedLength() { Signed = true; }
};

// The element's whole data. Size 0 empties the array and frees its storage.
HRESULT ReadBinary(ByteArray& array, const CElement& element);
// Each byte becomes the character of the same code (0x80 to 0xFF as U+0080 to U+00FF), zero bytes
// included; the text is kept as UTF-8.
HRESULT ReadASCIIString(std::string& text, const CElement& element);
// UTF-8 text up to the first zero byte; text that is not valid UTF-8 reads as an empty string.
HRESULT ReadUTF8String(std::string& text, const CElement& element);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(const std::uint8_t* data, std::size_t size);

// E_FAIL unless the element's data fits in its parent and in the stream and is at most limit bytes.
HRESULT CheckDataSize(const CElement& element, std::uint64_t limit);

}  // namespace MatroskaReader
