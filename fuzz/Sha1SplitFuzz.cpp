// Incremental SHA-1 must equal one-shot SHA-1 wherever the input is split. The first bytes choose
// the split points; the rest is the data.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/crypto/Hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    size_t splits = data[0] % 8;
    if (size < 1 + splits * 2) {
        return 0;
    }
    std::vector<size_t> lengths;
    for (size_t i = 0; i < splits; ++i) {
        lengths.push_back(static_cast<size_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i]);
    }
    std::span<const uint8_t> payload(data + 1 + splits * 2, size - 1 - splits * 2);

    Rivulo::Platform::Sha1 sha;
    size_t pos = 0;
    for (size_t n : lengths) {
        n = std::min(n, payload.size() - pos);
        sha.Append(payload.subspan(pos, n));
        pos += n;
    }
    sha.Append(payload.subspan(pos));
    if (sha.Finish() != Rivulo::Platform::Sha1::Compute(payload)) {
        std::abort();
    }
    return 0;
}
