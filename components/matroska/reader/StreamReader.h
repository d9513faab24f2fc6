#pragma once

// CStreamReader: the buffered reader under the whole Matroska reader. It reads an IMFByteStream
// through a 256 KiB window, so the many small reads of IDs, sizes and values never reach the stream,
// and a seek that lands inside the window only moves an index.
//
// The stream's own position always equals the end of the window. Seek answers with its result: a seek
// past the stream's length (or one the stream refuses) fails and changes nothing, and every caller
// stops on that failure instead of reading on at the old position.
//
// Not thread-safe: the media source serialises all parsing and sample reading. Only the reference
// count is atomic (the file object and the media source release their references independently).

#include <cstdint>
#include <cstring>

#include "components/matroska/reader/Common.h"

namespace MatroskaReader {

class CStreamReader final : public Rivulo::Platform::Media::IUnknown {
public:
    static constexpr std::size_t BufferSize = 0x40000;

    // Takes a reference on the stream; the window starts empty at offset 0.
    explicit CStreamReader(IMFByteStream* stream);

    // S_OK when count bytes were delivered; E_FAIL for a null destination or when the stream ended or
    // failed first (the bytes copied before stay consumed; bytesRead, when given, says how many).
    HRESULT Read(void* destination, std::uint64_t count, std::uint64_t* bytesRead = nullptr) {
        // The common case of small values: the bytes are in the window.
        if (destination != nullptr && count != 0 && count <= BufferLength - BufferPosition) {
            std::memcpy(destination, Buffer.data() + BufferPosition, static_cast<std::size_t>(count));
            BufferPosition += count;
            Position += count;
            if (bytesRead != nullptr) {
                *bytesRead = count;
            }
            return S_OK;
        }
        return ReadThroughWindow(destination, count, bytesRead);
    }

    // Like Read, but appends the bytes to out (no zero-fill of the new room).
    HRESULT ReadAppend(ByteArray& out, std::uint64_t count);

    // Moves to an absolute offset. E_FAIL past the stream's length or when the stream cannot seek;
    // then the window and Position stay as they were.
    HRESULT Seek(std::uint64_t offset);

    // The stream's length, as the stream reports it now.
    HRESULT GetLength(std::uint64_t* length);

    // Whether the bytes up to end (exclusive) lie inside the stream. Asks the stream again only when
    // the last length it reported is too short, so a growing stream is seen growing.
    bool FitsInStream(std::uint64_t end);

    Ref<IMFByteStream> Stream;
    ByteArray Buffer;
    std::uint64_t BufferPosition = 0;
    std::uint64_t BufferLength = 0;
    // Absolute offset of the next byte to deliver.
    std::uint64_t Position = 0;

private:
    ~CStreamReader() override;
    HRESULT ReadThroughWindow(void* destination, std::uint64_t count, std::uint64_t* bytesRead);

    std::uint64_t knownLength_ = 0;
};

}  // namespace MatroskaReader
