#pragma once

// Reference counting for every object that crosses a media interface.
//
// Every interface derives virtually from IUnknown, so an object that implements several interfaces
// has one count. The count is atomic: references are taken and dropped on any thread. A new object
// starts at 0; the first Ref (or the first AddRef of an out pointer) makes it 1, and the Release that
// brings it back to 0 deletes it. Do not hand `this` to a Ref inside a constructor: the temporary's
// Release would delete the half-built object.
//
// QueryInterface is a dynamic_cast. The interfaces anchor their type information in the shared
// platform_media library, so a cast works across the component modules it loads.
//
// Out pointers follow one rule: a function that fills `T** out` with a non-null pointer hands the
// caller one reference (Ref::Put and Ref::Adopt take it over).

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/media/HResult.h"

namespace Rivulo::Platform::Media {

class IUnknown {
public:
    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

    std::uint32_t AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t Release() noexcept {
        std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    IUnknown() = default;
    virtual ~IUnknown();

private:
    std::atomic<std::uint32_t> refs_{0};
};

// A counted reference. Copying takes a reference, destruction drops it.
template <typename T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : p_(p) { AddRefPointer(); }
    Ref(const Ref& other) noexcept : p_(other.p_) { AddRefPointer(); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) noexcept : p_(other.Get()) {
        AddRefPointer();
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& other) noexcept : p_(other.Detach()) {}
    ~Ref() { ReleasePointer(); }

    Ref& operator=(const Ref& other) noexcept {
        Ref(other).Swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).Swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Takes over a reference that the caller already owns (no AddRef).
    static Ref Adopt(T* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Drops the current reference and returns the slot for an out pointer.
    T** Put() noexcept {
        Reset();
        return &p_;
    }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Reset(T* p = nullptr) noexcept { Ref(p).Swap(*this); }
    void Swap(Ref& other) noexcept { std::swap(p_, other.p_); }

    // Fills an out pointer with a new reference; E_POINTER when out is null.
    template <typename U>
    HRESULT CopyTo(U** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = p_;
        if (p_ != nullptr) {
            static_cast<IUnknown*>(p_)->AddRef();
        }
        return S_OK;
    }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    void AddRefPointer() noexcept {
        if (p_ != nullptr) {
            static_cast<IUnknown*>(p_)->AddRef();
        }
    }
    void ReleasePointer() noexcept {
        if (p_ != nullptr) {
            static_cast<IUnknown*>(std::exchange(p_, nullptr))->Release();
        }
    }

    T* p_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> MakeRef(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// The object's T interface, or null.
template <typename T, typename U>
Ref<T> QueryInterface(U* object) noexcept {
    if (object == nullptr) {
        return nullptr;
    }
    return Ref<T>(dynamic_cast<T*>(static_cast<IUnknown*>(object)));
}

template <typename T, typename U>
Ref<T> QueryInterface(const Ref<U>& object) noexcept {
    return QueryInterface<T>(object.Get());
}

// COM-shaped form: E_POINTER for a null out pointer, E_NOINTERFACE (and null) when the object is null
// or does not implement T; else S_OK with a reference in *out.
template <typename T, typename U>
HRESULT QueryInterface(U* object, T** out) noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Ref<T> r = QueryInterface<T>(object);
    if (!r) {
        return E_NOINTERFACE;
    }
    *out = r.Detach();
    return S_OK;
}

}  // namespace Rivulo::Platform::Media
