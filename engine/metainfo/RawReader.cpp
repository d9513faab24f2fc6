/*
 * Reads a stream byte by byte or in blocks, with room to look one byte ahead. PeekByte takes a
 * byte from the stream and holds it; ReadByte and Read hand that byte out before they go back to
 * the stream. While a byte is held the stream stands one byte further than the reader, so Position
 * and relative seeks correct for it, and moving elsewhere drops it.
 */
#include "engine/metainfo/RawReader.h"

#include <streambuf>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::BEncoding {

// Bytes come straight from the stream's buffer (no sentry per byte), which also leaves the
// stream's state alone at the end of input: later seeks and position queries still work.

namespace {

using Traits = std::istream::traits_type;

int Next(std::istream& input) {
    std::streambuf* buffer = input.rdbuf();
    if (buffer == nullptr) {
        return -1;
    }
    Traits::int_type b = buffer->sbumpc();
    // Through uint8_t the byte 0xFF comes out as 255; as a signed char it would be -1 and look
    // like the end of input.
    return Traits::eq_int_type(b, Traits::eof()) ? -1 : static_cast<uint8_t>(Traits::to_char_type(b));
}

}  // namespace

int RawReader::PeekByte() {
    if (!hasPeek_) {
        int b = Next(*input_);
        if (b < 0) {
            return -1;
        }
        peeked_ = static_cast<uint8_t>(b);
        hasPeek_ = true;
    }
    return peeked_;
}

int RawReader::ReadByte() {
    if (hasPeek_) {
        hasPeek_ = false;
        return peeked_;
    }
    return Next(*input_);
}

size_t RawReader::Read(std::span<uint8_t> buffer, size_t offset, size_t count) {
    // Subtracting cannot wrap as offset + count could: with 10 bytes, offset 4 and count 7, 7 > 6
    // throws.
    if (offset > buffer.size() || count > buffer.size() - offset) {
        throw IndexOutOfRangeException();
    }
    if (count == 0) {
        return 0;
    }
    size_t stored = 0;
    if (hasPeek_) {
        buffer[offset] = peeked_;
        hasPeek_ = false;
        stored = 1;
    }
    if (stored < count && input_->rdbuf() != nullptr) {
        stored += static_cast<size_t>(input_->rdbuf()->sgetn(reinterpret_cast<char*>(buffer.data() + offset + stored),
                                                             static_cast<std::streamsize>(count - stored)));
    }
    return stored;
}

int64_t RawReader::Position() {
    if (input_->rdbuf() == nullptr) {
        return -1;
    }
    auto position = static_cast<int64_t>(input_->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    if (position < 0) {
        return position;
    }
    return hasPeek_ ? position - 1 : position;
}

void RawReader::SetPosition(int64_t position) {
    if (position == Position()) {
        return;
    }
    hasPeek_ = false;
    // seekg does nothing while failbit is set, so a failure left by earlier use is cleared first;
    // badbit stays.
    input_->clear(input_->rdstate() & ~(std::ios_base::eofbit | std::ios_base::failbit));
    input_->seekg(static_cast<std::streamoff>(position), std::ios_base::beg);
}

int64_t RawReader::Seek(int64_t offset, std::ios_base::seekdir origin) {
    // With the held byte at 9 the stream is at 10, so Seek(3, cur) moves it by 2, to 12, which is
    // 9 + 3.
    if (hasPeek_ && origin == std::ios_base::cur) {
        offset -= 1;
    }
    hasPeek_ = false;
    input_->clear(input_->rdstate() & ~(std::ios_base::eofbit | std::ios_base::failbit));
    input_->seekg(static_cast<std::streamoff>(offset), origin);
    return static_cast<int64_t>(input_->tellg());
}

int64_t RawReader::Length() {
    if (!CanSeek()) {
        throw NotSupportedException();
    }
    std::streambuf* buffer = input_->rdbuf();
    auto current = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    auto end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    // Back to where it was, so that a held byte still fits the stream's position.
    buffer->pubseekpos(current, std::ios_base::in);
    return static_cast<int64_t>(end);
}

bool RawReader::CanSeek() {
    return input_->rdbuf() != nullptr &&
           input_->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in) != std::streampos(-1);
}

}  // namespace Zelvano::BEncoding
