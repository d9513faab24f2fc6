/*
 * Media buffers that hand out raw memory under a nesting lock count, plus the row copy used
 * between images. The factories validate sizes, obtain 64-byte aligned memory or adopt the
 * caller's, and return the object through CopyTo. An image is held as its lowest address plus a
 * signed pitch, from which the top row is worked out on demand. Locking only counts: it neither
 * blocks other threads nor pins anything, so the count serves to reject an unlock that has no
 * matching lock.
 */
#include "platform/media/Buffers.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/media/MediaGuids.h"

namespace Rivulo::Platform::Media {

// The interface destructors are protected in the header, so a caller cannot delete through an
// interface pointer and has to go through the reference count.
IMFMediaBuffer::~IMFMediaBuffer() = default;
IMF2DBuffer::~IMF2DBuffer() = default;
IMF2DBuffer2::~IMF2DBuffer2() = default;

namespace {

// The memory comes from std::aligned_alloc, which must be paired with std::free; the default
// deleter of unique_ptr would use delete[].
struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

// A plain block whose current length starts at 0 and moves only through SetCurrentLength; writing
// into the locked memory does not change it.
class MemoryBuffer final : public IMFMediaBuffer {
public:
    MemoryBuffer(std::unique_ptr<std::uint8_t[], FreeDeleter> data, std::uint32_t maxLength)
        : data_(std::move(data)), max_(maxLength) {}

    HRESULT Lock(std::uint8_t** buffer, std::uint32_t* maxLength, std::uint32_t* currentLength) override {
        if (buffer == nullptr) {
            return E_POINTER;
        }
        *buffer = data_.get();
        if (maxLength != nullptr) *maxLength = max_;
        if (currentLength != nullptr) *currentLength = current_;
        ++locks_;
        return S_OK;
    }
    HRESULT Unlock() override {
        if (locks_ == 0) {
            return E_UNEXPECTED;
        }
        --locks_;
        return S_OK;
    }
    HRESULT GetCurrentLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = current_;
        return S_OK;
    }
    // Needs no lock. A rejected length leaves the old one in place, so current_ never exceeds
    // max_.
    HRESULT SetCurrentLength(std::uint32_t length) override {
        if (length > max_) return E_INVALIDARG;
        current_ = length;
        return S_OK;
    }
    HRESULT GetMaxLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = max_;
        return S_OK;
    }

private:
    std::unique_ptr<std::uint8_t[], FreeDeleter> data_;
    const std::uint32_t max_;
    std::uint32_t current_ = 0;
    std::uint32_t locks_ = 0;
};

// Rows of |pitch| bytes, either in memory of its own or in the caller's.
class Image2DBuffer final : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    // The length is |pitch| × height, widened to 64 bits first because the absolute value of the
    // smallest int32 does not fit in 32. The narrowing back loses nothing, since both factories
    // refuse sizes above the uint32 range. A pitch of -400 with 3 rows gives 1200.
    Image2DBuffer(std::unique_ptr<std::uint8_t[], FreeDeleter> owned, std::uint8_t* start, std::int32_t pitch,
                  std::uint32_t height, IUnknown* keepAlive)
        : owned_(std::move(owned)), start_(start), pitch_(pitch), height_(height), keepAlive_(keepAlive),
          length_(static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(pitch)) * height)),
          current_(length_) {}

    // IMFMediaBuffer: the memory from its start.
    HRESULT Lock(std::uint8_t** buffer, std::uint32_t* maxLength, std::uint32_t* currentLength) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = start_;
        if (maxLength != nullptr) *maxLength = length_;
        if (currentLength != nullptr) *currentLength = current_;
        ++locks_;
        return S_OK;
    }
    // Lock and Lock2D share one count, so either unlock call can end either kind of lock.
    HRESULT Unlock() override { return Release2DLock(); }
    HRESULT GetCurrentLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = current_;
        return S_OK;
    }
    HRESULT SetCurrentLength(std::uint32_t length) override {
        if (length > length_) return E_INVALIDARG;
        current_ = length;
        return S_OK;
    }
    HRESULT GetMaxLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = length_;
        return S_OK;
    }

    // IMF2DBuffer2.
    HRESULT Lock2D(std::uint8_t** scanline0, std::int32_t* pitch) override {
        if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
        *scanline0 = Scanline0();
        *pitch = pitch_;
        ++locks_;
        return S_OK;
    }
    HRESULT Unlock2D() override { return Release2DLock(); }
    HRESULT GetScanline0AndPitch(std::uint8_t** scanline0, std::int32_t* pitch) override {
        if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
        // A plain Lock satisfies this check too, as the count does not record which call took it.
        if (locks_ == 0) return E_UNEXPECTED;
        *scanline0 = Scanline0();
        *pitch = pitch_;
        return S_OK;
    }
    HRESULT IsContiguousFormat(bool* contiguous) override {
        if (contiguous == nullptr) return E_POINTER;
        *contiguous = pitch_ > 0;
        return S_OK;
    }
    HRESULT GetContiguousLength(std::uint32_t* length) override {
        if (length == nullptr) return E_POINTER;
        *length = length_;
        return S_OK;
    }
    // The flags are ignored: reading and writing get the same access. The two extra pointers are
    // checked before Lock2D, so a failure here never leaves a lock held.
    HRESULT Lock2DSize(MF2DBuffer_LockFlags /*flags*/, std::uint8_t** scanline0, std::int32_t* pitch,
                       std::uint8_t** bufferStart, std::uint32_t* bufferLength) override {
        if (bufferStart == nullptr || bufferLength == nullptr) return E_POINTER;
        HRESULT hr = Lock2D(scanline0, pitch);
        if (SUCCEEDED(hr)) {
            *bufferStart = start_;
            *bufferLength = length_;
        }
        return hr;
    }

private:
    // start_ is the lowest address, so with a negative pitch the top row is the last one in
    // memory. A pitch of -400 with 3 rows puts it at start_ + 400 × 2 = 800. The factories reject
    // a height of 0, which keeps height - 1 from wrapping.
    std::uint8_t* Scanline0() const noexcept {
        return pitch_ >= 0 ? start_ : start_ + static_cast<std::size_t>(-static_cast<std::int64_t>(pitch_)) * (height_ - 1);
    }
    HRESULT Release2DLock() {
        if (locks_ == 0) return E_UNEXPECTED;
        --locks_;
        return S_OK;
    }

    // Null for wrapped memory; otherwise start_ points into this block.
    std::unique_ptr<std::uint8_t[], FreeDeleter> owned_;
    std::uint8_t* const start_;
    const std::int32_t pitch_;
    const std::uint32_t height_;
    Ref<IUnknown> keepAlive_;
    // Must stay declared before current_, which is initialised from it: members are initialised in
    // declaration order.
    const std::uint32_t length_;
    std::uint32_t current_;
    std::uint32_t locks_ = 0;
};

// Gives null when the allocation fails, which callers turn into E_OUTOFMEMORY. The size is rounded
// up to a multiple of the alignment, as aligned_alloc expects: 0 and 1 become 64, 65 becomes 128.
std::unique_ptr<std::uint8_t[], FreeDeleter> Allocate(std::size_t size) {
    // 64-byte alignment suits SIMD copies and scalers; at least one byte so the pointer is never null.
    std::size_t rounded = ((size == 0 ? 1 : size) + 63) / 64 * 64;
    return std::unique_ptr<std::uint8_t[], FreeDeleter>(static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded)));
}

}  // namespace

HRESULT MFCreateMemoryBuffer(std::uint32_t maxLength, IMFMediaBuffer** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto data = Allocate(maxLength);
    if (!data) return E_OUTOFMEMORY;
    return MakeRef<MemoryBuffer>(std::move(data), maxLength).CopyTo(out);
}

HRESULT MFCreate2DMediaBuffer(std::uint32_t width, std::uint32_t height, const Guid& format, bool bottomUp,
                              IMFMediaBuffer** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (format != MFVideoFormat_ARGB32 && format != MFVideoFormat_RGB32) {
        return MF_E_INVALIDMEDIATYPE;
    }
    std::uint64_t stride = std::uint64_t{width} * 4;
    std::uint64_t size = stride * height;
    // The stride has to fit the signed 32-bit pitch, which also makes negating it for bottom-up
    // images well defined. For a width of 100 and a height of 3 the stride is 400 and the size
    // 1200. A stride large enough to make the product wrap is already refused by its own test.
    if (width == 0 || height == 0 || stride > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
        size > std::numeric_limits<std::uint32_t>::max()) {
        return E_INVALIDARG;
    }
    auto data = Allocate(size);
    if (!data) return E_OUTOFMEMORY;
    // Taken before the move below, which empties data.
    std::uint8_t* start = data.get();
    auto pitch = static_cast<std::int32_t>(stride);
    return MakeRef<Image2DBuffer>(std::move(data), start, bottomUp ? -pitch : pitch, height, nullptr)
        .CopyTo(out);
}

HRESULT MFCreateWrapped2DBuffer(std::uint8_t* scanline0, std::int32_t pitch, std::uint32_t height,
                                IUnknown* keepAlive, IMFMediaBuffer** out) {
    if (out == nullptr || scanline0 == nullptr) return E_POINTER;
    *out = nullptr;
    std::uint64_t size = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(pitch))) * height;
    if (pitch == 0 || height == 0 || size > std::numeric_limits<std::uint32_t>::max()) {
        return E_INVALIDARG;
    }
    // Turns the caller's top row into the lowest address, the reverse of Scanline0. With a pitch
    // of -400 and 3 rows, start lies 800 bytes before scanline0, and Scanline0 adds the 800 back.
    std::uint8_t* start =
        pitch >= 0 ? scanline0 : scanline0 - static_cast<std::size_t>(-static_cast<std::int64_t>(pitch)) * (height - 1);
    return MakeRef<Image2DBuffer>(nullptr, start, pitch, height, keepAlive).CopyTo(out);
}

HRESULT MFCopyImage(std::uint8_t* dst, std::int32_t dstPitch, const std::uint8_t* src, std::int32_t srcPitch,
                    std::uint32_t widthInBytes, std::uint32_t lines) {
    if ((dst == nullptr || src == nullptr) && lines != 0 && widthInBytes != 0) return E_POINTER;
    // When rows are packed without padding in both images, one copy covers them all. Equal pitches
    // wider than the row take the loop instead, so the padding bytes of dst stay untouched.
    if (dstPitch == srcPitch && dstPitch > 0 && static_cast<std::uint32_t>(dstPitch) == widthInBytes) {
        std::memcpy(dst, src, std::size_t{widthInBytes} * lines);
        return S_OK;
    }
    for (std::uint32_t y = 0; y < lines; ++y) {
        // The pitch is widened to a signed type before the multiplication; int32 times uint32
        // would be computed unsigned and turn a negative pitch into a large forward offset.
        std::memcpy(dst + static_cast<std::ptrdiff_t>(dstPitch) * y, src + static_cast<std::ptrdiff_t>(srcPitch) * y,
                    widthInBytes);
    }
    return S_OK;
}

}  // namespace Rivulo::Platform::Media
