// The decoder: one loop over two cursors. Over a contiguous range (every decode but the stream's)
// the cursor is a local the loop keeps in registers: its helpers are inlined or take and return
// the position, so no store of a value's bytes makes it reload. Over a stream it reads through the
// one-byte look-ahead reader, and strings are copied into the document's blocks.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/metainfo/BEncodedDecoding.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedStacks.h"
#include "engine/metainfo/PlainCheck.h"
#include "engine/metainfo/RawReader.h"

namespace Zelvano::BEncoding::Detail {
namespace {

class RangeCursor {
public:
    static constexpr bool Contiguous = true;

    explicit RangeCursor(std::span<const uint8_t> data) noexcept
        : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

    [[gnu::always_inline]] int Peek() const noexcept { return p_ != end_ ? *p_ : -1; }
    [[gnu::always_inline]] void Skip() noexcept { ++p_; }
    [[gnu::always_inline]] size_t Offset() const noexcept { return static_cast<size_t>(p_ - begin_); }
    // How far past a string's bytes memory may be read.
    const uint8_t* Readable() const noexcept { return end_; }

    // At a digit. The common lengths (one or two digits and a colon) inline.
    [[gnu::always_inline]] std::span<const uint8_t> ReadString(DecodeStacks&) {
        const uint8_t* p = p_;
        size_t n;
        const auto first = static_cast<size_t>(p[0] - '0');
        if (end_ - p >= 3 && p[1] == ':') {
            n = first;
            p += 2;
        } else if (end_ - p >= 3 && static_cast<unsigned>(p[1] - '0') < 10 && p[2] == ':') {
            n = first * 10 + static_cast<size_t>(p[1] - '0');
            p += 3;
        } else {
            p = ReadLength(p, end_, n);
        }
        if (static_cast<size_t>(end_ - p) < n) {
            throw BEncodingException(kCouldntDecodeString);
        }
        p_ = p + n;
        return {p, n};
    }

    // At an 'i'. Up to 18 digits cannot pass 64 bits; anything else is read exactly.
    [[gnu::always_inline]] int64_t ReadInteger() {
        const uint8_t* q = p_ + 1;
        const bool negative = q != end_ && *q == '-';
        q += negative ? 1 : 0;
        const uint8_t* const digits = q;
        uint64_t magnitude = 0;
        uint64_t eight;
        if (end_ - q >= 9 && AllDigits(q, eight)) {
            magnitude = eight;
            q += 8;
        }
        while (q != end_ && static_cast<unsigned>(*q - '0') < 10) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
            ++q;
        }
        if (q == end_ || *q != 'e' || q - digits > 18) [[unlikely]] {
            return ReadIntegerExactly();
        }
        p_ = q + 1;
        return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
    }

    // A plain value checked and passed over at once, or false (nothing read).
    bool PassPlain(size_t levelsLeft) {
        if (const uint8_t* after = CheckPlainValue(p_, end_, levelsLeft)) {
            p_ = after;
            return true;
        }
        return false;
    }

private:
    // Whether the 8 bytes at p are all digits, and their value.
    [[gnu::always_inline]] static bool AllDigits(const uint8_t* p, uint64_t& value) noexcept {
        uint64_t word;
        std::memcpy(&word, p, 8);
        const uint64_t high = word & 0xF0F0F0F0F0F0F0F0;
        const uint64_t carry = (word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0;
        if (high != 0x3030303030303030 || carry != 0x3030303030303030) {
            return false;
        }
        // Pairs, then fours, then eight, the first byte being the most significant digit.
        word -= 0x3030303030303030;
        word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FF;
        word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFF;
        word = (word * 10000 + (word >> 32)) & 0x00000000FFFFFFFF;
        value = word;
        return true;
    }

    // Plain digits and a colon in one go; any other form through the general reader.
    [[gnu::noinline]] static const uint8_t* ReadLength(const uint8_t* p, const uint8_t* end, size_t& n) {
        const uint8_t* q = p;
        uint64_t value = 0;
        while (q != end && IsDigit(*q) && q - p < 10) {
            value = value * 10 + static_cast<uint64_t>(*q - '0');
            ++q;
        }
        if (q != end && *q == ':' && value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            n = static_cast<size_t>(value);
            return q + 1;
        }
        SpanSource source(p, end);
        std::string text;
        n = ReadLengthText(source, text);
        return source.Cursor();
    }
    [[gnu::noinline]] int64_t ReadIntegerExactly() {
        SpanSource source(p_, end_);
        const int64_t number = ReadNumber(source);
        p_ = source.Cursor();
        return number;
    }

    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
};

class StreamCursor {
public:
    static constexpr bool Contiguous = false;

    explicit StreamCursor(RawReader& reader) noexcept : reader_(&reader) {}

    int Peek() { return reader_->PeekByte(); }
    int Read() {
        int b = reader_->ReadByte();
        if (b >= 0) {
            ++position_;
        }
        return b;
    }
    void Skip() { Read(); }
    size_t Offset() const noexcept { return position_; }
    const uint8_t* Readable() const noexcept { return nullptr; }

    // The bytes land in the document's blocks, read in chunks that grow with what was actually
    // read, so a declared length that the stream cannot fill never reserves much more than the
    // stream held.
    std::span<const uint8_t> ReadString(DecodeStacks& stacks) {
        std::string text;
        const size_t n = ReadLengthText(*this, text);
        if (n == 0) {
            return {};
        }
        constexpr size_t kFirstChunk = 64 * 1024;
        if (n <= kFirstChunk) {
            auto* bytes = static_cast<uint8_t*>(stacks.Carve(n));
            if (ReadSome(std::span(bytes, n)) != n) {
                throw BEncodingException(kCouldntDecodeString);
            }
            return {bytes, n};
        }
        std::vector<uint8_t> bytes;
        while (bytes.size() < n) {
            const size_t want = std::min(n - bytes.size(), std::max(kFirstChunk, bytes.size()));
            const size_t old = bytes.size();
            bytes.resize(old + want);
            const size_t got = ReadSome(std::span(bytes).subspan(old));
            if (got < want) {
                throw BEncodingException(kCouldntDecodeString);
            }
        }
        auto* copy = static_cast<uint8_t*>(stacks.Carve(n));
        std::memcpy(copy, bytes.data(), n);
        return {copy, n};
    }
    int64_t ReadInteger() { return ReadNumber(*this); }
    bool PassPlain(size_t) noexcept { return false; }

private:
    // Fills the span as far as the input goes.
    size_t ReadSome(std::span<uint8_t> buffer) {
        size_t total = 0;
        while (total < buffer.size()) {
            size_t got = reader_->Read(buffer, total, buffer.size() - total);
            if (got == 0) {
                break;
            }
            total += got;
        }
        position_ += total;
        return total;
    }

    RawReader* reader_;
    size_t position_ = 0;
};

// The key path of the skipped value, if any, is `skip`.
class Decoder : public DecodeStacks {
public:
    Decoder(size_t firstBlock, const DecodeOptions& options, bool copyLong, std::vector<RawValueSpan>* spans,
            std::span<const std::string_view> skip = {})
        : DecodeStacks(firstBlock, options.SharedInput, copyLong, options.SpanDepth, spans), skipPath_(skip) {}

    // `cursor` is left right after the value. Plain: no spans are recorded and nothing is skipped,
    // so the loop leaves out those checks.
    template <bool Plain, class Cursor>
    std::shared_ptr<BEncodedValue> Run(Cursor& cursor) {
        return Loop<Plain>(cursor, cursor);
    }

private:
    // The cursor is a local copy (kept in registers), written back once at the end.
    template <bool Plain, class Cursor>
    std::shared_ptr<BEncodedValue> Loop(Cursor c, Cursor& out) {
        bool asKey = false;
        nextOnPath_ = !skipPath_.empty();
        for (;;) {
            // A value is due.
            BEncodedValue* done = nullptr;
            const size_t at = c.Offset();
            const int b = c.Peek();
            bool opened = false;
            if (IsDigit(b)) {
                const std::span<const uint8_t> bytes = c.ReadString(*this);
                if (Plain || !Skipping()) {
                    done = MakeString(bytes, c.Readable());
                    if constexpr (!Plain) {
                        Record(done, at, c.Offset());
                    }
                } else if (frames_.size() == skipFrom_) {
                    EndSkip(c.Offset());
                }
            } else if (b == 'i') {
                const int64_t number = c.ReadInteger();
                if (asKey) {
                    ThrowNotAString(BEncodedKind::Number);
                }
                if (Plain || !Skipping()) {
                    done = Make<BEncodedNumber>(number);
                    if constexpr (!Plain) {
                        Record(done, at, c.Offset());
                    }
                } else if (frames_.size() == skipFrom_) {
                    EndSkip(c.Offset());
                }
            } else if (b == 'l' || b == 'd') {
                Open(b == 'd', asKey, at);
                c.Skip();
                opened = true;
            } else {
                throw BEncodingException(kCouldNotFind);
            }
            asKey = false;
            if constexpr (!Plain) {
                nextOnPath_ = false;
            }
            if (!opened) {
                if (frames_.empty()) {
                    out = c;
                    return Finish(done);
                }
                Attach(done);
            }
            // Close what ends here until another value is due.
            for (;;) {
                const int next = c.Peek();
                if (next == 'e') {
                    c.Skip();
                    done = Close(c.Offset(), c.Readable());
                    if (frames_.empty()) {
                        out = c;
                        return Finish(done);
                    }
                    Attach(done);
                    continue;
                }
                if (next < 0) {
                    throw BEncodingException(kInvalidData);
                }
                Frame& top = frames_.back();
                if (top.dict) {
                    if (!IsDigit(next)) {
                        asKey = true;  // fails once it is read
                        break;
                    }
                    const std::span<const uint8_t> key = c.ReadString(*this);
                    entries_.Push({key, nullptr});
                    if (!Plain && top.onPath && !Skipping() && OnSkipPath(top, key, c)) {
                        Attach(nullptr);  // passed over at once
                        continue;
                    }
                }
                break;
            }
        }
    }

    // The key just read, of a dictionary on the skipped value's path: true when it names the
    // skipped value and that was passed over at once.
    template <class Cursor>
    [[gnu::always_inline]] bool OnSkipPath(Frame& top, std::span<const uint8_t> key, Cursor& c) {
        const size_t depth = frames_.size() - 1;
        if (BEncodedString::Compare(key, BEncodedString::AsBytes(skipPath_[depth])) != 0) {
            return false;
        }
        if (depth + 1 < skipPath_.size()) {
            nextOnPath_ = true;
            return false;
        }
        StartSkip(top, c.Offset());
        // Most skipped values are plain: one quick walk checks them; anything else is read.
        if (c.PassPlain(static_cast<size_t>(BEncodedValue::MaxDepth) - frames_.size())) {
            EndSkip(c.Offset());
            return true;
        }
        return false;
    }

    std::span<const std::string_view> skipPath_;
};

}  // namespace

DecodeResult DecodeRange(std::span<const uint8_t> data, const DecodeOptions& options,
                         std::span<const std::string_view> skip) {
    DecodeResult result;
    const size_t firstBlock = std::clamp<size_t>(data.size() * 3, 512, DecodeArena::kBlock);
    Decoder decoder(firstBlock, options, options.SharedInput == nullptr, &result.Spans, skip);
    RangeCursor cursor(data);
    result.Value = decoder.Run<false>(cursor);
    result.Skipped = decoder.Skipped();
    result.BytesRead = cursor.Offset();
    return result;
}

std::shared_ptr<BEncodedValue> DecodeRange(std::span<const uint8_t> data) {
    RangeCursor cursor(data);
    return Decoder(std::clamp<size_t>(data.size() * 3, 512, DecodeArena::kBlock), {}, true, nullptr).Run<true>(cursor);
}

std::shared_ptr<BEncodedValue> DecodeStream(RawReader& reader) {
    StreamCursor cursor(reader);
    // Strings read from a stream already lie in the document's blocks.
    return Decoder(DecodeArena::kBlock / 16, {}, false, nullptr).Run<true>(cursor);
}

}  // namespace Zelvano::BEncoding::Detail
