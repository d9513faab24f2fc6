/*
 * Turns plain values into UI text and choices: a byte count into a number with its unit word, a
 * language tag into a reading direction, a focused index into the next one, a key into a
 * direction, platform flags into glyphs. The functions keep no state between calls and can run in
 * any order. The key lookup gives an arrow direction or None, while the focus stepping treats Next
 * and Previous specially and walks forward for every other direction.
 */
#include "lib/utils/UIRules.h"

#include <cmath>

namespace Orvel::UI {

std::string FormatBytes(uint64_t count, bool kilobytes, const UnitWords& words, std::string_view decimalSeparator) {
    constexpr uint64_t KB = 1024;
    constexpr uint64_t MB = KB * 1024;
    constexpr uint64_t GB = MB * 1024;
    constexpr uint64_t TB = GB * 1024;
    const std::string* unit = &words.Bytes;
    uint64_t divisor = 1;
    // Tested from the largest unit down and strictly, so 1024 bytes stays in bytes and 1025 moves
    // to kilobytes. The raw count picks the unit, before any rounding.
    if (count > TB) {
        unit = &words.Terabytes;
        divisor = TB;
    } else if (count > GB) {
        unit = &words.Gigabytes;
        divisor = GB;
    } else if (count > MB) {
        unit = &words.Megabytes;
        divisor = MB;
    } else if (count > KB || kilobytes) {
        unit = &words.Kilobytes;
        divisor = KB;
    }
    const double value = static_cast<double>(count) * (1.0 / static_cast<double>(divisor));
    // Tenths, a half away from zero; the largest count gives 16 million units, well inside 64 bits.
    const auto tenths = static_cast<uint64_t>(std::round(value * 10.0));
    std::string text = std::to_string(tenths / 10);
    // 1536 bytes is 1.5 kilobytes: tenths is 15, written as "1", the separator and "5". For 2048
    // tenths is 20, so only "2" is written.
    if (tenths % 10 != 0) {
        text += decimalSeparator;
        text += static_cast<char>('0' + tenths % 10);
    }
    text += ' ';
    text += *unit;
    return text;
}

std::string FormatBytes(int64_t count, bool kilobytes, const UnitWords& words, std::string_view decimalSeparator) {
    // The cast picks the unsigned overload. A count of -1 becomes the largest 64-bit value and
    // reads as 16777216 terabytes.
    return FormatBytes(static_cast<uint64_t>(count), kilobytes, words, decimalSeparator);
}

bool IsRightToLeftLanguage(std::string_view primaryLanguageOverride, const std::vector<std::string>& languages) {
    std::string_view tag = primaryLanguageOverride;
    // Only the first language counts. With no override and no languages the tag stays empty,
    // nothing is found and the result is false.
    if (tag.empty() && !languages.empty()) {
        tag = languages.front();
    }
    return tag.find("ar") != std::string_view::npos || tag.find("fa") != std::string_view::npos;
}

std::optional<size_t> SelectWithKeys(const std::vector<bool>& eligible, std::optional<size_t> focused,
                                     FocusNavigationDirection direction, bool wrap) {
    // The list holds only the eligible candidates; the focused one counts only when it is among them.
    std::vector<size_t> list;
    for (size_t i = 0; i < eligible.size(); ++i) {
        if (eligible[i]) {
            list.push_back(i);
        }
    }
    // Must come before the wrap block, which reads the front and back of the list.
    if (!focused || list.empty()) {
        return std::nullopt;
    }
    const bool backwards = direction == FocusNavigationDirection::Previous;
    // With eligible {yes, no, yes, yes} the list is {0, 2, 3}: Next from 3 gives 0 and Previous
    // from 0 gives 3. A list of one wraps to itself.
    if (wrap) {
        if (*focused == list.front() && backwards) {
            return list.back();
        }
        if (*focused == list.back() && direction == FocusNavigationDirection::Next) {
            return list.front();
        }
    }
    bool passed = false;
    for (size_t n = 0; n < list.size(); ++n) {
        size_t candidate = backwards ? list[list.size() - 1 - n] : list[n];
        if (passed) {
            return candidate;
        }
        // Set after the check above, so the focused candidate itself is not returned but the one
        // visited after it. Previous from 2 in {0, 2, 3} visits 3, 2, 0 and returns 0. If the
        // focused index is not in the list, or is visited last, the loop ends without a result.
        passed = candidate == *focused;
    }
    return std::nullopt;
}

namespace Helper {

FocusNavigationDirection GetFocusNavigationDirection(VirtualKey key, ModifierKeys modifiers) {
    if (modifiers.Alt || modifiers.Shift || modifiers.Control) {
        return FocusNavigationDirection::None;
    }
    switch (key) {
    case VirtualKey::Left:
    case VirtualKey::NavigationLeft:
    case VirtualKey::GamepadDPadLeft:
    case VirtualKey::GamepadLeftThumbstickLeft:
        return FocusNavigationDirection::Left;
    case VirtualKey::Up:
    case VirtualKey::NavigationUp:
    case VirtualKey::GamepadDPadUp:
    case VirtualKey::GamepadLeftThumbstickUp:
        return FocusNavigationDirection::Up;
    case VirtualKey::Right:
    case VirtualKey::NavigationRight:
    case VirtualKey::GamepadDPadRight:
    case VirtualKey::GamepadLeftThumbstickRight:
        return FocusNavigationDirection::Right;
    case VirtualKey::Down:
    case VirtualKey::NavigationDown:
    case VirtualKey::GamepadDPadDown:
    case VirtualKey::GamepadLeftThumbstickDown:
        return FocusNavigationDirection::Down;
    default:
        return FocusNavigationDirection::None;
    }
}

namespace Types {

namespace {

void AppendSymbol(std::string& text, char32_t c) {
    // Every symbol lies in the private-use area below U+10000: three UTF-8 bytes.
    text += static_cast<char>(0xE0 | (c >> 12));
    // For U+EC64 the three bytes are EE, B1 and A4: the top four bits, the middle six and the low
    // six.
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
    text += ' ';
}

}  // namespace

std::string ConvertToSymbols(SupportedPlatforms platforms) {
    const auto bits = static_cast<uint32_t>(platforms);
    std::string text;
    // The order matters: 7 also passes the test for 6, so the glyph for all three low bits has to
    // be tried first. Flags 5 match neither combination and give two separate glyphs.
    if ((bits & 7) == 7) {
        AppendSymbol(text, 0xEC64);
    } else if ((bits & 6) == 6) {
        AppendSymbol(text, 0xE8CC);
    } else {
        if (bits & 1) {
            AppendSymbol(text, 0xEC4E);
        }
        if (bits & 2) {
            AppendSymbol(text, 0xE25A);
        }
        if (bits & 4) {
            AppendSymbol(text, 0xE70A);
        }
    }
    // Independent of the low three bits: flags 14 give the combined glyph for 6, then this one.
    if (bits & 8) {
        AppendSymbol(text, 0xE990);
    }
    return text;
}

}  // namespace Types
}  // namespace Helper
}  // namespace Orvel::UI
