#pragma once

// PathContent's shortening of a folder path in its middle: each pass puts the marker in place of
// the middle segment (the marker of the pass before goes with one separator), until the text fits
// or nothing changes any more; the shortest form is shown even when it still does not fit.
// "/a/b/c/d" is tried as "/a/.../c/d", "/.../c/d", "/.../d" and last ".../d".
//
// While working, the marker is the compressor between two NUL characters, which no file name holds
// ("<...>" may be a Linux name); only the text shown carries the compressor. The measure is the
// caller's (a text item's width). Plain functions, any thread.

#include <functional>
#include <string>
#include <string_view>

namespace Rivulo::Views::Controls {

inline constexpr char PathContentSeparator = '/';

// The compressor between two NULs.
std::string SafeCompressor(std::string_view compressor);

// One pass over the working path.
std::string PlaceSafeCompressor(std::string_view path, std::string_view safeCompressor);

// The first form that fits, else the shortest.
std::string GetCompressedPath(std::string_view path, std::string_view compressor,
                              const std::function<bool(const std::string&)>& fits);

}  // namespace Rivulo::Views::Controls
