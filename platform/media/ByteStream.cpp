/*
 * Byte streams with a shared read position, over a regular file or over bytes in memory. The base
 * class owns the position and the closed flag and turns Read into a positioned ReadAt, which each
 * stream supplies along with its length. Read holds the position mutex while a file's ReadAt takes
 * the descriptor mutex, so the locks must be taken in that order. Close takes no position mutex:
 * it sets the flag first, then lets the stream release what it holds.
 */
#include "platform/media/ByteStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Rivulo::Platform::Media {

IMFByteStream::~IMFByteStream() = default;

HRESULT PositionedByteStream::GetCurrentPosition(std::uint64_t* position) {
    if (position == nullptr) {
        return E_POINTER;
    }
    if (Closed()) {
        return MF_E_SHUTDOWN;
    }
    std::lock_guard lock(mutex_);
    *position = position_;
    return S_OK;
}

// The bound keeps the cast to the signed offset of Seek from turning negative.
HRESULT PositionedByteStream::SetCurrentPosition(std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return E_INVALIDARG;
    }
    return Seek(msoBegin, static_cast<std::int64_t>(position), 0, nullptr);
}

HRESULT PositionedByteStream::IsEndOfStream(bool* endOfStream) {
    if (endOfStream == nullptr) {
        return E_POINTER;
    }
    if (Closed()) {
        return MF_E_SHUTDOWN;
    }
    // The length is fetched before the position mutex is taken, so it is a snapshot. An empty
    // stream is at its end at once, and so is a position set beyond the end.
    std::uint64_t length = 0;
    HRESULT hr = GetLength(&length);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(mutex_);
    *endOfStream = position_ >= length;
    return S_OK;
}

HRESULT PositionedByteStream::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) {
    if (read == nullptr || (buffer == nullptr && count != 0)) {
        return E_POINTER;
    }
    *read = 0;
    if (Closed()) {
        return MF_E_SHUTDOWN;
    }
    // Held across ReadAt, so concurrent reads get consecutive ranges rather than the same bytes
    // twice.
    std::lock_guard lock(mutex_);
    if (count == 0) {
        return S_OK;
    }
    std::uint32_t got = 0;
    HRESULT hr = ReadAt(position_, buffer, count, &got);
    if (FAILED(hr)) {
        return hr;
    }
    // Close may have run during ReadAt. The read then fails as a whole: the position stays and the
    // count remains 0, even if bytes already reached the buffer.
    if (Closed()) {
        return MF_E_SHUTDOWN;
    }
    position_ += got;
    *read = got;
    return S_OK;
}

// Accepts only the start and the current position as origin, and does not check the target against
// the length: reads from beyond the end give 0 bytes. From position 100, an offset of -30 leads to
// 70, while -101 gives E_INVALIDARG and leaves the position at 100.
HRESULT PositionedByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, std::int64_t offset, std::uint32_t /*flags*/,
                                   std::uint64_t* current) {
    if (Closed()) {
        return MF_E_SHUTDOWN;
    }
    std::lock_guard lock(mutex_);
    std::int64_t base = 0;
    if (origin == msoCurrent) {
        base = static_cast<std::int64_t>(position_);
    } else if (origin != msoBegin) {
        return E_INVALIDARG;
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        return E_INVALIDARG;
    }
    position_ = static_cast<std::uint64_t>(target);
    if (current != nullptr) {
        *current = position_;
    }
    return S_OK;
}

HRESULT PositionedByteStream::Close() {
    // The exchange lets exactly one caller through to OnClose; later calls succeed without doing
    // anything.
    if (closed_.exchange(true, std::memory_order_acq_rel)) {
        return S_OK;
    }
    OnClose();
    return S_OK;
}

// File.

HRESULT FileByteStream::Open(const std::string& path, IMFByteStream** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return HResultFromErrno(errno);
    }
    struct stat st {};
    // Only regular files pass, as they have a size and allow reads at an offset. The descriptor
    // has no owner yet, so it must be closed here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return E_INVALIDARG;
    }
    return Ref<FileByteStream>(new FileByteStream(fd)).CopyTo(out);
}

FileByteStream::~FileByteStream() {
    // Closes the descriptor of a stream that was never closed. After Close it does nothing,
    // because fd_ is already -1.
    OnClose();
}

void FileByteStream::OnClose() {
    // Waits for a ReadAt in progress to finish before closing.
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

HRESULT FileByteStream::GetCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr) {
        return E_POINTER;
    }
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

HRESULT FileByteStream::GetLength(std::uint64_t* length) {
    if (length == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(fdMutex_);
    if (fd_ < 0) {
        return MF_E_SHUTDOWN;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        return HResultFromErrno(errno);
    }
    *length = static_cast<std::uint64_t>(st.st_size);
    return S_OK;
}

HRESULT FileByteStream::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                               std::uint32_t* read) {
    // The descriptor lock keeps Close from closing (and the number from being reused) under a pread.
    std::lock_guard lock(fdMutex_);
    if (fd_ < 0) {
        return MF_E_SHUTDOWN;
    }
    // An offset that off_t cannot hold counts as past the end, not as an error.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        *read = 0;
        return S_OK;
    }
    std::uint32_t done = 0;
    // pread may return less than asked, so the loop goes on until count is reached or 0 marks the
    // end of the file. A short result therefore means the end. An error after some bytes fails the
    // whole call.
    while (done < count) {
        ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HResultFromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    *read = done;
    return S_OK;
}

// Memory.

Ref<MemoryByteStream> MemoryByteStream::Create(std::vector<std::uint8_t> bytes) {
    return Ref<MemoryByteStream>(new MemoryByteStream(std::move(bytes)));
}

// Copies the bytes, so the caller's span need not outlive the stream.
Ref<MemoryByteStream> MemoryByteStream::Create(std::span<const std::uint8_t> bytes) {
    return Create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

HRESULT MemoryByteStream::GetCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr) {
        return E_POINTER;
    }
    *capabilities = capabilities_.load(std::memory_order_relaxed);
    return S_OK;
}

HRESULT MemoryByteStream::GetLength(std::uint64_t* length) {
    if (length == nullptr) {
        return E_POINTER;
    }
    if (Closed()) {
        return MF_E_SHUTDOWN;
    }
    *length = bytes_.size();
    return S_OK;
}

// Changes only what GetCapabilities reports; Read and Seek do not consult it. Relaxed order is
// enough because no other data is published through this value.
void MemoryByteStream::SetCapabilities(std::uint32_t capabilities) {
    capabilities_.store(capabilities, std::memory_order_relaxed);
}

HRESULT MemoryByteStream::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                                 std::uint32_t* read) {
    *read = 0;
    // Comes first so that the subtraction below cannot wrap. With 10 bytes, offset 8 and count 5,
    // the result is 2 bytes; offset 10 gives 0 and S_OK.
    if (offset >= bytes_.size()) {
        return S_OK;
    }
    std::uint64_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    *read = static_cast<std::uint32_t>(n);
    return S_OK;
}

}  // namespace Rivulo::Platform::Media
