#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <span>

namespace Zelvano::BEncoding {

// A read-only byte source over a stream with a one-byte look-ahead, which the decoder runs on.
// The stream must outlive the reader.
class RawReader {
public:
    explicit RawReader(std::istream& input, bool strictDecoding = true) noexcept
        : input_(&input), strictDecoding_(strictDecoding) {}

    bool StrictDecoding() const noexcept { return strictDecoding_; }

    // The next byte (0 to 255) without consuming it, or -1 at the end of input.
    int PeekByte();
    // The next byte, or -1 at the end of input.
    int ReadByte();
    // Up to count bytes into buffer[offset...]; the number stored. IndexOutOfRangeException when the
    // range does not fit the buffer.
    size_t Read(std::span<uint8_t> buffer, size_t offset, size_t count);

    // The position in the stream of the next byte this reader hands out.
    int64_t Position();
    void SetPosition(int64_t position);
    // Drops the buffered byte; returns the new position.
    int64_t Seek(int64_t offset, std::ios_base::seekdir origin);
    // NotSupportedException when the stream cannot seek.
    int64_t Length();

    bool CanRead() const { return !input_->bad(); }
    bool CanSeek();
    bool CanWrite() const noexcept { return false; }

private:
    std::istream* input_;
    bool strictDecoding_;
    bool hasPeek_ = false;
    uint8_t peeked_ = 0;
};

}  // namespace Zelvano::BEncoding
