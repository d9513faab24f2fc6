import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// The list on the left and the detail on the right; narrow, one of them fills the control.
DetailViewCore {
    id: root
    implicitWidth: 800
    implicitHeight: 480

    VisualStateManager.groups: [
        VisualStateGroup {
            objectName: "DetailViewLayoutStates"
            name: "DetailViewLayoutStates"
            states: [
                State {
                    name: "DefaultState"
                    PropertyChanges { target: navigateView; visible: true; width: Math.min(320, root.width / 2) }
                    PropertyChanges { target: presenter; visible: true; x: navigateView.width; width: root.width - navigateView.width }
                },
                State {
                    name: "NarrowNavigateState"
                    PropertyChanges { target: navigateView; visible: true; width: root.width }
                    PropertyChanges { target: presenter; visible: false }
                },
                State {
                    name: "NarrowDatailState"
                    PropertyChanges { target: navigateView; visible: false }
                    PropertyChanges { target: presenter; visible: true; x: 0; width: root.width }
                }
            ]
        }
    ]

    ListView {
        id: navigateView
        objectName: "NavigateView"
        height: root.height
        width: Math.min(320, root.width / 2)
        clip: true
        model: root.navigateModel
        ListViewBase.selectionMode: ListViewBase.Single
        ListViewBase.isItemClickEnabled: true
        delegate: ItemDelegate {
            id: entry
            required property int index
            required property var modelData
            objectName: "navigate:" + index
            width: ListView.view ? ListView.view.width : 200
            SelectorItem.index: index
            highlighted: entry.SelectorItem.isSelected
            contentItem: Loader {
                sourceComponent: root.navigateItemTemplate ? root.navigateItemTemplate : plainEntry
                property var modelData: entry.modelData
            }
            onClicked: entry.SelectorItem.click()
        }
    }

    Component {
        id: plainEntry
        Label { text: String(parent.modelData) }
    }

    Item {
        id: presenter
        objectName: "DetailContentPresenter"
        property var content
        x: navigateView.width
        width: root.width - navigateView.width
        height: root.height
        Loader {
            anchors.fill: parent
            sourceComponent: root.detailContentTemplate
            property var content: presenter.content
        }
    }
}
