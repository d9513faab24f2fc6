/*
 * Builds the objects that say which streams a source offers, which media types each stream has and
 * which streams are selected. A stream descriptor holds a type handler, and a presentation
 * descriptor holds stream descriptors plus one selection flag for each. The two factory functions
 * at the end check the caller's arrays and hand over finished lists, which keep their length from
 * then on. What changes later, the current type and the flags, is guarded by a mutex in the object
 * that holds it.
 */
#include "platform/media/Descriptors.h"

#include <mutex>
#include <vector>

namespace Rivulo::Platform::Media {

IMFMediaTypeHandler::~IMFMediaTypeHandler() = default;
IMFStreamDescriptor::~IMFStreamDescriptor() = default;
IMFPresentationDescriptor::~IMFPresentationDescriptor() = default;

namespace {

class TypeHandler final : public IMFMediaTypeHandler {
public:
    explicit TypeHandler(std::vector<Ref<IMFMediaType>> types) : types_(std::move(types)) {}

    HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override {
        if (type == nullptr) return E_POINTER;
        if (closest != nullptr) *closest = nullptr;
        std::lock_guard lock(mutex_);
        for (auto& t : types_) {
            std::uint32_t flags = 0;
            // Only S_OK counts as a match. IsEqual can also succeed with S_FALSE for types that
            // differ in part, so testing with SUCCEEDED would accept too much.
            if (t->IsEqual(type, &flags) == S_OK) return S_OK;
        }
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT GetMediaTypeCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        *count = static_cast<std::uint32_t>(types_.size());
        return S_OK;
    }
    HRESULT GetMediaTypeByIndex(std::uint32_t index, IMFMediaType** type) override {
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        std::lock_guard lock(mutex_);
        if (index >= types_.size()) return MF_E_NO_MORE_TYPES;
        return types_[index].CopyTo(type);
    }
    HRESULT SetCurrentMediaType(IMFMediaType* type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        current_ = type;
        return S_OK;
    }
    HRESULT GetCurrentMediaType(IMFMediaType** type) override {
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        std::lock_guard lock(mutex_);
        if (!current_) return MF_E_NOT_INITIALIZED;
        return current_.CopyTo(type);
    }
    HRESULT GetMajorType(Guid* major) override {
        if (major == nullptr) return E_POINTER;
        // GetCurrentMediaType locks mutex_ itself and std::mutex is not recursive, so this method
        // must not hold it. The reference in type keeps the object alive after that lock is gone,
        // even if another thread sets a new current type meanwhile.
        Ref<IMFMediaType> type;
        HRESULT hr = GetCurrentMediaType(type.Put());
        if (FAILED(hr)) return hr;
        return type->GetMajorType(major);
    }

private:
    std::mutex mutex_;
    std::vector<Ref<IMFMediaType>> types_;
    // Null until SetCurrentMediaType runs. It need not be one of types_, since the setter takes
    // any non-null type.
    Ref<IMFMediaType> current_;
};

class StreamDescriptor final : public AttributesImpl<IMFStreamDescriptor> {
public:
    StreamDescriptor(std::uint32_t identifier, Ref<IMFMediaTypeHandler> handler)
        : identifier_(identifier), handler_(std::move(handler)) {}
    HRESULT GetStreamIdentifier(std::uint32_t* identifier) override {
        if (identifier == nullptr) return E_POINTER;
        *identifier = identifier_;
        return S_OK;
    }
    HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override { return handler_.CopyTo(handler); }

private:
    const std::uint32_t identifier_;
    const Ref<IMFMediaTypeHandler> handler_;
};

class PresentationDescriptor final : public AttributesImpl<IMFPresentationDescriptor> {
public:
    PresentationDescriptor(std::vector<Ref<IMFStreamDescriptor>> streams, std::vector<bool> selected)
        : streams_(std::move(streams)), selected_(std::move(selected)) {}

    HRESULT GetStreamDescriptorCount(std::uint32_t* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<std::uint32_t>(streams_.size());
        return S_OK;
    }
    HRESULT GetStreamDescriptorByIndex(std::uint32_t index, bool* selected,
                                       IMFStreamDescriptor** descriptor) override {
        if (selected == nullptr || descriptor == nullptr) return E_POINTER;
        *descriptor = nullptr;
        // streams_ is const and selected_ has the same length, so one check ahead of the lock
        // covers both.
        if (index >= streams_.size()) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        *selected = selected_[index];
        return streams_[index].CopyTo(descriptor);
    }
    HRESULT SelectStream(std::uint32_t index) override { return Mark(index, true); }
    HRESULT DeselectStream(std::uint32_t index) override { return Mark(index, false); }
    HRESULT Clone(IMFPresentationDescriptor** copy) override {
        if (copy == nullptr) return E_POINTER;
        std::vector<bool> selected;
        {
            // The lock covers just the copy of the flags and is released before the clone is
            // allocated and the attributes are copied.
            std::lock_guard lock(mutex_);
            selected = selected_;
        }
        auto clone = MakeRef<PresentationDescriptor>(streams_, std::move(selected));
        // The constructor passes on only streams and flags; the attributes sit in the
        // AttributesImpl base and need this separate copy.
        HRESULT hr = CopyAllItems(clone.Get());
        if (FAILED(hr)) return hr;
        return clone.CopyTo(copy);
    }

private:
    HRESULT Mark(std::uint32_t index, bool selected) {
        if (index >= streams_.size()) return E_INVALIDARG;
        // vector<bool> packs its flags into shared words, so even writes to different indexes
        // would race without the lock.
        std::lock_guard lock(mutex_);
        selected_[index] = selected;
        return S_OK;
    }

    const std::vector<Ref<IMFStreamDescriptor>> streams_;
    std::mutex mutex_;
    std::vector<bool> selected_;
};

}  // namespace

HRESULT MFCreateStreamDescriptor(std::uint32_t identifier, std::uint32_t count, IMFMediaType** types,
                                 IMFStreamDescriptor** out) {
    if (out == nullptr || (types == nullptr && count != 0)) return E_POINTER;
    *out = nullptr;
    // types[0] becomes the current type below, so at least one is required. A null types with
    // count 0 passes the pointer check above and ends here.
    if (count == 0) return E_INVALIDARG;
    std::vector<Ref<IMFMediaType>> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (types[i] == nullptr) return E_POINTER;
        list.emplace_back(types[i]);
    }
    auto handler = MakeRef<TypeHandler>(std::move(list));
    // Reads the caller's array because list has been moved from. The result can be dropped: null
    // is the one thing the setter refuses, and the loop has ruled it out.
    handler->SetCurrentMediaType(types[0]);
    return MakeRef<StreamDescriptor>(identifier, handler).CopyTo(out);
}

HRESULT MFCreatePresentationDescriptor(std::uint32_t count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** out) {
    if (out == nullptr || (descriptors == nullptr && count != 0)) return E_POINTER;
    *out = nullptr;
    std::vector<Ref<IMFStreamDescriptor>> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (descriptors[i] == nullptr) return E_POINTER;
        list.emplace_back(descriptors[i]);
    }
    // Sized before list is moved away, so three streams give three false flags. Count 0 is
    // accepted here and gives a descriptor without streams.
    std::vector<bool> selected(list.size(), false);
    return MakeRef<PresentationDescriptor>(std::move(list), std::move(selected)).CopyTo(out);
}

}  // namespace Rivulo::Platform::Media
