#pragma once

// Attribute stores (Guid → PropVariant) and media types.
//
// A store keeps its items in the order they were first set (GetItemByIndex walks that order; setting
// an existing key keeps its place). Every call is thread-safe: one mutex per store. Missing keys give
// MF_E_ATTRIBUTENOTFOUND, a typed getter on an item of another type MF_E_INVALIDTYPE, a null out
// pointer E_POINTER. Text is UTF-8.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/media/Guid.h"
#include "platform/media/HResult.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/PropVariant.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

enum MF_ATTRIBUTES_MATCH_TYPE : std::uint32_t {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,    // every item of this store is in the other, equal
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,  // every item of the other is in this store, equal
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,    // the same keys, equal values
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3, // keys present in both have equal values
    MF_ATTRIBUTES_MATCH_SMALLER = 4,      // the store with fewer items matches its items
};

class IMFAttributes : public virtual IUnknown {
public:
    virtual HRESULT GetItem(const Guid& key, PropVariant* value) = 0;
    virtual HRESULT GetItemType(const Guid& key, std::uint16_t* type) = 0;
    virtual HRESULT CompareItem(const Guid& key, const PropVariant& value, bool* equal) = 0;
    virtual HRESULT Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, bool* equal) = 0;
    virtual HRESULT GetUINT32(const Guid& key, std::uint32_t* value) = 0;
    virtual HRESULT GetUINT64(const Guid& key, std::uint64_t* value) = 0;
    virtual HRESULT GetDouble(const Guid& key, double* value) = 0;
    virtual HRESULT GetGUID(const Guid& key, Guid* value) = 0;
    virtual HRESULT GetStringLength(const Guid& key, std::uint32_t* length) = 0;
    virtual HRESULT GetString(const Guid& key, std::string* value) = 0;
    virtual HRESULT GetBlobSize(const Guid& key, std::uint32_t* size) = 0;
    // Copies the blob into buffer; MF_E_BUFFERTOOSMALL when it does not fit. blobSize may be null.
    virtual HRESULT GetBlob(const Guid& key, std::uint8_t* buffer, std::uint32_t bufferSize,
                            std::uint32_t* blobSize) = 0;
    virtual HRESULT GetAllocatedBlob(const Guid& key, std::vector<std::uint8_t>* value) = 0;
    virtual HRESULT GetUnknown(const Guid& key, IUnknown** value) = 0;

    virtual HRESULT SetItem(const Guid& key, const PropVariant& value) = 0;
    virtual HRESULT DeleteItem(const Guid& key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(const Guid& key, std::uint32_t value) = 0;
    virtual HRESULT SetUINT64(const Guid& key, std::uint64_t value) = 0;
    virtual HRESULT SetDouble(const Guid& key, double value) = 0;
    virtual HRESULT SetGUID(const Guid& key, const Guid& value) = 0;
    virtual HRESULT SetString(const Guid& key, std::string_view value) = 0;
    virtual HRESULT SetBlob(const Guid& key, const std::uint8_t* data, std::uint32_t size) = 0;
    virtual HRESULT SetUnknown(const Guid& key, IUnknown* value) = 0;

    virtual HRESULT GetCount(std::uint32_t* count) = 0;
    virtual HRESULT GetItemByIndex(std::uint32_t index, Guid* key, PropVariant* value) = 0;
    // Replaces everything in destination with a copy of this store's items.
    virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;

protected:
    ~IMFAttributes() override;
};

// Flags of IMFMediaType::IsEqual.
inline constexpr std::uint32_t MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr std::uint32_t MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr std::uint32_t MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr std::uint32_t MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

class IMFMediaType : public IMFAttributes {
public:
    // MF_MT_MAJOR_TYPE.
    virtual HRESULT GetMajorType(Guid* major) = 0;
    // Compressed unless MF_MT_COMPRESSED is 0 or MF_MT_ALL_SAMPLES_INDEPENDENT is set non-zero.
    virtual HRESULT IsCompressedFormat(bool* compressed) = 0;
    // S_OK when all four flags hold, S_FALSE otherwise; flags says which: major types, subtypes, every
    // item but MF_MT_USER_DATA, and MF_MT_USER_DATA (both absent counts as equal).
    virtual HRESULT IsEqual(IMFMediaType* other, std::uint32_t* flags) = 0;

protected:
    ~IMFMediaType() override;
};

// The data of a store, for implementations of IMFAttributes (see AttributesImpl).
class AttributeStore {
public:
    AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    HRESULT GetItem(const Guid& key, PropVariant* value) const;
    HRESULT GetItemType(const Guid& key, std::uint16_t* type) const;
    HRESULT CompareItem(const Guid& key, const PropVariant& value, bool* equal) const;
    HRESULT Compare(IMFAttributes* self, IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, bool* equal) const;
    HRESULT GetUINT32(const Guid& key, std::uint32_t* value) const;
    HRESULT GetUINT64(const Guid& key, std::uint64_t* value) const;
    HRESULT GetDouble(const Guid& key, double* value) const;
    HRESULT GetGUID(const Guid& key, Guid* value) const;
    HRESULT GetStringLength(const Guid& key, std::uint32_t* length) const;
    HRESULT GetString(const Guid& key, std::string* value) const;
    HRESULT GetBlobSize(const Guid& key, std::uint32_t* size) const;
    HRESULT GetBlob(const Guid& key, std::uint8_t* buffer, std::uint32_t bufferSize, std::uint32_t* blobSize) const;
    HRESULT GetAllocatedBlob(const Guid& key, std::vector<std::uint8_t>* value) const;
    HRESULT GetUnknown(const Guid& key, IUnknown** value) const;
    HRESULT SetItem(const Guid& key, PropVariant value);
    HRESULT DeleteItem(const Guid& key);
    HRESULT DeleteAllItems();
    HRESULT GetCount(std::uint32_t* count) const;
    HRESULT GetItemByIndex(std::uint32_t index, Guid* key, PropVariant* value) const;
    HRESULT CopyAllItems(IMFAttributes* destination) const;

    // A snapshot of the items, in index order.
    std::vector<std::pair<Guid, PropVariant>> Items() const;

private:
    const PropVariant* Find(const Guid& key) const;

    mutable std::mutex mutex_;
    std::vector<std::pair<Guid, PropVariant>> items_;
};

// Implements the IMFAttributes members of Base on an AttributeStore.
template <typename Base>
class AttributesImpl : public Base {
public:
    HRESULT GetItem(const Guid& key, PropVariant* value) override { return store_.GetItem(key, value); }
    HRESULT GetItemType(const Guid& key, std::uint16_t* type) override { return store_.GetItemType(key, type); }
    HRESULT CompareItem(const Guid& key, const PropVariant& value, bool* equal) override {
        return store_.CompareItem(key, value, equal);
    }
    HRESULT Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, bool* equal) override {
        return store_.Compare(this, other, type, equal);
    }
    HRESULT GetUINT32(const Guid& key, std::uint32_t* value) override { return store_.GetUINT32(key, value); }
    HRESULT GetUINT64(const Guid& key, std::uint64_t* value) override { return store_.GetUINT64(key, value); }
    HRESULT GetDouble(const Guid& key, double* value) override { return store_.GetDouble(key, value); }
    HRESULT GetGUID(const Guid& key, Guid* value) override { return store_.GetGUID(key, value); }
    HRESULT GetStringLength(const Guid& key, std::uint32_t* length) override {
        return store_.GetStringLength(key, length);
    }
    HRESULT GetString(const Guid& key, std::string* value) override { return store_.GetString(key, value); }
    HRESULT GetBlobSize(const Guid& key, std::uint32_t* size) override { return store_.GetBlobSize(key, size); }
    HRESULT GetBlob(const Guid& key, std::uint8_t* buffer, std::uint32_t bufferSize,
                    std::uint32_t* blobSize) override {
        return store_.GetBlob(key, buffer, bufferSize, blobSize);
    }
    HRESULT GetAllocatedBlob(const Guid& key, std::vector<std::uint8_t>* value) override {
        return store_.GetAllocatedBlob(key, value);
    }
    HRESULT GetUnknown(const Guid& key, IUnknown** value) override { return store_.GetUnknown(key, value); }
    HRESULT SetItem(const Guid& key, const PropVariant& value) override { return store_.SetItem(key, value); }
    HRESULT DeleteItem(const Guid& key) override { return store_.DeleteItem(key); }
    HRESULT DeleteAllItems() override { return store_.DeleteAllItems(); }
    HRESULT SetUINT32(const Guid& key, std::uint32_t value) override {
        return store_.SetItem(key, PropVariant::FromUInt32(value));
    }
    HRESULT SetUINT64(const Guid& key, std::uint64_t value) override {
        return store_.SetItem(key, PropVariant::FromUInt64(value));
    }
    HRESULT SetDouble(const Guid& key, double value) override {
        return store_.SetItem(key, PropVariant::FromDouble(value));
    }
    HRESULT SetGUID(const Guid& key, const Guid& value) override {
        return store_.SetItem(key, PropVariant::FromGuid(value));
    }
    HRESULT SetString(const Guid& key, std::string_view value) override {
        return store_.SetItem(key, PropVariant::FromString(value));
    }
    HRESULT SetBlob(const Guid& key, const std::uint8_t* data, std::uint32_t size) override {
        if (data == nullptr && size != 0) {
            return E_POINTER;
        }
        return store_.SetItem(key, PropVariant::FromBlob(std::span<const std::uint8_t>(data, size)));
    }
    HRESULT SetUnknown(const Guid& key, IUnknown* value) override {
        return store_.SetItem(key, PropVariant::FromUnknown(value));
    }
    HRESULT GetCount(std::uint32_t* count) override { return store_.GetCount(count); }
    HRESULT GetItemByIndex(std::uint32_t index, Guid* key, PropVariant* value) override {
        return store_.GetItemByIndex(index, key, value);
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override { return store_.CopyAllItems(destination); }

protected:
    AttributeStore& Store() noexcept { return store_; }

private:
    AttributeStore store_;
};

// An empty store / media type with one reference in *out. E_POINTER for a null out.
HRESULT MFCreateAttributes(IMFAttributes** out, std::uint32_t initialSize = 0);
HRESULT MFCreateMediaType(IMFMediaType** out);

// Two 32-bit values packed as one 64-bit attribute: high in the upper half (width, numerator).
constexpr std::uint64_t Pack2UINT32AsUINT64(std::uint32_t high, std::uint32_t low) noexcept {
    return (std::uint64_t{high} << 32) | low;
}
constexpr void Unpack2UINT32AsUINT64(std::uint64_t packed, std::uint32_t* high, std::uint32_t* low) noexcept {
    *high = static_cast<std::uint32_t>(packed >> 32);
    *low = static_cast<std::uint32_t>(packed);
}
HRESULT MFSetAttributeSize(IMFAttributes* attributes, const Guid& key, std::uint32_t width, std::uint32_t height);
HRESULT MFGetAttributeSize(IMFAttributes* attributes, const Guid& key, std::uint32_t* width, std::uint32_t* height);
HRESULT MFSetAttributeRatio(IMFAttributes* attributes, const Guid& key, std::uint32_t numerator,
                            std::uint32_t denominator);
HRESULT MFGetAttributeRatio(IMFAttributes* attributes, const Guid& key, std::uint32_t* numerator,
                            std::uint32_t* denominator);
// The value, or fallback when it is missing or of another type.
std::uint32_t MFGetAttributeUINT32(IMFAttributes* attributes, const Guid& key, std::uint32_t fallback);
std::uint64_t MFGetAttributeUINT64(IMFAttributes* attributes, const Guid& key, std::uint64_t fallback);

// The interface stored under key as T: E_NOINTERFACE when it is another object.
template <typename T>
HRESULT GetUnknownAs(IMFAttributes* attributes, const Guid& key, T** out) {
    if (attributes == nullptr || out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Ref<IUnknown> unknown;
    HRESULT hr = attributes->GetUnknown(key, unknown.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return QueryInterface<T>(unknown.Get(), out);
}

}  // namespace Rivulo::Platform::Media
