import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views.Controls
import Rivulo.Views.PreferencesControls

// The preferences flyout: every option of PreferencesViewModel in a preference control bound both
// ways, the download folder with its change command, the two speed limits of the option store,
// Reset, and "remove all files" behind a question (Cancel first; Enter and Escape cancel).
SettingsFlyout {
    id: flyout
    objectName: "PreferencesFlyoutControl"
    title: qsTranslate("Resources", "PreferencesCharm/Title")

    // The data context; by default the flyout's own view model, which goes with it (one of the
    // locator's, owned by the script engine, would outlive the app's option store at exit).
    property var dataContext: ownViewModel
    readonly property PreferencesViewModel viewModel: dataContext instanceof PreferencesViewModel ? dataContext : null
    PreferencesViewModel { id: ownViewModel }
    readonly property alias core: core

    PreferencesFlyoutCore {
        id: core
        viewModel: flyout.viewModel
        onAskingChanged: if (asking) flyout.logLayout()  // the question, in the layout log
    }
    SpeedLimitSettings { id: limits; active: flyout.visible }

    // A preference control bound both ways to the view-model property `key`.
    // (An inline component sees no id of this file: each instance hands in the view model.)
    component BoundToggle: ToggleControl {
        property string key
        property QtObject vm
        Layout.fillWidth: true
        Binding on isOn { value: vm ? !!vm[key] : false }
        onIsOnChanged: if (vm && vm[key] !== isOn) vm[key] = isOn
    }
    component BoundSlider: SliderControl {
        property string key
        property QtObject vm
        Layout.fillWidth: true
        Binding on value { value: vm ? vm[key] : 0 }
        onValueChanged: if (vm && vm[key] !== value) vm[key] = value
    }
    component Header: Label {
        Layout.fillWidth: true
        Layout.topMargin: 6
        font.pixelSize: 15
        font.bold: true
        wrapMode: Text.Wrap
    }

    Header { text: qsTranslate("Resources", "DownloadFolderHeader") }
    PathControl {
        objectName: "DownloadFolder"
        Layout.fillWidth: true
        folderPath: flyout.viewModel ? flyout.viewModel.folderPath : ""
        command: flyout.viewModel ? flyout.viewModel.changeFolderCommand : null
    }
    BoundToggle { objectName: "StartDownload"; key: "startDownload"; vm: flyout.viewModel; text: qsTranslate("Resources", "StartDownloadToggle/Header") }
    SeparatorControl { Layout.fillWidth: true }

    Header { text: qsTranslate("Resources", "SpeedHeader/Text") }
    SpeedControl {
        objectName: "MaxDownloadSpeed"
        Layout.fillWidth: true
        text: qsTranslate("Resources", "MaxDownloadSpeed/Header")
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultGlobalMaxDownloadSpeed : 0
        Binding on value { value: limits.downloadLimit }
        onValueChanged: limits.downloadLimit = value
    }
    SpeedControl {
        objectName: "MaxUploadSpeed"
        Layout.fillWidth: true
        text: qsTranslate("Resources", "MaxUploadSpeed/Header")
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultGlobalMaxUploadSpeed : 0
        Binding on value { value: limits.uploadLimit }
        onValueChanged: limits.uploadLimit = value
    }
    SeparatorControl { Layout.fillWidth: true }

    Header { text: qsTranslate("Resources", "ConnectionHeader/Text") }
    DigitControl {
        objectName: "ListenPort"
        Layout.fillWidth: true
        text: qsTranslate("Resources", "ListenPort/Header")
        maxLength: 5
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultListenPort : 6881
        Binding on value { value: flyout.viewModel ? flyout.viewModel.listenPort : 0 }
        onValueChanged: if (flyout.viewModel && flyout.viewModel.listenPort !== value) flyout.viewModel.listenPort = value
    }
    BoundToggle { objectName: "RandomizePort"; key: "randomizePort"; vm: flyout.viewModel; text: qsTranslate("Resources", "RandomizePort/Header") }
    BoundToggle { objectName: "EnableUPNP"; key: "enableUPNP"; vm: flyout.viewModel; text: qsTranslate("Resources", "EnableUPNP/Header") }
    BoundSlider {
        objectName: "MaxConnections"; key: "maxConnections"; vm: flyout.viewModel
        text: qsTranslate("Resources", "MaxConnections/Header")
        minValue: 0; maxValue: 2000; maxLength: 4
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultMaxConnections : 0
    }
    BoundSlider {
        objectName: "MaxConnectedPeers"; key: "maxConnectedPeers"; vm: flyout.viewModel
        text: qsTranslate("Resources", "MaxConnectedPeers/Header")
        minValue: 0; maxValue: 500; maxLength: 3
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultMaxConnectedPeers : 0
    }
    BoundSlider {
        objectName: "MaxActiveTorrents"; key: "maxActiveTorrents"; vm: flyout.viewModel
        text: qsTranslate("Resources", "MaxActiveTorrents/Header")
        minValue: 0; maxValue: 100; maxLength: 3
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultMaxActiveTorrents : 0
    }
    BoundSlider {
        objectName: "NumUploadSlots"; key: "numUploadSlots"; vm: flyout.viewModel
        text: qsTranslate("Resources", "NumUploadSlots/Header")
        minValue: 1; maxValue: 100; maxLength: 3
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultNumUploadSlots : 1
    }
    BoundToggle { objectName: "EnableDHT"; key: "enableDHT"; vm: flyout.viewModel; text: qsTranslate("Resources", "EnableDHTToggle/Header") }
    BoundToggle { objectName: "EnablePEX"; key: "enablePEX"; vm: flyout.viewModel; text: qsTranslate("Resources", "EnablePEXToggle/Header") }
    BoundToggle {
        objectName: "EncryptOutgoingConnection"; key: "encryptOutgoingConnection"; vm: flyout.viewModel
        text: qsTranslate("Resources", "EncryptToggle/Header")
    }
    BoundToggle { objectName: "DontUseWwan"; key: "dontUseWwan"; vm: flyout.viewModel; text: qsTranslate("Resources", "DontUseWwan/Header") }
    SeparatorControl { Layout.fillWidth: true }

    Header { text: qsTranslate("Resources", "DiskHeader/Text") }
    BoundToggle {
        objectName: "CheckHashAfterCompletion"; key: "checkHashAfterCompletion"; vm: flyout.viewModel
        text: qsTranslate("Resources", "CheckHashToggle/Header")
    }
    BoundSlider {
        objectName: "DiskWriteCacheSize"; key: "diskWriteCacheSize"; vm: flyout.viewModel
        text: qsTranslate("Resources", "DiskWriteCacheSize/Header")
        minValue: 0; maxValue: 4096; maxLength: 4
        defaultValue: flyout.viewModel ? flyout.viewModel.defaultDiskWriteCacheSize : 0
    }
    SeparatorControl { Layout.fillWidth: true }

    Header { text: qsTranslate("Resources", "BehaviourHeader/Text") }
    BoundToggle { objectName: "PreventSleep"; key: "preventSleep"; vm: flyout.viewModel; text: qsTranslate("Resources", "PreventSleepToggle/Header") }
    BoundToggle {
        objectName: "BackgroundDownload"; key: "isBackgroundDownloadEnabled"; vm: flyout.viewModel
        text: qsTranslate("Resources", "BackgroundDownload/Header")
    }
    BoundToggle {
        objectName: "BackgroundDownloadOnBattery"; key: "isBackgroundDownloadOnBatteryPowerEnabled"; vm: flyout.viewModel
        enabled: flyout.viewModel ? flyout.viewModel.isBackgroundDownloadEnabled : false
        text: qsTranslate("Resources", "BackgroundOnBattery/Header")
    }
    BoundToggle { objectName: "StopWhenCompleted"; key: "stopWhenCompleted"; vm: flyout.viewModel; text: qsTranslate("Resources", "StopWhenCompleted/Header") }
    BoundToggle {
        objectName: "ShutdownWhenCompleted"; key: "shutdownWhenCompleted"; vm: flyout.viewModel
        text: qsTranslate("Resources", "ShutdownWhenCompleted/Header")
    }
    BoundToggle {
        objectName: "LaunchAtStartup"; key: "launchAtStartup"; vm: flyout.viewModel
        visible: flyout.viewModel ? flyout.viewModel.isDesktopBridgeEnabled : false
        enabled: flyout.viewModel ? flyout.viewModel.launchAtStartupEnabled : false
        text: qsTranslate("Resources", "LaunchAtStartup/Header")
    }
    SeparatorControl { Layout.fillWidth: true }

    Button {
        objectName: "ResetButton"
        text: qsTranslate("Resources", "ResetButton/Content")
        onClicked: core.onReset()
    }
    Button {
        objectName: "RemoveAllFilesButton"
        text: qsTranslate("Resources", "RemoveAllFilesButton/Content")
        enabled: !core.asking
        onClicked: core.onRemoveAllFiles()
    }
}
