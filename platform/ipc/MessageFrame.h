#pragma once

// The wire form of the app-service link. Each frame is a 32-bit big-endian payload length followed by
// the payload:
//
//   u8  kind            1 request, 2 response
//   u32 request id      big-endian; a response echoes the id of the request it answers
//   u8  status          responses only: a TendrelResponseStatus value
//   pairs until the end of the payload, each
//       u32 key length, key bytes, u32 value length, value bytes   (lengths big-endian, text UTF-8)
//
// The payload is at most kMaxFramePayload bytes; a reader checks the length before it allocates.
// Keys are unique within a message. Anything else is a bad frame, and a bad frame ends the link.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Rivulo::Platform::Ipc {

// A message: text keys with text values.
using ValueSet = std::map<std::string, std::string>;

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kMaxFramePayload = 64 * 1024;

enum class FrameKind : uint8_t { Request = 1, Response = 2 };

enum class TendrelResponseStatus : uint8_t {
    Success = 0,
    Failure = 1,                 // the other side did not answer the request (or the link ended first)
    ResourceLimitsExceeded = 2,  // the other side had too many requests running
    MessageSizeTooLarge = 3,     // the message does not fit one frame
};

struct Frame {
    FrameKind Kind = FrameKind::Request;
    uint32_t RequestId = 0;
    TendrelResponseStatus Status = TendrelResponseStatus::Success;  // responses only
    ValueSet Message;
};

class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole frame, length prefix included. Throws FrameError when the payload would exceed the cap
// or a key or value is not valid UTF-8.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// Reads the length prefix and checks it against the cap (an empty payload is also refused).
size_t DecodeFrameLength(std::span<const uint8_t, kFrameHeaderSize> header);

// Decodes one payload (without its length prefix). Throws FrameError for anything malformed.
Frame DecodeFramePayload(std::span<const uint8_t> payload);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace Rivulo::Platform::Ipc
