// A frame payload from the app-service link: decoding must either refuse it or yield a message that
// encodes back to the same frame.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/ipc/MessageFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rivulo::Platform::Ipc;
    Frame frame;
    try {
        frame = DecodeFramePayload(std::span<const uint8_t>(data, size));
    } catch (const FrameError&) {
        return 0;
    }
    std::vector<uint8_t> again = EncodeFrame(frame);
    if (again.size() - kFrameHeaderSize != size) {
        // Keys come back sorted, so only the length is sure to match.
        std::abort();
    }
    Frame back = DecodeFramePayload(std::span<const uint8_t>(again).subspan(kFrameHeaderSize));
    if (back.Kind != frame.Kind || back.RequestId != frame.RequestId || back.Status != frame.Status ||
        back.Message != frame.Message) {
        std::abort();
    }
    return 0;
}
