#pragma once

// The app's symbols: each Segoe MDL2 code point the pages name (U+E14C …) and the glyph of the
// "Material Icons" font (fonts-material-design-icons-iconfont) that stands for it here. One table
// for every control that shows a symbol (view modes, hamburger, viewer buttons). Plain constants,
// header only, any thread.

#include <array>
#include <cstdint>
#include <utility>

namespace Orvel::UI::UWP::Controls {

inline constexpr const char* SymbolFontFamily = "Material Icons";

inline constexpr std::array<std::pair<char32_t, char32_t>, 51> SymbolGlyphTable{{
    {0xE700, 0xE5D2},  // GlobalNavigationButton: menu
    {0xE72B, 0xE5C4},  // Back: arrow_back
    {0xE72A, 0xE5C8},  // Forward: arrow_forward
    {0xE710, 0xE145},  // Add: add
    {0xE711, 0xE5CD},  // Cancel: close
    {0xE73E, 0xE5CA},  // CheckMark: check
    {0xE74D, 0xE872},  // Delete: delete
    {0xE72D, 0xE80D},  // Share: share
    {0xE70F, 0xE3C9},  // Edit: edit
    {0xE721, 0xE8B6},  // Search: search
    {0xE71C, 0xE152},  // Filter: filter_list
    {0xE8B3, 0xE162},  // SelectAll: select_all
    {0xE8E6, 0xEBB6},  // ClearSelection: deselect
    {0xE838, 0xE2C8},  // FolderOpen: folder_open
    {0xE8B7, 0xE2C7},  // Folder: folder
    {0xE72C, 0xE5D5},  // Refresh: refresh
    {0xE713, 0xE8B8},  // Setting: settings
    {0xE946, 0xE88E},  // Info: info
    {0xE712, 0xE5D3},  // More: more_horiz
    {0xE896, 0xF090},  // Download: download
    {0xE898, 0xF09B},  // Upload: upload
    {0xEC4A, 0xE9E4},  // Speed: speed
    {0xE14C, 0xE8EF},  // List (table view): view_list
    {0xE154, 0xE8F0},  // View all (tiles): view_module
    {0xE12F, 0xE97A},  // Tree view: account_tree
    {0xE768, 0xE037},  // Play: play_arrow
    {0xE769, 0xE034},  // Pause: pause
    {0xE71A, 0xE047},  // Stop: stop
    {0xE893, 0xE044},  // Next: skip_next
    {0xE892, 0xE045},  // Previous: skip_previous
    {0xE14B, 0xE043},  // Shuffle: shuffle
    {0xE1CD, 0xE040},  // RepeatAll: repeat
    {0xE1CC, 0xE041},  // RepeatOne: repeat_one
    {0xE992, 0xE04F},  // Volume0: volume_off
    {0xE993, 0xE04E},  // Volume1: volume_mute
    {0xE994, 0xE04D},  // Volume2: volume_down
    {0xE995, 0xE050},  // Volume3: volume_up
    {0xE198, 0xE04F},  // Mute: volume_off
    {0xEB9E, 0xE020},  // Rewind: fast_rewind
    {0xEB9D, 0xE01F},  // FastForward: fast_forward
    {0xE740, 0xE5D0},  // FullScreen: fullscreen
    {0xE73F, 0xE5D1},  // BackToWindow: fullscreen_exit
    {0xE944, 0xE911},  // MiniMode: picture_in_picture_alt
    {0xE7F0, 0xE01C},  // ClosedCaption: closed_caption
    {0xE8D6, 0xE3A1},  // Audio: audiotrack
    {0xEC15, 0xE307},  // Cast: cast
    {0xE9E9, 0xE01D},  // Equalizer: equalizer
    {0xE74E, 0xE161},  // Save: save
    {0xE749, 0xE8AD},  // Print: print
    {0xE8FD, 0xE03D},  // BulletedList (playlist): queue_music
    {0xE93E, 0xE052},  // Streaming (quality): hd
}};

// The glyph of a code point; a code point the table does not hold is shown as it is.
constexpr char32_t SymbolGlyph(char32_t codePoint) {
    for (const auto& [from, to] : SymbolGlyphTable) {
        if (from == codePoint) {
            return to;
        }
    }
    return codePoint;
}

}  // namespace Orvel::UI::UWP::Controls
