/*
 * Converts a Frame to bytes and back. EncodeFrame leaves room for the length prefix, appends the
 * fields, and fills in the length once it is known. Reading takes two steps: the caller passes the
 * four header bytes to DecodeFrameLength, reads that many bytes, and gives them to
 * DecodeFramePayload, which walks them with a bounds-checked Reader. Keys and values pass
 * IsValidUtf8 in both directions, and broken input is reported as a FrameError.
 */
#include "platform/ipc/MessageFrame.h"

namespace Rivulo::Platform::Ipc {

namespace {

// Shifts give the same order on every host: 300 is written as 0, 0, 1, 44.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The casts come before the shifts because a byte would otherwise be promoted to signed int, where
// 0x80 or more shifted by 24 does not fit. The caller guarantees four readable bytes.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    if (!IsValidUtf8(text)) {
        throw FrameError("message text is not valid UTF-8");
    }
    // The length counts bytes, not characters: "é" is written as 0, 0, 0, 2 and then its two
    // bytes.
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A cursor over bytes it does not own, which must outlive it. Each read calls Need before it
// touches the data, so pos_ never passes the end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    bool AtEnd() const { return pos_ == data_.size(); }

    uint8_t U8() {
        Need(1);
        return data_[pos_++];
    }

    uint32_t U32() {
        Need(4);
        uint32_t value = GetU32(data_.data() + pos_);
        pos_ += 4;
        return value;
    }

    std::string Text() {
        uint32_t length = U32();
        // Checked before the string is built, so a false length of some billions fails without
        // allocating memory.
        Need(length);
        std::string text(reinterpret_cast<const char*>(data_.data() + pos_), length);
        pos_ += length;
        if (!IsValidUtf8(text)) {
            throw FrameError("message text is not valid UTF-8");
        }
        return text;
    }

private:
    void Need(size_t n) const {
        // Compares with what is left rather than adding n to pos_, a sum that could wrap where
        // size_t has 32 bits. The subtraction cannot wrap, as pos_ is at most the size.
        if (data_.size() - pos_ < n) {
            throw FrameError("frame ends inside a field");
        }
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace

std::vector<uint8_t> EncodeFrame(const Frame& frame) {
    std::vector<uint8_t> out;
    out.resize(kFrameHeaderSize);
    out.push_back(static_cast<uint8_t>(frame.Kind));
    PutU32(out, frame.RequestId);
    if (frame.Kind == FrameKind::Response) {
        out.push_back(static_cast<uint8_t>(frame.Status));
    }
    for (const auto& [key, value] : frame.Message) {
        PutText(out, key);
        PutText(out, value);
        // Checked after each pair, so an oversized message stops growing early. A message without
        // pairs has a payload of 5 or 6 bytes and needs no check.
        if (out.size() - kFrameHeaderSize > kMaxFramePayload) {
            throw FrameError("message is larger than one frame");
        }
    }
    // The cap makes this cast lossless. Request 7 with the single pair "a" = "b" has 1 + 4 + 5 + 5
    // = 15 payload bytes, so the prefix is 0, 0, 0, 15.
    uint32_t payload = static_cast<uint32_t>(out.size() - kFrameHeaderSize);
    out[0] = static_cast<uint8_t>(payload >> 24);
    out[1] = static_cast<uint8_t>(payload >> 16);
    out[2] = static_cast<uint8_t>(payload >> 8);
    out[3] = static_cast<uint8_t>(payload);
    return out;
}

size_t DecodeFrameLength(std::span<const uint8_t, kFrameHeaderSize> header) {
    uint32_t length = GetU32(header.data());
    if (length == 0) {
        throw FrameError("empty frame");
    }
    // A length of exactly 65536 is still accepted, as in EncodeFrame.
    if (length > kMaxFramePayload) {
        throw FrameError("frame of " + std::to_string(length) + " bytes is over the limit");
    }
    return length;
}

Frame DecodeFramePayload(std::span<const uint8_t> payload) {
    if (payload.size() > kMaxFramePayload) {
        throw FrameError("frame is over the limit");
    }
    Reader reader(payload);
    Frame frame;
    uint8_t kind = reader.U8();
    if (kind != static_cast<uint8_t>(FrameKind::Request) &&
        kind != static_cast<uint8_t>(FrameKind::Response)) {
        throw FrameError("unknown frame kind " + std::to_string(kind));
    }
    frame.Kind = static_cast<FrameKind>(kind);
    frame.RequestId = reader.U32();
    if (frame.Kind == FrameKind::Response) {
        uint8_t status = reader.U8();
        // Relies on the status values running from 0 without gaps and on MessageSizeTooLarge being
        // the highest. A status added after it must take its place here.
        if (status > static_cast<uint8_t>(TendrelResponseStatus::MessageSizeTooLarge)) {
            throw FrameError("unknown response status " + std::to_string(status));
        }
        frame.Status = static_cast<TendrelResponseStatus>(status);
    }
    // Pairs have no count, so the payload must end exactly after a value; a single stray byte
    // makes the next U32 throw.
    while (!reader.AtEnd()) {
        std::string key = reader.Text();
        std::string value = reader.Text();
        // emplace keeps the first value and reports false for a key already present.
        if (!frame.Message.emplace(std::move(key), std::move(value)).second) {
            throw FrameError("key repeated in one message");
        }
    }
    return frame;
}

bool IsValidUtf8(std::string_view text) noexcept {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        uint32_t minimum;
        // The lead byte gives the number of continuation bytes, its own payload bits, and the
        // smallest code point that needs this length. For C3 A9, extra is 1 and code starts as 3;
        // the loop below makes it 3 × 64 + 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
            minimum = 0x10000;
        } else {
            // A continuation byte without a lead, or F8 and above.
            return false;
        }
        // n - i includes the lead byte, so it must be greater than extra. A lone C3 at the end
        // gives 1 <= 1 and is refused.
        if (n - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (d & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 decodes
        // to 0x110000 and fails the upper bound.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace Rivulo::Platform::Ipc
