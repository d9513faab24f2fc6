/*
 * Shortens a path by repeated passes, each replacing the middle segment with a marker.
 * GetCompressedPath drives the loop and keeps two strings: the working path with the NUL-wrapped
 * marker, which the next pass must recognise, and the shown text with the plain compressor, which
 * is what gets measured.
 */
#include "app/Views/Rules/PathShortening.h"

#include <vector>

namespace Rivulo::Views::Controls {
namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty()) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string SafeCompressor(std::string_view compressor) {
    std::string safe(1, '\0');
    safe.append(compressor);
    safe.push_back('\0');
    return safe;
}

std::string PlaceSafeCompressor(std::string_view path, std::string_view safeCompressor) {
    const std::string sep(1, PathContentSeparator);
    // Dropping the old marker lets the next pass take a real segment: "/a/M/c/d", with M as the
    // marker, becomes "/a/c/d" and then "/M/c/d".
    const std::string merged = ReplaceAll(std::string(path), sep + std::string(safeCompressor) + sep, sep);
    // The segments are views into `merged`, which must stay alive and unchanged until they are
    // joined.
    std::vector<std::string_view> segments;
    std::string_view rest = merged;
    for (size_t at = rest.find(PathContentSeparator); at != std::string_view::npos; at = rest.find(PathContentSeparator)) {
        segments.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    segments.push_back(rest);
    if (segments.size() < 2) {
        return merged;
    }
    // The leading slash yields an empty first segment. "/a/b/c/d" has five, so index 2, "b", is
    // replaced; "/d" has two, so the empty one at index 0 goes and "M/d" remains.
    segments[(segments.size() - 1) / 2] = safeCompressor;
    std::string joined;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            joined += sep;
        }
        joined += segments[i];
    }
    return joined;
}

std::string GetCompressedPath(std::string_view path, std::string_view compressor,
                              const std::function<bool(const std::string&)>& fits) {
    const std::string safe = SafeCompressor(compressor);
    std::string result(path);
    std::string current(path);
    while (!fits(result)) {
        std::string placed = PlaceSafeCompressor(current, safe);
        // A pass that changes nothing means no shorter form exists; without this test a text that
        // never fits would loop forever.
        const bool settled = placed == current;
        current = std::move(placed);
        result = ReplaceAll(current, safe, compressor);
        if (settled) {
            break;
        }
    }
    return result;
}

}  // namespace Rivulo::Views::Controls
