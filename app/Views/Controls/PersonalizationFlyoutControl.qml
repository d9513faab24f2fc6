import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.UWP.Controls
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views.Controls
import Rivulo.Views.PreferencesControls

// The personalization flyout: the theme list, the six background tiles (none, three patterns,
// your own picture, the picture of the day) framed by the view model's border texts, the interface
// language and the web search engine (each selector starts from the stored value and reports the
// user's choice to the view model while the flyout is shown), the gamepad switch (Xbox) and the
// mail link.
SettingsFlyout {
    id: flyout
    objectName: "PersonalizationFlyoutControl"
    title: qsTranslate("Resources", "PersonalizationCharm/Title")

    // The data context; by default the flyout's own view model, which goes with it (one of the
    // locator's, owned by the script engine, would outlive the app's option store at exit).
    property var dataContext: ownViewModel
    readonly property SettingsFlyoutsViewModel viewModel: dataContext instanceof SettingsFlyoutsViewModel ? dataContext : null
    SettingsFlyoutsViewModel { id: ownViewModel }
    readonly property bool loaded: visible && Window.window !== null && viewModel !== null
    readonly property alias core: core
    readonly property bool lightTheme: ThemeManager.theme ? ThemeManager.theme.isLight : true

    PersonalizationFlyoutCore { id: core; viewModel: flyout.viewModel }

    onLoadedChanged: if (loaded) onLoaded()
    Component.onCompleted: if (loaded) onLoaded()
    function onLoaded() {
        languageSelector.initSelection(core.storedLanguage())
        searchSelector.initSelection(core.storedSearchEngine())
        viewModel.UpdateBackgroundSelection()
    }
    // The selectors' reports reach the view model only while the flyout is shown.
    Connections {
        target: languageSelector
        enabled: flyout.loaded
        function onLanguageChangedHandler(value) { flyout.viewModel.ChangeLanguage(value) }
    }
    Connections {
        target: searchSelector
        enabled: flyout.loaded
        function onSearchChangedHandler(value) { flyout.viewModel.ChangeSearch(value) }
    }

    component SubHeader: Label {
        Layout.fillWidth: true
        Layout.topMargin: 6
        font.pixelSize: 15
        font.bold: true
        wrapMode: Text.Wrap
    }

    SubHeader { text: qsTranslate("Resources", "ThemeHeader/Text") }
    GridView {
        id: themeList
        objectName: "ThemeListView"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.ceil(count / Math.max(1, Math.floor(width / cellWidth))) * cellHeight
        interactive: false
        cellWidth: 68
        cellHeight: 68
        model: ThemeManager.themes
        delegate: Item {
            id: themeCell
            required property var modelData
            required property int index
            objectName: "Theme:" + modelData.name
            width: themeList.cellWidth
            height: themeList.cellHeight
            readonly property bool current: ThemeManager.theme === modelData
            Rectangle {
                anchors.fill: parent
                anchors.margins: 4
                color: themeCell.modelData.backgroundColor
                border.width: themeCell.current ? 3 : 1
                border.color: themeCell.current ? themeCell.modelData.accentColor : "#80808080"
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: parent.border.width }
                    height: 10
                    color: themeCell.modelData.accentColor
                }
                Text {
                    anchors.centerIn: parent
                    width: parent.width - 6
                    horizontalAlignment: Text.AlignHCenter
                    text: themeCell.modelData.displayName
                    color: themeCell.modelData.textColor
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            activeFocusOnTab: true
            Keys.onReturnPressed: ThemeManager.theme = modelData
            Keys.onSpacePressed: ThemeManager.theme = modelData
            TapHandler { onTapped: ThemeManager.theme = themeCell.modelData }
        }
    }

    SubHeader { text: qsTranslate("Resources", "BackgroundHeader/Text") }
    Grid {
        objectName: "Backgrounds"
        Layout.fillWidth: true
        columns: 3
        spacing: 6
        Repeater {
            model: 6
            delegate: Rectangle {
                id: tile
                required property int index
                objectName: "Background" + index
                width: 84
                height: 56
                color: "transparent"
                // The outer frame marks the chosen tile, the inner one every other.
                border.width: flyout.viewModel ? Number(flyout.viewModel["backgroundSelectedBorder" + index]) : 0
                border.color: ThemeManager.theme ? ThemeManager.theme.accentColor : "black"
                activeFocusOnTab: true
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 3
                    color: ThemeManager.theme ? ThemeManager.theme.backgroundColor : "white"
                    border.width: flyout.viewModel ? Number(flyout.viewModel["backgroundBorder" + index]) : 1
                    border.color: "#80808080"
                    clip: true
                    Image {
                        anchors.fill: parent
                        anchors.margins: parent.border.width
                        visible: tile.index >= 1 && tile.index <= 3
                        fillMode: Image.Tile
                        source: visible ? "qrc:/Assets/Back" + tile.index + (flyout.lightTheme ? "Black" : "White") + ".png" : ""
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: tile.index >= 4
                        text: tile.index === 4 ? "image" : "wallpaper"
                        font.family: "Material Icons"
                        font.pixelSize: 28
                        color: ThemeManager.theme ? ThemeManager.theme.textColor : "black"
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    visible: tile.activeFocus
                    color: "transparent"
                    border.width: 1
                    border.color: ThemeManager.theme ? ThemeManager.theme.textColor : "black"
                }
                TapHandler { onTapped: core.chooseBackground(tile.objectName) }
                Keys.onPressed: (event) => {
                    if (FlyoutTables.choosesBackground(event.key)) {
                        core.chooseBackground(tile.objectName)
                        event.accepted = true
                    }
                }
            }
        }
    }

    SubHeader { text: qsTranslate("Resources", "LanguageHeader/Text") }
    LanguageSelectionControl {
        id: languageSelector
        objectName: "LanguageSelector"
        Layout.fillWidth: true
    }
    Label {
        objectName: "RestartMessage"
        Layout.fillWidth: true
        visible: flyout.viewModel ? flyout.viewModel.showRestartMessage : false
        text: flyout.viewModel ? flyout.viewModel.restartMessage : ""
        wrapMode: Text.Wrap
        color: ThemeManager.theme ? ThemeManager.theme.accentColor : "black"
    }

    SubHeader { text: qsTranslate("Resources", "SearchEngineHeader/Text") }
    SearchSelectorControl {
        id: searchSelector
        objectName: "SearchSelector"
        Layout.fillWidth: true
    }

    ToggleControl {
        objectName: "GamepadController"
        Layout.fillWidth: true
        visible: flyout.viewModel ? flyout.viewModel.isXBox : false
        text: qsTranslate("Resources", "GamepadController/Header")
        Binding on isOn { value: flyout.viewModel ? flyout.viewModel.isGamepadControllerEnabled : false }
        onIsOnChanged: if (flyout.viewModel && flyout.viewModel.isGamepadControllerEnabled !== isOn)
                           flyout.viewModel.isGamepadControllerEnabled = isOn
    }
    Label {
        objectName: "GamepadRestartMessage"
        Layout.fillWidth: true
        visible: flyout.viewModel ? flyout.viewModel.showGamepadRestartMessage : false
        text: qsTranslate("Resources", "RestartApplication")
        wrapMode: Text.Wrap
    }

    SeparatorControl { Layout.fillWidth: true }
    Button {
        objectName: "MailSupportLink"
        flat: true
        text: qsTranslate("Resources", "MailSupportLink/Content")
        visible: flyout.viewModel ? flyout.viewModel.supportEmail.length > 0 : false
        onClicked: if (flyout.viewModel) flyout.viewModel.mailSupport()
    }
}
