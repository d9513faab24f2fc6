import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// The display language: initSelection(tag, "" for the system default); languageChangedHandler(tag) on a choice.
Item {
    id: root
    objectName: "LanguageSelectionControlName"
    property color selectedBackground: "transparent"
    readonly property LanguageSelectorCore core: LanguageSelectorCore {
        onChosen: (value) => root.languageChangedHandler(value)
        onSelectedIndexChanged: box.currentIndex = selectedIndex
    }
    signal languageChangedHandler(string value)
    function initSelection(selectedLanguage) { core.initSelection(selectedLanguage) }
    implicitWidth: box.implicitWidth
    implicitHeight: box.implicitHeight

    CustomComboBox {
        id: box
        objectName: "LanguageComboBox"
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
