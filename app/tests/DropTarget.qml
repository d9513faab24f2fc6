import QtQuick

// Takes drops of files; blue until one arrives, then green.
Rectangle {
    id: target
    width: 220
    height: 300
    color: "#2060C0"
    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => drag.accept(Qt.CopyAction)
        onDropped: (drop) => {
            for (let i = 0; i < drop.urls.length; ++i)
                printer.print(drop.urls[i])
            drop.accept(Qt.CopyAction)
            target.color = "#20C060"
        }
    }
}
