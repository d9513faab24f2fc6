import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal

// A page's filter box: the style's text box, whose resting face in the dark theme is the platform's
// translucent dark over the bar it sits on (the style's own is opaque black); focused it turns
// light, as the style has it.
TextField {
    selectByMouse: true
    Universal.background: !activeFocus && Universal.theme === Universal.Dark ? Universal.altMediumLowColor : undefined
}
