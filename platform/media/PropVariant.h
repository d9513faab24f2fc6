/*
 * Pairs a numeric type tag with a variant holding the value. The From functions each pick a tag
 * and the matching C++ type and pass both to the private constructor, so the two agree from the
 * start. Reads look at the stored C++ type alone and do no conversion, while equality looks at
 * both.
 */
#pragma once

// A tagged value: what an attribute, an event or a start position carries. Text is UTF-8.
// Copying a PropVariant copies bytes and text and takes a reference on an interface.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/media/Guid.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

enum VARTYPE : std::uint16_t {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    // A flag, not a type: it is combined with an element type by or, as in 0x1000 | 17 = 0x1011
    // for bytes.
    VT_VECTOR = 0x1000,
};
// A byte array (attributes' blobs).
inline constexpr std::uint16_t VT_BLOB_UI1 = VT_VECTOR | VT_UI1;

class PropVariant {
public:
    PropVariant() = default;
    static PropVariant FromInt32(std::int32_t v) { return PropVariant(VT_I4, v); }
    static PropVariant FromUInt32(std::uint32_t v) { return PropVariant(VT_UI4, v); }
    static PropVariant FromInt64(std::int64_t v) { return PropVariant(VT_I8, v); }
    static PropVariant FromUInt64(std::uint64_t v) { return PropVariant(VT_UI8, v); }
    static PropVariant FromDouble(double v) { return PropVariant(VT_R8, v); }
    static PropVariant FromBool(bool v) { return PropVariant(VT_BOOL, v); }
    static PropVariant FromGuid(const Guid& v) { return PropVariant(VT_CLSID, v); }
    static PropVariant FromString(std::string_view v) { return PropVariant(VT_LPWSTR, std::string(v)); }
    static PropVariant FromBlob(std::span<const std::uint8_t> v) {
        return PropVariant(VT_BLOB_UI1, std::vector<std::uint8_t>(v.begin(), v.end()));
    }
    // A null pointer still gives VT_UNKNOWN, so IsEmpty() is false although Unknown() returns
    // null.
    static PropVariant FromUnknown(IUnknown* v) { return PropVariant(VT_UNKNOWN, Ref<IUnknown>(v)); }

    std::uint16_t vt() const noexcept { return vt_; }
    bool IsEmpty() const noexcept { return vt_ == VT_EMPTY; }

    // Typed reads; each requires vt() to be the matching type (else the value-initialised T).
    std::int32_t Int32() const noexcept { return Value<std::int32_t>(); }
    std::uint32_t UInt32() const noexcept { return Value<std::uint32_t>(); }
    std::int64_t Int64() const noexcept { return Value<std::int64_t>(); }
    std::uint64_t UInt64() const noexcept { return Value<std::uint64_t>(); }
    double Double() const noexcept { return Value<double>(); }
    bool Bool() const noexcept { return Value<bool>(); }
    Guid GetGuid() const noexcept { return Value<Guid>(); }
    // When the type matches, the reference points into this object and must not be used after
    // Clear, assignment or destruction.
    const std::string& String() const noexcept;
    const std::vector<std::uint8_t>& Blob() const noexcept;
    IUnknown* Unknown() const noexcept;

    void Clear() noexcept {
        vt_ = VT_EMPTY;
        // Assigning monostate destroys the held value, which frees text or bytes and drops an
        // interface reference; setting the tag alone would keep them alive.
        value_ = std::monostate{};
    }

    // Same type and value; interfaces compare by identity.
    friend bool operator==(const PropVariant& a, const PropVariant& b) noexcept {
        return a.vt_ == b.vt_ && a.value_ == b.value_;
    }

private:
    using Storage = std::variant<std::monostate, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double, bool,
                                 Guid, std::string, std::vector<std::uint8_t>, Ref<IUnknown>>;

    template <typename V>
    PropVariant(std::uint16_t vt, V&& v) : vt_(vt), value_(std::forward<V>(v)) {}

    template <typename T>
    T Value() const noexcept {
        // The stored type must match exactly: FromUInt32(5).Int32() finds no std::int32_t and
        // returns 0, so check vt() where 0 is a valid value.
        const T* p = std::get_if<T>(&value_);
        return p != nullptr ? *p : T{};
    }

    std::uint16_t vt_ = VT_EMPTY;
    Storage value_;
};

}  // namespace Rivulo::Platform::Media
