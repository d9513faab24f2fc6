// Decodes bytes as subtitle text and loads them as an SRT file with layouts, then as one embedded
// sample. Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Captivo;
    if (size > 16 * 1024) {
        return 0;
    }
    static Graphics::TextFactory factory;
    Graphics::TextFormat format;
    format.Size = 12;
    const BuildContext context{{320, 240}, {20, 20}, &factory, &format};
    const std::span<const std::uint8_t> bytes(data, size);
    SrtReader reader(DecodeSubtitleText(bytes));
    const auto entries = reader.Load(context);
    for (const auto& [start, entry] : entries) {
        entry->GetSize();
    }
    reader.FromSample(0, 10'000'000, bytes, context);
    return 0;
}
