import QtQuick
import Orvel.UI.UWP.Controls

// The navigation list of a SplitViewHost's pane; `core` is its input (HamburgerMenuListViewCore).
// Delegates name their row (`SelectorItem.index: index`), report clicks with SelectorItem.click()
// and take `ListView.view.panelWidth` as their width.
ListView {
    id: root
    readonly property HamburgerMenuListViewCore core: HamburgerMenuListViewCore { id: listCore; view: root }
    readonly property real panelWidth: listCore.panelWidth
    signal itemInvoked(Item container)

    activeFocusOnTab: true
    keyNavigationEnabled: false
    Keys.onPressed: (event) => { event.accepted = listCore.KeyDown(event.key, event.modifiers) }
    Connections {
        target: listCore
        function onItemInvoked(container) { root.itemInvoked(container) }
    }
}
