// Decodes bytes as program-stream packs at position 0, and as an embedded sample (bare unit or packs)
// through a VobSub reader with a fixed palette.
#include <cstddef>
#include <cstdint>
#include <span>

#include "components/subtitles/SpuDecoder.h"
#include "components/subtitles/VobSubReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Captivo;
    if (size > 64 * 1024) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data, size);
    SpuDecoder decoder;
    decoder.Colors.assign(16, {1, 1, 1, 1});
    DecodeSpu(decoder, bytes, 0);
    static VobSubReader reader(
        U"size: 720x480\npalette: 000000, ffffff, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 808080, 404040, "
        U"800000, 008000, 000080, 808000, 800080, 008080\n",
        {}, U"0");
    const BuildContext context{{320, 240}, {20, 20}, nullptr, nullptr};
    reader.FromSample(0, 10, bytes, context);
    return 0;
}
