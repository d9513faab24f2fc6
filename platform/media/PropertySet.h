#pragma once

// A property set: a thread-safe map of strings to objects that a host and its media extensions share
// (keys such as "captivo" and "subtitles_controller").

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

class IPropertySet : public virtual IUnknown {
public:
    // Adds or replaces; replaced (may be null) tells which. The value may be null.
    virtual HRESULT Insert(std::string_view key, IUnknown* value, bool* replaced) = 0;
    // E_BOUNDS for a missing key.
    virtual HRESULT Lookup(std::string_view key, IUnknown** value) = 0;
    virtual HRESULT HasKey(std::string_view key, bool* found) = 0;
    // E_BOUNDS for a missing key.
    virtual HRESULT Remove(std::string_view key) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT GetSize(std::uint32_t* size) = 0;

protected:
    ~IPropertySet() override;
};

HRESULT CreatePropertySet(IPropertySet** out);

// The value under key as T: E_BOUNDS when missing, E_NOINTERFACE when of another kind.
template <typename T>
HRESULT LookupAs(IPropertySet* set, std::string_view key, T** out) {
    if (set == nullptr || out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Ref<IUnknown> value;
    HRESULT hr = set->Lookup(key, value.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return QueryInterface<T>(value.Get(), out);
}

}  // namespace Rivulo::Platform::Media
