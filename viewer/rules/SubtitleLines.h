#pragma once

// The lines of a VobSub index (".idx") that the viewer reads: "id: xx, index: N" opens a stream of
// language xx, "alt: text" renames the stream listed last. Qt-free; pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace Orvel::UI::Viewer::Rules {

// An index bigger than this is not read: it yields no entries.
inline constexpr std::uint64_t kMaxIdxFileSize = 16u * 1024 * 1024;

struct IdxStream {
    std::string Code;  // the two characters after "id: "
    std::string Id;    // the text after "index: ", trimmed; the code when the line has none
    bool operator==(const IdxStream&) const = default;
};

struct IdxAlt {
    std::string Title;
    bool operator==(const IdxAlt&) const = default;
};

using IdxLine = std::variant<std::monostate, IdxStream, IdxAlt>;

// Leading and trailing white space removed (ASCII white space, as index files use).
std::string_view TrimSpace(std::string_view text) noexcept;

// One line of an index file, trimmed first. Lines of other kinds, and "id: " lines shorter than six
// characters, give monostate.
IdxLine ParseIdxLine(std::string_view line);

}  // namespace Orvel::UI::Viewer::Rules
