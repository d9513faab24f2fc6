/*
 * Hands QML the icon font's family name and a symbol's glyph as a ready string.
 */
#include "lib/ui/controls/SymbolGlyphs.h"

#include "lib/ui/controls/SymbolGlyphTable.h"

namespace Orvel::UI::UWP::Controls {

QString SymbolGlyphs::FontFamily() { return QString::fromLatin1(SymbolFontFamily); }

QString SymbolGlyphs::glyph(int codePoint) {
    // Values outside Unicode's range give an empty string.
    if (codePoint <= 0 || codePoint > 0x10FFFF) {
        return {};
    }
    const char32_t glyph = SymbolGlyph(static_cast<char32_t>(codePoint));
    return QString::fromUcs4(&glyph, 1);
}

}  // namespace Orvel::UI::UWP::Controls
