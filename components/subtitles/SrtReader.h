#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "components/subtitles/SubtitleReader.h"

namespace Captivo {

// One SRT entry header found in a text.
struct SrtHeader {
    std::size_t Begin = 0;  // first character of the number line
    std::size_t End = 0;    // first character after the time line
    std::int64_t Start = 0;
    std::int64_t Stop = 0;
};

// The next header at or after from (at a line start), or false. Positions count the view's units:
// characters, or the bytes of UTF-8 text.
bool FindSrtHeader(std::u32string_view text, std::size_t from, SrtHeader& header);
bool FindSrtHeader(std::string_view text, std::size_t from, SrtHeader& header);

// Numbers of a time line saturate here, so no time overflows.
inline constexpr std::int64_t kSrtNumberLimit = 999'999;

// The dialogue of an SSA/ASS event line ("ReadOrder,Layer,Style,...,Text"), or the whole text when it is
// not one.
std::u32string_view StripSsaEventFields(std::u32string_view text);

// Holds the whole decoded text as UTF-8. Load finds every entry header; with a layout cache in the
// context each entry is laid out only when first placed or drawn (through the cache), else at once.
class SrtReader final : public SubtitleReader {
public:
    explicit SrtReader(std::u32string_view text);
    // Text already decoded to UTF-8 (DecodeSubtitleBytes).
    explicit SrtReader(std::string utf8);

    Collection Load(const BuildContext& context) override;
    std::shared_ptr<ISubtitle> FromSample(std::int64_t start, std::int64_t end, std::span<const std::uint8_t> bytes,
                                          const BuildContext& context) override;

private:
    std::shared_ptr<const std::string> text_;
};

}  // namespace Captivo
