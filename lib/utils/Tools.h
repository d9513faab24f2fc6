#pragma once

// Small text and name tools: natural name order, file-name splitting and fixing, a 64-bit text
// hash, and raising an event that may have no handler.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace Orvel::Utils {

class Tools {
public:
    // Natural order: a negative, zero or positive result as a sorts before, equal to or after b.
    // The texts are cut into runs of ASCII digits and runs of other characters. Digit runs compare
    // by value, whatever their length (leading zeros ignored). Other runs compare by case-folded
    // code points, then by the raw code points; a digit run and another run compare by their first
    // characters. A text that runs out of runs first sorts first. When every run ties, the first
    // difference in leading zeros decides (fewer first, so "file2" sorts before "file02"), then the
    // bytes. It is a strict weak ordering with no locale involved; invalid UTF-8 is ordered too.
    static int AlphaNumericCompare(std::string_view a, std::string_view b);

    // A byte string whose plain order (std::string's <) is exactly AlphaNumericCompare's order:
    // sorting many texts on their keys costs one key each instead of a natural compare per pair.
    static std::string AlphaNumericSortKey(std::string_view text);

    // Compares the names without folder and extension, then the extensions.
    static int AlphaNumericFileNameCompare(std::string_view a, std::string_view b);

    // The last component of the path without its extension, and the extension with its dot (empty
    // when the component has no dot, or only a dot at its end).
    static std::pair<std::string, std::string> SplitFileName(std::string_view path);

    // Replaces the characters a file name cannot hold (NUL, the control characters 0x01 to 0x1F, '/',
    // and '\', which paths from outside use as a separator) with the replacement, then removes
    // trailing dots; "." and ".." therefore become empty. The same set as the engine's.
    // ArgumentException when the replacement is itself such a character, '\' or not ASCII.
    static std::string FixInvalidFileNameChars(std::string_view name, char replacement);

    // Replaces NUL and the control characters with the replacement, keeps a leading '/' as the root,
    // splits the rest at '/' and '\', fixes each piece as a file name and joins them with '/'. Pieces
    // that end up empty (among them "." and "..") are dropped, so a relative path stays relative and
    // stays inside its folder.
    static std::string FixInvalidPathChars(std::string_view path, char replacement);

    // The UTF-8 bytes b[0..n-1] summed into h = n + sum(b[i] << ((5 i) mod 56)), wrapping in 64 bits.
    static int64_t CreateHash64(std::string_view text);

    // Calls the handler with the sender and the argument when there is one; the sender may be null.
    template <typename Sender, typename Args>
    static void RaiseEvent(const std::function<void(Sender*, const Args&)>& handler, const Args& args,
                           Sender* sender) {
        if (handler) {
            handler(sender, args);
        }
    }
};

}  // namespace Orvel::Utils
