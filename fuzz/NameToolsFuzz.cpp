// The name tools on arbitrary bytes (torrent and file names come from outside): the natural order
// stays antisymmetric and transitive, and fixed paths never climb, never gain a root, hold no
// control character and are already fixed. The input is three texts separated by NUL bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/Tools.h"

using Orvel::Utils::Tools;

namespace {

// Reduces a comparison result to -1, 0 or 1, so that checks depend on its direction and not its
// size.
int Sign(int v) { return (v > 0) - (v < 0); }

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckPath(std::string_view input) {
    std::string fixed = Tools::FixInvalidPathChars(input, '_');
    Require(Tools::FixInvalidPathChars(fixed, '_') == fixed);
    Require(fixed.empty() || fixed[0] != '/' || (!input.empty() && input[0] == '/'));
    for (char c : fixed) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail the check.
        Require(static_cast<unsigned char>(c) >= 0x20 && c != '\\');
    }
    // For an empty result, fixed[0] reads the string's terminating NUL, so start is 0 and the loop
    // is skipped.
    size_t start = fixed[0] == '/' ? 1 : 0;
    while (start < fixed.size()) {
        size_t end = fixed.find('/', start);
        if (end == std::string::npos) {
            end = fixed.size();
        }
        std::string_view piece(fixed.data() + start, end - start);
        Require(!piece.empty() && piece != "." && piece != ".." && piece.back() != '.');
        // Steps past the slash. "a/" ends the loop with start at 2, so a trailing slash passes,
        // while "a//b" yields an empty piece and aborts.
        start = end + 1;
    }
    std::string name = Tools::FixInvalidFileNameChars(input, '_');
    Require(name.find_first_of("/\\") == std::string::npos && (name.empty() || name.back() != '.'));
    (void)Tools::CreateHash64(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> texts;
    size_t start = 0;
    // Cuts at the first two NULs only; the third text keeps any later ones. "a\0b" gives "a", "b"
    // and an empty text.
    while (texts.size() < 2) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos) {
            break;
        }
        texts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    texts.push_back(input.substr(start));
    while (texts.size() < 3) {
        texts.push_back({});
    }
    const auto& a = texts[0];
    const auto& b = texts[1];
    const auto& c = texts[2];
    int ab = Sign(Tools::AlphaNumericCompare(a, b));
    int bc = Sign(Tools::AlphaNumericCompare(b, c));
    int ac = Sign(Tools::AlphaNumericCompare(a, c));
    Require(ab == -Sign(Tools::AlphaNumericCompare(b, a)));
    Require(Tools::AlphaNumericCompare(a, a) == 0);
    // Only identical bytes may tie, so "01" and "1" must still be ordered one way or the other.
    Require((ab == 0) == (a == b));
    // Ties need no transitivity check, because a tie was just shown to mean equal texts.
    if (ab < 0 && bc < 0) {
        Require(ac < 0);
    }
    if (ab > 0 && bc > 0) {
        Require(ac > 0);
    }
    (void)Tools::AlphaNumericFileNameCompare(a, c);
    for (const auto& text : texts) {
        CheckPath(text);
    }
    return 0;
}
