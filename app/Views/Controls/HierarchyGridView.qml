import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Orvel.UI.UWP.Controls
import Orvel.UI.UWP.Hierarchy
import Rivulo.Views.Controls

// The file grid of a torrent's tree (the ListForm of a HierarchyControl): a cell's selection is
// its node's check mark (HierarchyListViewCore, `core`; a cell made later is selected exactly when
// its node is Checked), with the selectable grid's rubber band and keys (CustomGridViewCore,
// `gridCore`). The template selector is the delegate chooser: a file node gets the file template,
// a folder the folder template, each laid out by `itemTemplate` ("LongFileItemTemplate" a table
// row, "TorrentFileLargeItemTemplate" a large tile, "TorrentFileTemplate" a tile); `containerStyle`
// and `itemsPanel` come from the page's grid layout. Cells are named "cell:<name>".
GridView {
    id: view

    property HierarchyListViewCore core: HierarchyListViewCore {}
    readonly property CustomGridViewCore gridCore: CustomGridViewCore {
        view: view
        selectionRect: band
    }
    property string itemTemplate: "TorrentFileTemplate"
    property string containerStyle: "DetailedGridViewItemStyle"
    property string itemsPanel: "ItemsWrapPanel"
    property color alternateRowBrush: "transparent"
    property color selectionBrush: Qt.rgba(0, 0.47, 0.84, 0.3)
    readonly property bool isTable: itemTemplate === "LongFileItemTemplate"
    readonly property bool isLarge: itemTemplate === "TorrentFileLargeItemTemplate"

    function alternateBackground(index) {
        return gridCore.IsAlternateRow(index) ? alternateRowBrush : "transparent"
    }
    // A cell is selected exactly when its node is Checked: when it is made, when the mark changes,
    // and after the list was reset (the selection went with the old rows, the cells may stay).
    function prepareContainer(cell) {
        const checked = cell.toggleState === 2
        if (cell.SelectorItem.isSelected !== checked)
            cell.SelectorItem.isSelected = checked
    }
    function prepareContainers() {
        const cells = contentItem.children
        for (let i = 0; i < cells.length; ++i) {
            if (cells[i].isHierarchyCell)
                prepareContainer(cells[i])
        }
    }
    Connections {
        target: view.model
        function onModelReset() { Qt.callLater(view.prepareContainers) }
    }
    // The realised cells take their states again (after a theme change).
    function updateItems() { gridCore.UpdateItems() }
    onAlternateRowBrushChanged: gridCore.UpdateItems()

    model: core.model
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: true
    boundsBehavior: Flickable.StopAtBounds
    ListViewBase.selectionMode: ListViewBase.Multiple
    ScrollBar.vertical: ScrollBar {}
    cellWidth: itemsPanel === "ItemsStackPanel" ? width : isLarge ? 220 : 160
    cellHeight: itemsPanel === "ItemsStackPanel" ? 34 : isLarge ? 120 : 72

    // A cell: the selection colour, the hover state on "ContentBorder", a tap toggling the node.
    component Cell: Item {
        id: cell
        required property int index
        required property string name
        required property var item
        required property int toggleState
        readonly property bool isHierarchyCell: true
        readonly property string templateName: HierarchyItemTemplateSelector.selectTemplateCore(item)
        readonly property bool isSelected: cell.SelectorItem.isSelected
        default property alias content: border.data
        objectName: "cell:" + name
        width: view.cellWidth
        height: view.cellHeight
        SelectorItem.index: index
        state: hover.hovered ? "PointerOver" : "Normal"
        onStateChanged: border.VisualStateManager.goToState(state, true)
        Component.onCompleted: {
            border.VisualStateManager.goToState(state, false)
            view.prepareContainer(cell)
        }
        onToggleStateChanged: view.prepareContainer(cell)
        states: [ State { name: "Normal" }, State { name: "PointerOver" } ]

        HoverHandler { id: hover; acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad }
        TapHandler { onTapped: cell.SelectorItem.click() }
        Rectangle {
            id: border
            objectName: "ContentBorder"
            anchors.fill: parent
            anchors.margins: view.isTable ? 0 : 2
            radius: view.isTable ? 0 : 2
            VisualStateManager.groups: [
                VisualStateGroup {
                    name: "CommonStates"
                    states: [ State { name: "Normal" }, State { name: "PointerOver" } ]
                }
            ]
            color: cell.isSelected ? view.selectionBrush
                 : view.isTable ? view.alternateBackground(cell.index)
                 : Qt.rgba(0.5, 0.5, 0.5, hover.hovered ? 0.18 : 0.1)
        }
    }

    delegate: DelegateChooser {
        role: "hasChildren"
        DelegateChoice {
            roleValue: false
            Cell {
                id: fileCell
                readonly property QtObject file: HierarchyItemTemplateSelector.fileItem(item)
                GridLayout {
                    anchors.fill: parent
                    anchors.margins: 6
                    columns: view.isTable ? 3 : 1
                    columnSpacing: 12
                    rowSpacing: 2
                    Label {
                        objectName: "FileName"
                        text: fileCell.name
                        elide: Text.ElideMiddle
                        font.pixelSize: view.isLarge ? 16 : 13
                        horizontalAlignment: view.isTable ? Text.AlignLeft : Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "FileType"
                        text: fileCell.file ? fileCell.file.displayType : ""
                        visible: view.isTable || view.isLarge
                        opacity: 0.7
                        Layout.preferredWidth: view.isTable ? 120 : -1
                        horizontalAlignment: view.isTable ? Text.AlignLeft : Text.AlignHCenter
                        Layout.fillWidth: !view.isTable
                    }
                    Label {
                        objectName: "FileSize"
                        text: fileCell.file ? fileCell.file.size : ""
                        opacity: 0.7
                        Layout.preferredWidth: view.isTable ? 90 : -1
                        horizontalAlignment: view.isTable ? Text.AlignRight : Text.AlignHCenter
                        Layout.fillWidth: !view.isTable
                    }
                }
            }
        }
        DelegateChoice {
            roleValue: true
            Cell {
                id: folderCell
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 8
                    Label {
                        objectName: "FolderGlyph"
                        font.family: SymbolGlyphs.fontFamily
                        font.pixelSize: view.isLarge ? 28 : 18
                        text: SymbolGlyphs.glyph(0xE8B7)
                    }
                    Label {
                        objectName: "FolderName"
                        text: folderCell.name
                        elide: Text.ElideMiddle
                        font.bold: true
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Rectangle {
        id: band
        objectName: "SelectionRect"
        visible: false
        z: 1000
        color: view.selectionBrush
        border.color: Qt.darker(view.selectionBrush, 1.5)
    }
}
