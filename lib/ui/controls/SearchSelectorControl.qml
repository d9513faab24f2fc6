import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// The web search engine for torrents: initSelection(pattern); searchChangedHandler(pattern) on a choice.
Item {
    id: root
    objectName: "SearchSelectorControlName"
    property color selectedBackground: "transparent"
    readonly property SearchSelectorCore core: SearchSelectorCore {
        onChosen: (value) => root.searchChangedHandler(value)
        onSelectedIndexChanged: box.currentIndex = selectedIndex
    }
    signal searchChangedHandler(string value)
    function initSelection(selectedEngine) { core.initSelection(selectedEngine) }
    implicitWidth: box.implicitWidth
    implicitHeight: box.implicitHeight

    CustomComboBox {
        id: box
        objectName: "SearchComboBox"
        anchors.fill: parent
        model: root.core.displayNames
        currentIndex: -1
        onActivated: (index) => root.core.choose(index)
    }
    // Loaded: after the whole creation, so an owner's initSelection in its onCompleted comes first.
    Component.onCompleted: Qt.callLater(root.loadEntries)
    function loadEntries() {
        core.load()
        box.currentIndex = core.selectedIndex  // the combo box picks its first item on a new model
    }
}
