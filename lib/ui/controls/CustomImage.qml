import QtQuick
import Orvel.UI.UWP.Controls

// The placeholder while loading; the picture fades in once decoded.
CustomImageCore {
    id: control
    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    VisualStateManager.groups: [
        VisualStateGroup {
            id: commonStates
            objectName: "CommonStates"
            name: "CommonStates"
            states: [
                State { name: "Unloaded"; PropertyChanges { target: image; opacity: 0 } },
                State { name: "Loading"; PropertyChanges { target: image; opacity: 0 } PropertyChanges { target: placeholder; visible: true } },
                State { name: "Loaded"; PropertyChanges { target: image; opacity: 1 } },
                State { name: "Failed"; PropertyChanges { target: image; opacity: 0 } PropertyChanges { target: placeholder; visible: true } }
            ]
            transitions: Transition {
                to: "Loaded"
                enabled: commonStates.useTransitions
                NumberAnimation { target: image; property: "opacity"; duration: control.fadeAnimationDuration }
            }
        }
    ]

    Text {
        id: placeholder
        anchors.centerIn: parent
        visible: false
        text: control.placeholder !== undefined && control.placeholder !== null ? String(control.placeholder) : ""
    }
    Image {
        id: image
        objectName: "Image"
        anchors.fill: parent
        asynchronous: true
        fillMode: control.stretch
        opacity: 0
    }
}
