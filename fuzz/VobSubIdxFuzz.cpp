// Reads bytes as a VobSub index over a small .sub of one unit, and loads its entries.
#include <cstddef>
#include <cstdint>
#include <span>

#include "components/subtitles/Text.h"
#include "components/subtitles/VobSubReader.h"
#include "components/subtitles/tests/VobSubWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Captivo;
    if (size > 64 * 1024) {
        return 0;
    }
    // Built on the first call and shared by later ones, so the index text is the only thing that
    // varies between inputs.
    static const std::vector<std::uint8_t> sub = [] {
        Testing::Picture p;
        p.Left = 4;
        p.Top = 4;
        p.Width = 16;
        p.Height = 6;
        // One value for each pixel: 16 wide by 6 high makes 96, so a change to either size must
        // change this count too.
        p.Values.assign(96, 1);
        std::vector<std::uint8_t> out;
        Testing::PackUnit(out, Testing::EncodeUnit(p));
        // The same picture goes in a second time with 0x21 as the last argument, where the first
        // call leaves the default.
        Testing::PackUnit(out, Testing::EncodeUnit(p), 0x21);
        return out;
    }();
    VobSubReader reader(DecodeSubtitleText(std::span<const std::uint8_t>(data, size)), sub, U"0");
    const BuildContext context{{320, 240}, {20, 20}, nullptr, nullptr};
    reader.Load(context);
    return 0;
}
