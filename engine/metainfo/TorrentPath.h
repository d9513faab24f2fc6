#pragma once

// The one place where a path that comes from outside (a torrent's file paths, its name) is turned
// into a path on disk. Whatever the input, the result stays inside the folder it is resolved
// against: roots are dropped, components that are empty or made only of dots are dropped, and the
// characters Linux forbids in a name (NUL, '/', the controls 0x01-0x1F) are replaced.
//
// Stored relative paths (TorrentFile::Path and FullPath) keep '\' between components, the form the
// rest of the engine splits on; '/' is accepted as a separator on input too.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvano::TorrentPath {

// Separator of the stored relative form.
inline constexpr char Separator = '\\';

// The longest name, in bytes, that Linux file systems take for one component.
inline constexpr size_t MaxNameBytes = 255;

// A name of at most `limit` bytes: a longer one is cut at a UTF-8 character boundary, keeping its
// extension (the part from its last dot, when that is short), and loses the dots the cut leaves at
// its end. Names within the limit come back unchanged.
std::string Shorten(std::string_view name, size_t limit = MaxNameBytes);

// NUL and the control characters 0x01-0x1F.
constexpr bool IsInvalidPathChar(char c) noexcept {
    return static_cast<unsigned char>(c) < 0x20;
}
// The above, plus both separators: a single name may hold neither.
constexpr bool IsInvalidFileNameChar(char c) noexcept {
    return IsInvalidPathChar(c) || c == '/' || c == '\\';
}

// One name: invalid characters become `replacement`, trailing dots are removed (so a name made only
// of dots becomes empty), and a name longer than MaxNameBytes is shortened. `replacement` must itself be valid in a name (else ArgumentException).
std::string FixFileName(std::string_view name, char replacement = '_');

// The components of a path from outside, each fixed and shortened as above, with the empty ones dropped. Splits at
// '\' and '/'. No component is empty, "." or "..", or holds a separator.
std::vector<std::string> Components(std::string_view path, char replacement = '_');

// Components() joined with Separator; empty when nothing is left.
std::string Sanitise(std::string_view path, char replacement = '_');
// The path is already what Sanitise gives for it.
bool IsSanitised(std::string_view path) noexcept;

// `folder` joined with the components of `path`. The result is always strictly inside `folder`.
// Throws ArgumentException when nothing of the path is left (it would name the folder itself).
std::filesystem::path Resolve(const std::filesystem::path& folder, std::string_view path);

}  // namespace Zelvano::TorrentPath
