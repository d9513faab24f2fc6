import QtQuick

// The speed icon: four bars of rising height, the first `bars` of them filled.
Row {
    id: icon
    property int bars: 4
    property color color: "black"
    spacing: 2
    height: 20
    Repeater {
        model: 4
        Rectangle {
            required property int index
            objectName: "Bar" + index
            anchors.bottom: parent ? parent.bottom : undefined
            width: 4
            height: 5 + index * 5
            color: icon.color
            opacity: index < icon.bars ? 1 : 0.25
        }
    }
}
