import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Rivulo.Shell
import Rivulo.Views
import Rivulo.ViewModels
import Orvel.UI.UWP.Controls

// The window's root: the edition's display name as its title and one inner frame of pages, in
// the colours of the theme in use. Every key not typed into a text box goes first to the page
// shown (its doKeyDown, which offers it to the navigation shell first), then to the frame's own
// table: back, and the directional focus moves. The mouse's back and forward buttons go back and
// forward.
ApplicationWindow {
    id: window

    Universal.theme: ThemeManager.theme.isLight ? Universal.Light : Universal.Dark
    Universal.accent: ThemeManager.theme.accentColor
    color: ThemeManager.theme.backgroundColor

    property string displayName
    property alias frameWindow: frame

    title: displayName
    minimumWidth: 395
    minimumHeight: 608
    width: 1024
    height: 768

    // Text boxes keep every key they are given.
    function isTextBox(item) {
        return item !== null && item !== undefined && item.cursorPosition !== undefined
            && item.selectByMouse !== undefined
    }

    function frameKeyDown(event) {
        const fromTextBox = isTextBox(window.activeFocusItem)
        if (fromTextBox)
            return
        const page = frame.content
        if (page && page.doKeyDown)
            page.doKeyDown(event)
        const action = ViewRules.frameKeyDown(event.key, fromTextBox, event.accepted, frame.canGoBack)
        switch (action) {
        case "GoBack":
            event.accepted = frame.GoBack()
            break
        case "MoveFocusLeft":
            // Towards the menu, the page's shell may take focus into it first.
            event.accepted = (page && page.moveFocusTowardsMenu && page.moveFocusTowardsMenu()) || FocusManager.tryMoveFocus(4)
            break
        case "MoveFocusUp":
            event.accepted = FocusManager.tryMoveFocus(2)
            break
        case "MoveFocusRight":
            event.accepted = FocusManager.tryMoveFocus(5)
            break
        case "MoveFocusDown":
            event.accepted = FocusManager.tryMoveFocus(3)
            break
        }
    }

    // While the promotion shows, every page's back request closes it first.
    function promotionBack(sender, args) {
        if (PromotionEntry.back())
            args.handled = true
    }
    Connections {
        target: PromotionEntry
        function onShowingChanged() { PromotionBack.action = PromotionEntry.showing ? window.promotionBack : null }
    }

    function frameKeyUp(event) {
        const page = frame.content
        if (page && page.doKeyUp)
            page.doKeyUp(event)
    }

    Item {
        id: root
        objectName: "FrameRoot"
        anchors.fill: parent
        focus: true
        Keys.onPressed: (event) => window.frameKeyDown(event)
        Keys.onReleased: (event) => window.frameKeyUp(event)

        StackView {
            id: stack
            objectName: "frame"
            anchors.fill: parent
            focus: true
        }

        // The mouse's extra buttons (X1 back, X2 forward); other buttons pass through.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.BackButton | Qt.ForwardButton
            onPressed: (mouse) => {
                const action = ViewRules.pointerPressed((mouse.buttons & Qt.BackButton) !== 0,
                                                        (mouse.buttons & Qt.ForwardButton) !== 0,
                                                        frame.canGoBack, frame.canGoForward)
                if (action === "GoBack")
                    frame.GoBack()
                else if (action === "GoForward")
                    frame.GoForward()
                else
                    mouse.accepted = false
            }
        }
    }

    NavigationFrame {
        id: frame
        stackView: stack
        pageBase: Qt.resolvedUrl(".")
    }

    Component.onCompleted: ThemeManager.Init(false)
}
