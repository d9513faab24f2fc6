/*
 * Implements the shared property set as a mutex-guarded map from strings to object references,
 * created through CreatePropertySet. Methods that drop an object first move its reference into a
 * local declared outside the locked block, so the release happens once the mutex is free.
 * std::mutex is not recursive, so a destructor that called back into the set under the lock would
 * have undefined behaviour.
 */
#include "platform/media/PropertySet.h"

#include <map>
#include <mutex>

namespace Rivulo::Platform::Media {

IPropertySet::~IPropertySet() = default;

namespace {

class PropertySet final : public IPropertySet {
public:
    HRESULT Insert(std::string_view key, IUnknown* value, bool* replaced) override {
        Ref<IUnknown> old;
        bool existed = false;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(key);
            if (it != map_.end()) {
                existed = true;
                old = std::move(it->second);
                it->second = Ref<IUnknown>(value);
            } else {
                map_.emplace(std::string(key), Ref<IUnknown>(value));
            }
        }
        if (replaced != nullptr) {
            *replaced = existed;
        }
        // old is released outside the lock: its destructor may use the set.
        return S_OK;
    }
    HRESULT Lookup(std::string_view key, IUnknown** value) override {
        if (value == nullptr) return E_POINTER;
        *value = nullptr;
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return E_BOUNDS;
        // The lock is held through CopyTo, so another thread cannot remove the entry between
        // finding it and copying out the reference.
        return it->second.CopyTo(value);
    }
    HRESULT HasKey(std::string_view key, bool* found) override {
        if (found == nullptr) return E_POINTER;
        // A key stored with a null value still counts as found.
        std::lock_guard lock(mutex_);
        *found = map_.find(key) != map_.end();
        return S_OK;
    }
    HRESULT Remove(std::string_view key) override {
        Ref<IUnknown> old;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(key);
            if (it == map_.end()) return E_BOUNDS;
            old = std::move(it->second);
            map_.erase(it);
        }
        return S_OK;
    }
    HRESULT Clear() override {
        std::map<std::string, Ref<IUnknown>, std::less<>> old;
        {
            std::lock_guard lock(mutex_);
            // Swapping empties the map in one step and leaves the releases to old's destructor,
            // after the lock.
            old.swap(map_);
        }
        return S_OK;
    }
    HRESULT GetSize(std::uint32_t* size) override {
        if (size == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *size = static_cast<std::uint32_t>(map_.size());
        return S_OK;
    }

private:
    std::mutex mutex_;
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, Ref<IUnknown>, std::less<>> map_;
};

}  // namespace

HRESULT CreatePropertySet(IPropertySet** out) {
    if (out == nullptr) return E_POINTER;
    return MakeRef<PropertySet>().CopyTo(out);
}

}  // namespace Rivulo::Platform::Media
