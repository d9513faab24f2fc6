import QtQuick
import QtQuick.Controls
import Rivulo.Shell

// A file's figures at the end of its row on the info page. Wide: a progress bar, the percentage,
// the size and the priority. Compact (a narrow page, a phone's width): the percentage and the
// size, with the progress as a thin line along the row's foot, from `lineStart` to the end.
// Fills its row; `usedWidth` is the room its figures take at the row's end.
Item {
    id: figures

    property QtObject file: null
    property bool compact: false
    property real lineStart: 0
    // A row that shows the percentage itself takes only the line.
    property bool showsCompactText: true
    readonly property real usedWidth: file === null ? 0 : (compact ? (showsCompactText ? compactText.implicitWidth : 0) : wide.width) + 20

    Row {
        id: wide
        objectName: "FileFigures"
        visible: figures.file !== null && !figures.compact
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        ProgressBar {
            width: 110
            anchors.verticalCenter: parent.verticalCenter
            value: figures.file ? figures.file.progress / 100 : 0
        }
        Label { width: 44; text: figures.file ? figures.file.downloaded : ""; color: ThemeManager.theme.subTextColor }
        Label { width: 70; text: figures.file ? figures.file.size : ""; color: ThemeManager.theme.subTextColor }
        Label { width: 84; text: figures.file ? figures.file.priority : ""; color: ThemeManager.theme.subTextColor; elide: Text.ElideRight }
    }

    Label {
        id: compactText
        objectName: "CompactFileFigures"
        visible: figures.file !== null && figures.compact && figures.showsCompactText
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: figures.file ? figures.file.downloaded + "  ·  " + figures.file.size : ""
        font.pixelSize: 12
        color: ThemeManager.theme.subTextColor
    }
    Rectangle {
        objectName: "CompactProgress"
        visible: figures.file !== null && figures.compact
        x: figures.lineStart
        width: Math.max(0, figures.width - figures.lineStart - 10)
        height: 3
        radius: 1.5
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        color: ThemeManager.theme.itemContrastBackgroundColor
        Rectangle {
            objectName: "CompactProgressValue"
            width: parent.width * Math.max(0, Math.min(1, figures.file ? figures.file.progress / 100 : 0))
            height: parent.height
            radius: parent.radius
            color: ThemeManager.theme.accentColor
        }
    }
}
