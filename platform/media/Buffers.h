#pragma once

// Media buffers.
//
// IMFMediaBuffer: a block of bytes with a maximum and a current length; Lock gives the start of the
// memory, Unlock ends the access (locks nest: each Lock needs its Unlock).
// IMF2DBuffer: an image of rows. Lock2D gives scanline 0 (the top row) and the pitch, the signed
// distance in bytes from one row to the next: a bottom-up image has a negative pitch, its scanline 0
// lying at the end of the memory. Lock on such a buffer still gives the start of the memory.
// Buffers are not synchronised: one user at a time (the pipeline hands a sample from step to step).

#include <cstdint>
#include <vector>

#include "platform/media/Guid.h"
#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

class IMFMediaBuffer : public virtual IUnknown {
public:
    // Any out may be null.
    virtual HRESULT Lock(std::uint8_t** buffer, std::uint32_t* maxLength, std::uint32_t* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(std::uint32_t* length) = 0;
    // E_INVALIDARG above the maximum length.
    virtual HRESULT SetCurrentLength(std::uint32_t length) = 0;
    virtual HRESULT GetMaxLength(std::uint32_t* length) = 0;

protected:
    ~IMFMediaBuffer() override;
};

class IMF2DBuffer : public virtual IUnknown {
public:
    virtual HRESULT Lock2D(std::uint8_t** scanline0, std::int32_t* pitch) = 0;
    virtual HRESULT Unlock2D() = 0;
    // Only while locked (E_UNEXPECTED otherwise).
    virtual HRESULT GetScanline0AndPitch(std::uint8_t** scanline0, std::int32_t* pitch) = 0;
    virtual HRESULT IsContiguousFormat(bool* contiguous) = 0;
    virtual HRESULT GetContiguousLength(std::uint32_t* length) = 0;

protected:
    ~IMF2DBuffer() override;
};

enum MF2DBuffer_LockFlags : std::uint32_t {
    MF2DBuffer_LockFlags_Read = 1,
    MF2DBuffer_LockFlags_Write = 2,
    MF2DBuffer_LockFlags_ReadWrite = 3,
};

class IMF2DBuffer2 : public IMF2DBuffer {
public:
    // Also the memory's start and length (for bound checks by the caller).
    virtual HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, std::uint8_t** scanline0, std::int32_t* pitch,
                               std::uint8_t** bufferStart, std::uint32_t* bufferLength) = 0;

protected:
    ~IMF2DBuffer2() override;
};

// A buffer of maxLength bytes in memory, current length 0.
HRESULT MFCreateMemoryBuffer(std::uint32_t maxLength, IMFMediaBuffer** out);

// A 2D buffer (IMFMediaBuffer + IMF2DBuffer2) for an image of width × height in format (the 4-byte
// formats MFVideoFormat_ARGB32 and MFVideoFormat_RGB32; others give MF_E_INVALIDMEDIATYPE). Rows are
// width × 4 bytes; bottomUp gives a negative pitch. The current length is the image size.
HRESULT MFCreate2DMediaBuffer(std::uint32_t width, std::uint32_t height, const Guid& format, bool bottomUp,
                              IMFMediaBuffer** out);

// A 2D buffer over memory the caller owns (a sink's frame): scanline0 and pitch as Lock2D gives them,
// rows of |pitch| bytes. keepAlive (may be null) is held as long as the buffer lives.
HRESULT MFCreateWrapped2DBuffer(std::uint8_t* scanline0, std::int32_t pitch, std::uint32_t height,
                                IUnknown* keepAlive, IMFMediaBuffer** out);

// Copies lines rows of widthInBytes from src to dst; either pitch may be negative.
HRESULT MFCopyImage(std::uint8_t* dst, std::int32_t dstPitch, const std::uint8_t* src, std::int32_t srcPitch,
                    std::uint32_t widthInBytes, std::uint32_t lines);

}  // namespace Rivulo::Platform::Media
