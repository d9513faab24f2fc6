/*
 * Decides from a path whether a document can be read as text, and turns its bytes into UTF-8.
 * Bytes that pass the strict check are copied as they are; a single bad sequence makes the whole
 * input read as Latin-1, so decoding never fails.
 */
#include "viewer/rules/DocumentText.h"

#include <algorithm>
#include <cctype>

namespace Orvel::UI::Viewer::Rules {

bool IsReadableDocument(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    // Only the last path component is searched for a dot, so "a.doc/readme" counts as readable.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return true;
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension != ".rtf" && extension != ".doc" && extension != ".docx";
}

namespace {
// The length of the UTF-8 sequence at `i`, or 0 when it is not a valid one.
std::size_t SequenceAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length; a stray continuation byte gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    if (n == 2 && c < 0xC2) return 0;  // overlong
    if (n == 3) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return 0;  // overlong, surrogates
    }
    if (n == 4) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        // Refuses overlong forms and values above U+10FFFF.
        if ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) return 0;
    }
    return n;
}
}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = SequenceAt(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string DocumentText(std::span<const std::uint8_t> bytes) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (IsValidUtf8(view)) return std::string(view);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
        } else {
            // 0xE9 becomes C3 A9.
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return text;
}

std::string_view DataViewText(std::string_view text) {
    if (text.size() <= kMaxDataViewBytes) return text;
    // `text[end]` is the first byte left out. While it is a continuation byte the cut would split
    // a character, so the end moves back to that character's lead byte.
    std::size_t end = kMaxDataViewBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace Orvel::UI::Viewer::Rules
