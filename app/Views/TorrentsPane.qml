import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell

// The info page's side list of torrents (TorrentInfoViewModel's torrents under its filter combo),
// shown in the navigation shell's sub-pane. The torrent shown is the selected row; the arrows
// move only the keyboard's place (the current row, framed while the list has the focus), and
// Space or Enter there, or a click on a row, switches the torrent shown. Whenever the list or the
// torrent changes the place returns to the torrent shown (updateTorrentList).
ColumnLayout {
    id: pane
    objectName: "TorrentsPane"
    spacing: 8

    required property var vm
    required property var core
    readonly property alias torrentsList: torrentsList
    readonly property alias filtersComboBox: filtersComboBox

    // The row of the torrent shown (-1 when the filter hides it).
    property int shownIndex: -1
    function updateTorrentList() {
        shownIndex = core.shownTorrentIndex()
        torrentsList.currentIndex = shownIndex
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
        Keys.onReturnPressed: pane.navigateToTorrent(pane.vm.torrents[torrentsList.currentIndex])
        Keys.onEnterPressed: pane.navigateToTorrent(pane.vm.torrents[torrentsList.currentIndex])
        delegate: ItemDelegate {
            id: row
            required property QtObject modelData
            required property int index
            objectName: "Torrent_" + modelData.name
            width: torrentsList.width
            // The list takes the keys (a row of its own would take Space as its click).
            focusPolicy: Qt.NoFocus
            highlighted: index === pane.shownIndex
            Rectangle {
                objectName: "TorrentFocusVisual"
                anchors.fill: parent
                color: "transparent"
                border.width: 2
                border.color: ThemeManager.theme.textColor
                visible: row.ListView.isCurrentItem && torrentsList.activeFocus
            }
            contentItem: ColumnLayout {
                spacing: 2
                Label { text: modelData.name; elide: Text.ElideRight; color: ThemeManager.theme.textColor; Layout.fillWidth: true }
                Label { text: modelData.state + "  ·  " + modelData.downloaded; color: ThemeManager.theme.subTextColor; font.pixelSize: 11 }
            }
            onClicked: {
                torrentsList.forceActiveFocus(Qt.MouseFocusReason)
                pane.navigateToTorrent(modelData)
            }
        }
    }
    Connections {
        target: pane.vm
        function onTorrentsChanged() { pane.updateTorrentList() }
        function onNameChanged() { pane.updateTorrentList() }
    }
}
