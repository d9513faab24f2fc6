import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// A button of the player's command row: the symbol of `glyph` (a code point of the symbol table),
// `label` as its tooltip and accessible name.
ToolButton {
    id: button
    property int glyph: 0
    property string label
    implicitWidth: 48
    implicitHeight: 48
    focusPolicy: Qt.TabFocus  // a click leaves the keys with the viewer
    text: SymbolGlyphs.glyph(glyph)
    font.family: SymbolGlyphs.fontFamily
    font.pixelSize: 24
    Accessible.name: label
    ToolTip.visible: hovered && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 600
}
