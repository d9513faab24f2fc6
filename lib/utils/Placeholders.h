#pragma once

// Splitting a format text with numbered placeholders ("Open {0} or {1}") into literal runs and
// placeholder indices. A placeholder is '{', one ASCII digit and '}'; any other '{' belongs to
// nothing and is dropped, so "Value {10}" gives the runs "Value " and "10}". The scanner is written
// by hand: it stops on every input and reads each byte a bounded number of times.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Orvel::UI::Helper {

struct FormatSegment {
    std::string Run;                 // literal text; empty when the segment is a placeholder only
    std::optional<size_t> Placeholder;  // the digit of a placeholder following the run
};

// Every match of the format in order: a literal run (possibly empty), then a placeholder or none.
std::vector<FormatSegment> SplitFormat(std::string_view format);

// One inline of the result: a run of text, or the placeholder at an index.
using InlinePart = std::variant<std::string, size_t>;

// The inlines of the format for `placeholderCount` placeholders; nullopt when the format is empty or
// names a placeholder that is not there (the text block is then left as it was).
std::optional<std::vector<InlinePart>> BuildInlines(std::string_view format, size_t placeholderCount);

}  // namespace Orvel::UI::Helper
