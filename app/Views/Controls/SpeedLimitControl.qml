import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views.Controls
import Rivulo.Views.PreferencesControls

// The speed-limit button of the command bars: an icon of one to four bars for the download limit,
// and a flyout with the five presets and, made on its first opening, the two custom limits. While
// shown it follows the option store: a preset changed elsewhere (also from another thread)
// refreshes it on the UI thread, and a refresh still queued when it goes is dropped.
Item {
    id: control
    objectName: "SpeedLimitControl"

    // The data context; by default the control's own view model.
    property var dataContext: ownViewModel
    readonly property SpeedLimitControlViewModel viewModel: dataContext instanceof SpeedLimitControlViewModel ? dataContext : null
    property bool compact: false
    readonly property string label: qsTranslate("Resources", "SpeedLimitButton/Label")
    // Shown on the active page (covered pages and hidden bars are not).
    readonly property bool loaded: visible && Window.window !== null
    readonly property alias flyout: flyout
    readonly property alias settings: settings

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    SpeedLimitControlViewModel { id: ownViewModel }
    SpeedLimitSettings {
        id: settings
        viewModel: control.viewModel
        active: control.loaded
    }

    ToolButton {
        id: button
        objectName: "DownloadLimitButton"
        anchors.fill: parent
        focusPolicy: Qt.StrongFocus
        implicitWidth: control.compact ? 44 : Math.max(64, labelText.implicitWidth + 12)
        implicitHeight: control.compact ? 44 : 56
        ToolTip.visible: hovered
        ToolTip.text: control.label
        ToolTip.delay: 600
        contentItem: Column {
            spacing: 4
            SpeedBars {
                anchors.horizontalCenter: parent.horizontalCenter
                bars: control.viewModel ? FlyoutTables.speedBars(control.viewModel.speedIcon) : 4
                color: ThemeManager.theme.textColor
            }
            Text {
                id: labelText
                visible: !control.compact
                anchors.horizontalCenter: parent.horizontalCenter
                text: control.label
                font.pixelSize: 11
                color: ThemeManager.theme.textColor
            }
        }
        onClicked: flyout.open()
    }

    Popup {
        id: flyout
        objectName: "SpeedLimitFlyout"
        y: control.height
        padding: 12
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            color: ThemeManager.theme.popUpBackgroundColor
            border.color: ThemeManager.theme.borderColor
        }
        onAboutToShow: content.active = true  // FlyoutContent is made on first use
        onOpened: LayoutLog.write(control)
        contentItem: Loader {
            id: content
            objectName: "FlyoutContent"
            active: false
            sourceComponent: ColumnLayout {
                spacing: 2
                width: 260
                Repeater {
                    model: [
                        { name: "Unlimited", key: "UnlimitedSpeed/Content", property: "isUnlimitedSelected" },
                        { name: "Low", key: "LowSpeed/Content", property: "isLowSelected" },
                        { name: "Normal", key: "NormalSpeed/Content", property: "isNormalSelected" },
                        { name: "High", key: "HighSpeed/Content", property: "isHighSelected" },
                        { name: "Custom", key: "CustomSpeed/Content", property: "isCustomSelected" }
                    ]
                    delegate: CustomRadioButton {
                        required property var modelData
                        objectName: modelData.name + "SpeedButton"
                        text: qsTranslate("Resources", modelData.key)
                        checked: control.viewModel ? control.viewModel[modelData.property] : false
                        onToggled: if (control.viewModel) control.viewModel[modelData.property] = checked
                    }
                }
                ColumnLayout {
                    objectName: "CustomLimits"
                    Layout.fillWidth: true
                    Layout.leftMargin: 28
                    visible: control.viewModel ? control.viewModel.isCustomSelected : false
                    FixedWidthSpeed {
                        objectName: "MaxDownloadElement"
                        text: qsTranslate("Resources", "MaxDownloadSpeed/Header")
                        Binding on value { value: settings.downloadLimit }
                        onValueChanged: settings.downloadLimit = value
                    }
                    FixedWidthSpeed {
                        objectName: "MaxUploadElement"
                        text: qsTranslate("Resources", "MaxUploadSpeed/Header")
                        Binding on value { value: settings.uploadLimit }
                        onValueChanged: settings.uploadLimit = value
                    }
                }
            }
        }
    }

    // A SpeedControl whose width, once laid out, stays: later values do not resize it.
    component FixedWidthSpeed: SpeedControl {
        Layout.fillWidth: true
        Component.onCompleted: Qt.callLater(function() { Layout.preferredWidth = width; Layout.fillWidth = false })
    }
}
