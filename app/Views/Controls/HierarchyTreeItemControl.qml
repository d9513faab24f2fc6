import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls
import Orvel.UI.UWP.Hierarchy
import Rivulo.Views.Controls

// A row of the file tree: Shift and Control taps, the check box's look under a mouse pointer
// (touch and pen change nothing), the keyboard focus a mouse press gives the tree, and the
// keyboard-focus look.
HierarchyTreeViewItem {
    id: item

    readonly property bool isItemSelected: toggleState === 2
    readonly property string toggleVisualState: ViewConverters.toggleVisualState(toggleState, mouseOver.hovered)
    readonly property string focusVisualState:
        view && view.activeFocus && selected && core && core.keyboardFocus ? "MyFocused" : "MyUnfocused"

    function itemTapped(modifiers) {
        if (!core)
            return
        if (core.tapWithModifiers(index, modifiers)) {
            core.select(index)
            return
        }
        core.select(index)
        core.tap(index)
    }

    // The focused row takes the keys before the tree: Shift+arrows and Space invert it; the rest
    // is the tree's.
    Keys.onPressed: (event) => {
        if (!core)
            return
        event.accepted = core.keyWithModifiers(event.key, event.modifiers, index) || core.keyPressed(event.key, index)
    }

    HoverHandler {
        id: mouseOver
        acceptedDevices: PointerDevice.Mouse
    }
    // A mouse press takes the keyboard focus into the tree, to its selected row (a click alone
    // left it where it was, so the keys that followed never reached the tree or the page).
    MousePressFocus { focusTarget: item.view }
    Rectangle {
        objectName: "FocusVisual"
        anchors.fill: parent
        color: "transparent"
        border.width: 2
        border.color: item.palette.highlight
        visible: item.focusVisualState === "MyFocused"
    }
}
