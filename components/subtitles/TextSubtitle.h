#pragma once
// Text entries: override blocks, HTML-like markup, and the laid-out entry.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/subtitles/SubtitleReader.h"

namespace Captivo {

struct SrtFormat {
    std::u32string Name;     // lower-cased; empty for the root
    std::u32string TagText;  // the opening tag as written
    std::int32_t Position = 0;
    std::u32string Text;
    SrtFormat* Parent = nullptr;
    std::vector<std::shared_ptr<SrtFormat>> Children;
};

// Tags open deeper than this stay in the text as written, and so do their closing tags.
inline constexpr int kMaxMarkupDepth = 32;
// A cue's text, with its markup resolved, is drawn up to this many characters and then an ellipsis.
inline constexpr std::size_t kMaxCueCharacters = 4096;
// Font sizes outside are clamped; 0 and negative sizes are ignored.
inline constexpr float kMinFontSize = 1.0f;
inline constexpr float kMaxFontSize = 500.0f;

struct OverrideResult {
    std::u32string Text;
    std::optional<int> Alignment;  // the first \anN digit
};

// Removes {\anN}, {\tag} and {Y:word} blocks.
OverrideResult RemoveOverrideBlocks(std::u32string_view text);

std::shared_ptr<SrtFormat> ParseMarkup(std::u32string_view text);

void ApplyFormatting(const SrtFormat& node, Graphics::TextLayout& layout, std::uint32_t offset);

// A font colour: a CSS name of the table or a hexadecimal number.
Graphics::Color ParseColor(std::u32string_view value);

// What of a cue's raw text is laid out: override blocks removed (the first alignment kept), white
// space trimmed, \h and \N replaced, markup parsed, and the plain text capped.
struct PreparedCue {
    std::shared_ptr<SrtFormat> Markup;
    std::optional<int> Alignment;
};
PreparedCue PrepareCue(std::u32string_view text);

// Null when the layout cannot be made.
std::shared_ptr<ISubtitle> CreateTextSubtitle(std::int64_t start, std::int64_t end, std::u32string_view text,
                                              const BuildContext& context);

}  // namespace Captivo
