#pragma once

// Byte streams: what a media source reads its file from.
//
// Reads are synchronous and may block (a stream of a file still downloading waits for its bytes).
// A read at or past the end succeeds with 0 bytes; a short read means the end was reached. Seeking
// past the end is allowed (the next read then gives 0 bytes); a negative position is E_INVALIDARG.
// After Close every call fails with MF_E_SHUTDOWN, and Close also ends a read that is waiting.
// The streams here are thread-safe: one call at a time runs on the position.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

enum MFBYTESTREAM_SEEK_ORIGIN : std::uint32_t { msoBegin = 0, msoCurrent = 1 };

inline constexpr std::uint32_t MFBYTESTREAM_IS_READABLE = 0x001;
inline constexpr std::uint32_t MFBYTESTREAM_IS_WRITABLE = 0x002;
inline constexpr std::uint32_t MFBYTESTREAM_IS_SEEKABLE = 0x004;
inline constexpr std::uint32_t MFBYTESTREAM_IS_REMOTE = 0x008;
inline constexpr std::uint32_t MFBYTESTREAM_HAS_SLOW_SEEK = 0x100;
inline constexpr std::uint32_t MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED = 0x200;

inline constexpr std::uint32_t MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO = 0x1;

class IMFByteStream : public virtual IUnknown {
public:
    virtual HRESULT GetCapabilities(std::uint32_t* capabilities) = 0;
    virtual HRESULT GetLength(std::uint64_t* length) = 0;
    virtual HRESULT GetCurrentPosition(std::uint64_t* position) = 0;
    virtual HRESULT SetCurrentPosition(std::uint64_t position) = 0;
    virtual HRESULT IsEndOfStream(bool* endOfStream) = 0;
    // Reads up to count bytes at the current position and moves past them.
    virtual HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    // current (may be null) receives the new position.
    virtual HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, std::int64_t offset, std::uint32_t flags,
                         std::uint64_t* current) = 0;
    virtual HRESULT Close() = 0;

protected:
    ~IMFByteStream() override;
};

// Shared position bookkeeping of the streams below.
class PositionedByteStream : public IMFByteStream {
public:
    HRESULT GetCurrentPosition(std::uint64_t* position) override;
    HRESULT SetCurrentPosition(std::uint64_t position) override;
    HRESULT IsEndOfStream(bool* endOfStream) override;
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override;
    HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, std::int64_t offset, std::uint32_t flags,
                 std::uint64_t* current) override;
    HRESULT Close() override;

protected:
    // Reads at an absolute offset without moving the position; called without the lock held.
    virtual HRESULT ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t* read) = 0;
    // Called once by Close, without the position lock: ends a waiting ReadAt.
    virtual void OnClose() {}
    bool Closed() const noexcept { return closed_.load(std::memory_order_acquire); }

private:
    // Serialises Read and Seek on the position.
    mutable std::mutex mutex_;
    std::uint64_t position_ = 0;
    std::atomic<bool> closed_{false};
};

// A file on disk, read with pread. The length is asked of the file at each GetLength, so a file that
// grows is seen growing.
class FileByteStream final : public PositionedByteStream {
public:
    // Opens path for reading: E_FILE_NOT_FOUND, E_ACCESSDENIED or E_IO when it cannot be opened,
    // E_INVALIDARG for a folder.
    static HRESULT Open(const std::string& path, IMFByteStream** out);

    HRESULT GetCapabilities(std::uint32_t* capabilities) override;
    HRESULT GetLength(std::uint64_t* length) override;

private:
    explicit FileByteStream(int fd) : fd_(fd) {}
    ~FileByteStream() override;
    HRESULT ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override;
    void OnClose() override;

    std::mutex fdMutex_;
    int fd_;
};

// Bytes in memory, for tests and fuzz targets. Capabilities can be narrowed to test refusals.
class MemoryByteStream final : public PositionedByteStream {
public:
    static Ref<MemoryByteStream> Create(std::vector<std::uint8_t> bytes);
    static Ref<MemoryByteStream> Create(std::span<const std::uint8_t> bytes);

    HRESULT GetCapabilities(std::uint32_t* capabilities) override;
    HRESULT GetLength(std::uint64_t* length) override;

    // MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE unless changed here.
    void SetCapabilities(std::uint32_t capabilities);

private:
    explicit MemoryByteStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override;

    const std::vector<std::uint8_t> bytes_;
    std::atomic<std::uint32_t> capabilities_{MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE};
};

}  // namespace Rivulo::Platform::Media
