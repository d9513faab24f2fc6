/*
 * Reads a byte stream through one buffered window, so that the many small reads of element headers
 * seldom reach the stream. Position is the offset of the next byte to deliver and BufferPosition
 * its index in the window, so the two must advance together; their difference is where the window
 * starts. Both read methods drain the window and refill it when BufferPosition reaches
 * BufferLength. Seek moves inside the window if it can, and otherwise moves the stream and empties
 * the window.
 */
#include "components/matroska/reader/StreamReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace MatroskaReader {

namespace Media = Rivulo::Platform::Media;

CStreamReader::CStreamReader(IMFByteStream* stream) : Stream(stream), Buffer(BufferSize, 0) {}

CStreamReader::~CStreamReader() = default;

HRESULT CStreamReader::ReadThroughWindow(void* destination, std::uint64_t count, std::uint64_t* bytesRead) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (count == 0) {
        // Zero bytes succeed even without a stream or destination, so this test has to come before
        // the next one.
        return S_OK;
    }
    if (destination == nullptr || !Stream) {
        return E_FAIL;
    }
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint64_t copied = 0;
    while (copied < count) {
        if (BufferPosition == BufferLength) {
            std::uint32_t got = 0;
            HRESULT hr = Stream->Read(Buffer.data(), static_cast<std::uint32_t>(Buffer.size()), &got);
            // The end of the stream counts as failure, since the full count was asked for. Bytes
            // copied so far stay in destination, are reported in bytesRead and have moved
            // Position.
            if (FAILED(hr) || got == 0) {
                if (bytesRead != nullptr) {
                    *bytesRead = copied;
                }
                return E_FAIL;
            }
            BufferPosition = 0;
            // A read may deliver less than the buffer holds, so the valid length is what arrived,
            // not Buffer.size().
            BufferLength = got;
        }
        std::uint64_t n = std::min(count - copied, BufferLength - BufferPosition);
        std::memcpy(out + copied, Buffer.data() + BufferPosition, static_cast<std::size_t>(n));
        copied += n;
        BufferPosition += n;
        Position += n;
    }
    if (bytesRead != nullptr) {
        *bytesRead = copied;
    }
    return S_OK;
}

// Works like ReadThroughWindow but grows out as it goes. After a failure, the bytes already
// appended remain in out.
HRESULT CStreamReader::ReadAppend(ByteArray& out, std::uint64_t count) {
    if (!Stream) {
        return E_FAIL;
    }
    out.reserve(static_cast<std::size_t>(out.size() + count));
    std::uint64_t copied = 0;
    while (copied < count) {
        if (BufferPosition == BufferLength) {
            std::uint32_t got = 0;
            HRESULT hr = Stream->Read(Buffer.data(), static_cast<std::uint32_t>(Buffer.size()), &got);
            if (FAILED(hr) || got == 0) {
                return E_FAIL;
            }
            BufferPosition = 0;
            BufferLength = got;
        }
        std::uint64_t n = std::min(count - copied, BufferLength - BufferPosition);
        const std::uint8_t* from = Buffer.data() + BufferPosition;
        out.insert(out.end(), from, from + n);
        copied += n;
        BufferPosition += n;
        Position += n;
    }
    return S_OK;
}

HRESULT CStreamReader::Seek(std::uint64_t offset) {
    // With Position 5000 and BufferPosition 1000 the window starts at 4000, so Seek(4100) just
    // sets BufferPosition to 100. The window's end is allowed as well: the next read finds it
    // drained and refills from there.
    std::uint64_t windowStart = Position - BufferPosition;
    if (offset >= windowStart && offset - windowStart <= BufferLength) {
        BufferPosition = offset - windowStart;
        Position = offset;
        return S_OK;
    }
    // The stream takes a signed offset, so larger values must be ruled out before the cast.
    if (!Stream || offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !FitsInStream(offset)) {
        return E_FAIL;
    }
    std::uint64_t current = 0;
    HRESULT hr = Stream->Seek(Media::msoBegin, static_cast<std::int64_t>(offset),
                              Media::MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO, &current);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    // The old bytes no longer match the stream's place; two zeros make the next read refill. A
    // failed seek returns earlier and keeps the window usable.
    BufferPosition = 0;
    BufferLength = 0;
    Position = current;
    return S_OK;
}

HRESULT CStreamReader::GetLength(std::uint64_t* length) {
    if (length == nullptr) {
        return E_POINTER;
    }
    if (!Stream) {
        return E_FAIL;
    }
    HRESULT hr = Stream->GetLength(length);
    if (SUCCEEDED(hr)) {
        knownLength_ = *length;
    }
    return hr;
}

// Asks the stream just when end lies past the last length seen, which saves calls and still
// notices a file that has grown. An end equal to the length fits.
bool CStreamReader::FitsInStream(std::uint64_t end) {
    if (end <= knownLength_) {
        return true;
    }
    std::uint64_t length = 0;
    return SUCCEEDED(GetLength(&length)) && end <= length;
}

}  // namespace MatroskaReader
