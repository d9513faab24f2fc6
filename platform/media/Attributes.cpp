/*
 * Stores typed values under Guid keys and builds attribute sets and media types on that store.
 * AttributeStore keeps a vector of unique keys in insertion order, guarded by a mutex. Most typed
 * getters copy an item under the lock and then check its type on the copy, while calls into
 * another attribute set are made without holding the lock. Comparison rests on keys being unique:
 * a one-way check plus equal counts proves two sets the same. Helpers at the end store number
 * pairs in one 64-bit value and read integers with a fallback.
 */
#include "platform/media/Attributes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Rivulo::Platform::Media {

IMFAttributes::~IMFAttributes() = default;
IMFMediaType::~IMFMediaType() = default;

namespace {

// Shared body of most typed getters. The type must match exactly, with no conversion: a VT_UI8
// item read through GetUINT32 gives MF_E_INVALIDTYPE. On failure the caller's value is left
// untouched. The read function works on a private copy, so it needs no lock.
template <typename T, typename Read>
HRESULT GetTyped(const AttributeStore& store, const Guid& key, std::uint16_t vt, T* value, Read read) {
    if (value == nullptr) {
        return E_POINTER;
    }
    PropVariant item;
    HRESULT hr = store.GetItem(key, &item);
    if (FAILED(hr)) {
        return hr;
    }
    if (item.vt() != vt) {
        return MF_E_INVALIDTYPE;
    }
    *value = read(item);
    return S_OK;
}

class MediaType final : public AttributesImpl<IMFMediaType> {
public:
    HRESULT GetMajorType(Guid* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }

    HRESULT IsCompressedFormat(bool* compressed) override {
        if (compressed == nullptr) {
            return E_POINTER;
        }
        // The defaults make a type with neither attribute count as compressed. Setting
        // MF_MT_ALL_SAMPLES_INDEPENDENT to 1, or MF_MT_COMPRESSED to 0, is enough to make the
        // answer false.
        std::uint32_t independent = MFGetAttributeUINT32(this, MF_MT_ALL_SAMPLES_INDEPENDENT, 0);
        std::uint32_t flag = MFGetAttributeUINT32(this, MF_MT_COMPRESSED, 1);
        *compressed = independent == 0 && flag != 0;
        return S_OK;
    }

    // Sets one flag for each aspect that matches and returns S_OK only if all four are set,
    // otherwise S_FALSE. S_FALSE is a success code, so callers must not test the outcome with
    // SUCCEEDED alone. Two empty types get the format data and user data flags but neither type
    // flag, hence S_FALSE.
    HRESULT IsEqual(IMFMediaType* other, std::uint32_t* flags) override {
        if (other == nullptr || flags == nullptr) {
            return E_POINTER;
        }
        *flags = 0;
        // A key missing on both sides counts as the same; a key on one side only does not.
        auto same = [&](const Guid& key) {
            PropVariant a;
            PropVariant b;
            HRESULT ha = GetItem(key, &a);
            HRESULT hb = other->GetItem(key, &b);
            return (FAILED(ha) && FAILED(hb)) || (SUCCEEDED(ha) && SUCCEEDED(hb) && a == b);
        };
        Guid major;
        // Reading the value first demands that it exists here, because same() alone would accept
        // two types that both lack it.
        if (SUCCEEDED(GetMajorType(&major)) && same(MF_MT_MAJOR_TYPE)) {
            *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        }
        Guid subtype;
        if (SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &subtype)) && same(MF_MT_SUBTYPE)) {
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        }
        // A snapshot, so no lock of this store is held while calling other, which may even be this
        // object.
        auto mine = Store().Items();
        std::uint32_t theirCount = 0;
        other->GetCount(&theirCount);
        std::uint32_t mineWithoutUser = 0;
        bool data = true;
        for (const auto& [key, value] : mine) {
            // User data has its own flag, so a difference there must not clear the format data
            // flag.
            if (key == MF_MT_USER_DATA) {
                continue;
            }
            ++mineWithoutUser;
            bool equal = false;
            if (FAILED(other->CompareItem(key, value, &equal)) || !equal) {
                data = false;
                break;
            }
        }
        PropVariant ignored;
        // The loop only shows that our items are in theirs; equal counts then rule out extras.
        // With 5 items here including user data and 4 there without it, both sides come to 4.
        // After an early break mineWithoutUser is incomplete, but data is already false.
        std::uint32_t theirsWithoutUser = theirCount - (SUCCEEDED(other->GetItem(MF_MT_USER_DATA, &ignored)) ? 1 : 0);
        if (data && mineWithoutUser == theirsWithoutUser) {
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        }
        if (same(MF_MT_USER_DATA)) {
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        }
        // 0xF is the four flags combined.
        return *flags == 0xF ? S_OK : S_FALSE;
    }
};

class Attributes final : public AttributesImpl<IMFAttributes> {};

}  // namespace

// Call with mutex_ held, and use the returned pointer only while it stays held, since a change to
// items_ can move or remove the item. The search is linear.
const PropVariant* AttributeStore::Find(const Guid& key) const {
    for (const auto& item : items_) {
        if (item.first == key) {
            return &item.second;
        }
    }
    return nullptr;
}

HRESULT AttributeStore::GetItem(const Guid& key, PropVariant* value) const {
    std::lock_guard lock(mutex_);
    const PropVariant* item = Find(key);
    if (item == nullptr) {
        return MF_E_ATTRIBUTENOTFOUND;
    }
    // A null value turns the call into a test for the key's presence.
    if (value != nullptr) {
        *value = *item;
    }
    return S_OK;
}

HRESULT AttributeStore::GetItemType(const Guid& key, std::uint16_t* type) const {
    if (type == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    const PropVariant* item = Find(key);
    if (item == nullptr) {
        return MF_E_ATTRIBUTENOTFOUND;
    }
    *type = item->vt();
    return S_OK;
}

// A missing key is not an error here: the call returns S_OK with equal set to false, unlike
// GetItem.
HRESULT AttributeStore::CompareItem(const Guid& key, const PropVariant& value, bool* equal) const {
    if (equal == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    const PropVariant* item = Find(key);
    *equal = item != nullptr && *item == value;
    return S_OK;
}

// Both sides are reached through the interface, so the same check can run in either direction. No
// lock is taken here.
HRESULT AttributeStore::Compare(IMFAttributes* self, IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type,
                                bool* equal) const {
    if (other == nullptr || equal == nullptr) {
        return E_POINTER;
    }
    *equal = false;
    // True when b holds each item of a with an equal value. With intersectionOnly, keys that b
    // lacks are skipped instead of failing the check. An empty a gives true.
    auto covers = [](IMFAttributes* a, IMFAttributes* b, bool intersectionOnly) {
        std::uint32_t count = 0;
        a->GetCount(&count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Guid key;
            PropVariant value;
            // An index can stop being valid if items are deleted during the loop; that counts as
            // no match.
            if (FAILED(a->GetItemByIndex(i, &key, &value))) {
                return false;
            }
            PropVariant theirs;
            if (FAILED(b->GetItem(key, &theirs))) {
                if (intersectionOnly) {
                    continue;
                }
                return false;
            }
            if (!(theirs == value)) {
                return false;
            }
        }
        return true;
    };
    std::uint32_t mine = 0;
    std::uint32_t theirs = 0;
    self->GetCount(&mine);
    other->GetCount(&theirs);
    switch (type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        *equal = covers(self, other, false);
        break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        *equal = covers(other, self, false);
        break;
    // With unique keys, equal counts and one direction are enough; the reverse check would add
    // nothing.
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        *equal = mine == theirs && covers(self, other, false);
        break;
    // Sets with no key in common compare equal, as there is nothing to contradict.
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
        *equal = covers(self, other, true);
        break;
    // With 2 items here and 5 there, our 2 are looked up in theirs. A tie checks ours.
    case MF_ATTRIBUTES_MATCH_SMALLER:
        *equal = mine <= theirs ? covers(self, other, false) : covers(other, self, false);
        break;
    default:
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT AttributeStore::GetUINT32(const Guid& key, std::uint32_t* value) const {
    return GetTyped(*this, key, VT_UI4, value, [](const PropVariant& v) { return v.UInt32(); });
}

HRESULT AttributeStore::GetUINT64(const Guid& key, std::uint64_t* value) const {
    return GetTyped(*this, key, VT_UI8, value, [](const PropVariant& v) { return v.UInt64(); });
}

HRESULT AttributeStore::GetDouble(const Guid& key, double* value) const {
    return GetTyped(*this, key, VT_R8, value, [](const PropVariant& v) { return v.Double(); });
}

HRESULT AttributeStore::GetGUID(const Guid& key, Guid* value) const {
    return GetTyped(*this, key, VT_CLSID, value, [](const PropVariant& v) { return v.GetGuid(); });
}

// Counts the characters of the stored std::string, without a terminating zero.
HRESULT AttributeStore::GetStringLength(const Guid& key, std::uint32_t* length) const {
    return GetTyped(*this, key, VT_LPWSTR, length,
                    [](const PropVariant& v) { return static_cast<std::uint32_t>(v.String().size()); });
}

HRESULT AttributeStore::GetString(const Guid& key, std::string* value) const {
    return GetTyped(*this, key, VT_LPWSTR, value, [](const PropVariant& v) { return v.String(); });
}

HRESULT AttributeStore::GetBlobSize(const Guid& key, std::uint32_t* size) const {
    return GetTyped(*this, key, VT_BLOB_UI1, size,
                    [](const PropVariant& v) { return static_cast<std::uint32_t>(v.Blob().size()); });
}

// Copies straight from the store into the caller's buffer under the lock, avoiding the temporary
// copy GetTyped makes. blobSize is optional and written only on success; GetBlobSize tells how
// large the buffer must be.
HRESULT AttributeStore::GetBlob(const Guid& key, std::uint8_t* buffer, std::uint32_t bufferSize,
                                std::uint32_t* blobSize) const {
    // A null buffer is accepted with size 0, which succeeds only for an empty blob.
    if (buffer == nullptr && bufferSize != 0) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    const PropVariant* item = Find(key);
    if (item == nullptr) {
        return MF_E_ATTRIBUTENOTFOUND;
    }
    if (item->vt() != VT_BLOB_UI1) {
        return MF_E_INVALIDTYPE;
    }
    const auto& blob = item->Blob();
    if (blob.size() > bufferSize) {
        return MF_E_BUFFERTOOSMALL;
    }
    // Skips memcpy for an empty blob, where buffer may be null; memcpy requires valid pointers
    // even for zero bytes.
    if (!blob.empty()) {
        std::memcpy(buffer, blob.data(), blob.size());
    }
    if (blobSize != nullptr) {
        *blobSize = static_cast<std::uint32_t>(blob.size());
    }
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(const Guid& key, std::vector<std::uint8_t>* value) const {
    return GetTyped(*this, key, VT_BLOB_UI1, value, [](const PropVariant& v) { return v.Blob(); });
}

// Clears the out pointer before looking, so a missing key or wrong type leaves null and not a
// stale pointer.
HRESULT AttributeStore::GetUnknown(const Guid& key, IUnknown** value) const {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    PropVariant item;
    HRESULT hr = GetItem(key, &item);
    if (FAILED(hr)) {
        return hr;
    }
    if (item.vt() != VT_UNKNOWN) {
        return MF_E_INVALIDTYPE;
    }
    // The local item keeps the interface alive until the caller has its own reference, even if the
    // key is removed meanwhile.
    return Ref<IUnknown>(item.Unknown()).CopyTo(value);
}

// Replacing a value keeps its position, and a new key goes to the end. This is the only place that
// adds items, so it is what keeps keys unique for IsEqual and Compare.
HRESULT AttributeStore::SetItem(const Guid& key, PropVariant value) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = std::move(value);
            return S_OK;
        }
    }
    // Keeps the size within 32 bits, so the cast in GetCount loses nothing.
    if (items_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return E_OUTOFMEMORY;
    }
    items_.emplace_back(key, std::move(value));
    return S_OK;
}

// Deleting a missing key also succeeds. Items after the deleted one move down an index, so a
// caller deleting while walking by index must allow for that.
HRESULT AttributeStore::DeleteItem(const Guid& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const auto& item) { return item.first == key; });
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    // Declared outside the inner block so that it outlives the lock.
    std::vector<std::pair<Guid, PropVariant>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(items_);
    }
    // Interfaces are released outside the lock: their destructors may call back.
    return S_OK;
}

HRESULT AttributeStore::GetCount(std::uint32_t* count) const {
    if (count == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *count = static_cast<std::uint32_t>(items_.size());
    return S_OK;
}

// The key is required but the value may be null. Indexes follow insertion order and run from 0 to
// the count minus one.
HRESULT AttributeStore::GetItemByIndex(std::uint32_t index, Guid* key, PropVariant* value) const {
    if (key == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) {
        return E_INVALIDARG;
    }
    *key = items_[index].first;
    if (value != nullptr) {
        *value = items_[index].second;
    }
    return S_OK;
}

// Replaces the destination's contents instead of merging into them.
HRESULT AttributeStore::CopyAllItems(IMFAttributes* destination) const {
    if (destination == nullptr) {
        return E_POINTER;
    }
    // Copied before the destination is cleared, so copying a set onto itself keeps its items. It
    // also means no lock is held during the destination's calls.
    auto items = Items();
    HRESULT hr = destination->DeleteAllItems();
    for (auto& [key, value] : items) {
        // After the first failure the rest are skipped and that code is returned; items already
        // copied stay in the destination.
        if (SUCCEEDED(hr)) {
            hr = destination->SetItem(key, value);
        }
    }
    return hr;
}

std::vector<std::pair<Guid, PropVariant>> AttributeStore::Items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

// The size hint is unused, as the vector grows on demand.
HRESULT MFCreateAttributes(IMFAttributes** out, std::uint32_t /*initialSize*/) {
    if (out == nullptr) {
        return E_POINTER;
    }
    return MakeRef<Attributes>().CopyTo(out);
}

HRESULT MFCreateMediaType(IMFMediaType** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    return MakeRef<MediaType>().CopyTo(out);
}

// Both numbers go into one UINT64 attribute, so a reader cannot see a new width with an old
// height. MFGetAttributeSize unpacks them in the same order.
HRESULT MFSetAttributeSize(IMFAttributes* attributes, const Guid& key, std::uint32_t width, std::uint32_t height) {
    if (attributes == nullptr) {
        return E_POINTER;
    }
    return attributes->SetUINT64(key, Pack2UINT32AsUINT64(width, height));
}

HRESULT MFGetAttributeSize(IMFAttributes* attributes, const Guid& key, std::uint32_t* width, std::uint32_t* height) {
    if (attributes == nullptr || width == nullptr || height == nullptr) {
        return E_POINTER;
    }
    std::uint64_t packed = 0;
    HRESULT hr = attributes->GetUINT64(key, &packed);
    // On failure width and height keep the values the caller gave them.
    if (SUCCEEDED(hr)) {
        Unpack2UINT32AsUINT64(packed, width, height);
    }
    return hr;
}

// Uses the same packing as a size, numerator first. The pair is stored as given and not reduced:
// 50/2 reads back as 50 and 2, not 25 and 1.
HRESULT MFSetAttributeRatio(IMFAttributes* attributes, const Guid& key, std::uint32_t numerator,
                            std::uint32_t denominator) {
    return MFSetAttributeSize(attributes, key, numerator, denominator);
}

HRESULT MFGetAttributeRatio(IMFAttributes* attributes, const Guid& key, std::uint32_t* numerator,
                            std::uint32_t* denominator) {
    return MFGetAttributeSize(attributes, key, numerator, denominator);
}

// The fallback covers a null attribute set, a missing key and a value of another type alike, so
// callers cannot tell these apart. Use GetUINT32 where the difference matters.
std::uint32_t MFGetAttributeUINT32(IMFAttributes* attributes, const Guid& key, std::uint32_t fallback) {
    std::uint32_t value = fallback;
    if (attributes == nullptr || FAILED(attributes->GetUINT32(key, &value))) {
        return fallback;
    }
    return value;
}

// Needs an item stored as VT_UI8; a 32-bit value under the key yields the fallback and is not
// widened.
std::uint64_t MFGetAttributeUINT64(IMFAttributes* attributes, const Guid& key, std::uint64_t fallback) {
    std::uint64_t value = fallback;
    if (attributes == nullptr || FAILED(attributes->GetUINT64(key, &value))) {
        return fallback;
    }
    return value;
}

}  // namespace Rivulo::Platform::Media
