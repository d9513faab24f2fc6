import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell

// The info page's side list of torrents (TorrentInfoViewModel's torrents under its filter combo),
// shown in the navigation shell's sub-pane. A click or Space switches the torrent shown; the
// arrows only move the highlight, which returns to the torrent shown whenever the list or the
// torrent changes (updateTorrentList).
ColumnLayout {
    id: pane
    objectName: "TorrentsPane"
    spacing: 8

    required property var vm
    required property var core
    readonly property alias torrentsList: torrentsList
    readonly property alias filtersComboBox: filtersComboBox

    function updateTorrentList() {
        torrentsList.currentIndex = core.shownTorrentIndex()
    }
    function navigateToTorrent(item) {
        if (!item)
            return
        vm.setTorrentToView(item)
        updateTorrentList()
    }

    Label {
        objectName: "TorrentsPanelTitle"
        text: qsTranslate("Resources", "TorrentsPanelHeader/Text")
        font.pixelSize: 18
        color: ThemeManager.theme.textColor
    }
    ComboBox {
        id: filtersComboBox
        objectName: "FiltersComboBox"
        Layout.fillWidth: true
        model: pane.vm.filtersViewModel ? pane.vm.filtersViewModel.filters : []
        textRole: "label"
        currentIndex: pane.vm.filtersViewModel ? pane.vm.filtersViewModel.selectedFilter : -1
        // The label carries the count, which changes.
        displayText: currentIndex >= 0 && model[currentIndex] ? model[currentIndex].label : ""
        onActivated: (index) => pane.vm.filtersViewModel.selectedFilter = index
    }
    ListView {
        id: torrentsList
        objectName: "TorrentsList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: pane.vm.torrents
        onCountChanged: pane.updateTorrentList()
        keyNavigationEnabled: true
        Keys.onSpacePressed: pane.navigateToTorrent(pane.vm.torrents[torrentsList.currentIndex])
        delegate: ItemDelegate {
            required property QtObject modelData
            required property int index
            objectName: "Torrent_" + modelData.name
            width: torrentsList.width
            highlighted: ListView.isCurrentItem
            contentItem: ColumnLayout {
                spacing: 2
                Label { text: modelData.name; elide: Text.ElideRight; color: ThemeManager.theme.textColor; Layout.fillWidth: true }
                Label { text: modelData.state + "  ·  " + modelData.downloaded; color: ThemeManager.theme.subTextColor; font.pixelSize: 11 }
            }
            onClicked: pane.navigateToTorrent(modelData)
        }
    }
    Connections {
        target: pane.vm
        function onTorrentsChanged() { pane.updateTorrentList() }
        function onNameChanged() { pane.updateTorrentList() }
    }
}
