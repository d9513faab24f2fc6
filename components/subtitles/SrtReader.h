#pragma once
#include <string>

#include "components/subtitles/SubtitleReader.h"

namespace Captivo {

// One SRT entry header found in a text.
struct SrtHeader {
    std::size_t Begin = 0;  // first character of the number line
    std::size_t End = 0;    // first character after the time line
    std::int64_t Start = 0;
    std::int64_t Stop = 0;
};

// The next header at or after from (at a line start), or false.
bool FindSrtHeader(std::u32string_view text, std::size_t from, SrtHeader& header);

// Numbers of a time line saturate here, so no time overflows.
inline constexpr std::int64_t kSrtNumberLimit = 999'999;

// The dialogue of an SSA/ASS event line ("ReadOrder,Layer,Style,...,Text"), or the whole text when it is
// not one.
std::u32string_view StripSsaEventFields(std::u32string_view text);

class SrtReader final : public SubtitleReader {
public:
    explicit SrtReader(std::u32string text) : text_(std::move(text)) {}

    Collection Load(const BuildContext& context) override;
    std::shared_ptr<ISubtitle> FromSample(std::int64_t start, std::int64_t end, std::span<const std::uint8_t> bytes,
                                          const BuildContext& context) override;

private:
    std::u32string text_;
};

}  // namespace Captivo
