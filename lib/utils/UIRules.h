#pragma once

// The plain rules behind the UI tools: byte sizes as text, the flow direction of a UI language,
// keyboard-focus stepping, arrow keys as focus directions, and platform flags as symbol glyphs.
// Nothing here touches Qt; lib/utils/ui applies these rules to items, keys and resources.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orvel::UI {

// The five unit words, read by the caller from its resources ("BAbbr" ... "TBAbbr").
struct UnitWords {
    std::string Bytes;
    std::string Kilobytes;
    std::string Megabytes;
    std::string Gigabytes;
    std::string Terabytes;
};

// "<value> <unit>": the first unit whose power of 1024 the count exceeds (strictly: 1024 bytes stay
// bytes), kilobytes at least when `kilobytes` is set; at most one decimal digit, a half rounded away
// from zero, no trailing zero; `decimalSeparator` is the culture's.
std::string FormatBytes(uint64_t count, bool kilobytes, const UnitWords& words,
                        std::string_view decimalSeparator = ".");
// A signed count is taken by its bits, as the unsigned form would see them.
std::string FormatBytes(int64_t count, bool kilobytes, const UnitWords& words,
                        std::string_view decimalSeparator = ".");

// Right to left when the language tag (the override when it is not empty, else the first of the UI
// languages) contains "ar" or "fa" anywhere.
bool IsRightToLeftLanguage(std::string_view primaryLanguageOverride, const std::vector<std::string>& languages);

// The platform's focus navigation directions, with their values.
enum class FocusNavigationDirection : int { Next = 0, Previous = 1, Up = 2, Down = 3, Left = 4, Right = 5, None = 6 };

// Focus stepping among candidates in depth-first order. `eligible[i]`: candidate i is visible and
// enabled (only those may be chosen); `focused`: the index of the focused candidate, if any. The
// index to focus, or nullopt when focus stays where it is.
std::optional<size_t> SelectWithKeys(const std::vector<bool>& eligible, std::optional<size_t> focused,
                                     FocusNavigationDirection direction, bool wrap);

namespace Helper {

// Keys as the key-to-direction table knows them. The navigation and gamepad keys keep values of
// their own: no Linux input sends them, but the table stays whole.
enum class VirtualKey : uint32_t {
    None = 0,
    Enter = 13,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    NavigationUp = 138,
    NavigationDown = 139,
    NavigationLeft = 140,
    NavigationRight = 141,
    GamepadDPadUp = 203,
    GamepadDPadDown = 204,
    GamepadDPadLeft = 205,
    GamepadDPadRight = 206,
    GamepadLeftThumbstickUp = 211,
    GamepadLeftThumbstickDown = 212,
    GamepadLeftThumbstickRight = 213,
    GamepadLeftThumbstickLeft = 214,
    Other = 0xFFFF,
};

// Alt (the Menu key), Shift, Control: held down or not.
struct ModifierKeys {
    bool Alt = false;
    bool Shift = false;
    bool Control = false;
};

// None while any modifier is down; otherwise the direction of an arrow, navigation or gamepad key,
// None for any other key.
FocusNavigationDirection GetFocusNavigationDirection(VirtualKey key, ModifierKeys modifiers);

namespace Types {

enum class SupportedPlatforms : uint32_t { None = 0, Bit1 = 1, Bit2 = 2, Bit4 = 4, Bit8 = 8 };

// The symbol glyphs (UTF-8) of the platforms set, each followed by a space.
std::string ConvertToSymbols(SupportedPlatforms platforms);

struct SupportedPlatformsExtension {
    static std::string ConvertToSymbols(SupportedPlatforms platforms) { return Types::ConvertToSymbols(platforms); }
};

}  // namespace Types
}  // namespace Helper
}  // namespace Orvel::UI
