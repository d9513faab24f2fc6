import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.ViewModels
import Rivulo.Views.Controls
import Rivulo.Views.PreferencesControls

// The about flyout: the app's name and version, the date of its last change, the support mail
// and the two follow links.
SettingsFlyout {
    id: flyout
    objectName: "AboutFlyoutControl"
    title: qsTranslate("Resources", "AboutCharm/Title")

    // The data context; by default the flyout's own view model, which goes with it (one of the
    // locator's, owned by the script engine, would outlive the app's option store at exit).
    property var dataContext: ownViewModel
    readonly property SettingsFlyoutsViewModel viewModel: dataContext instanceof SettingsFlyoutsViewModel ? dataContext : null
    SettingsFlyoutsViewModel { id: ownViewModel }
    // The brand's addresses: without any, no support section.
    readonly property bool hasLinks: viewModel ? (viewModel.supportEmail + viewModel.twitterUrl + viewModel.facebookUrl).length > 0 : false

    Label {
        objectName: "AppName"
        Layout.fillWidth: true
        text: Qt.application.displayName
        font.pixelSize: 18
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "VersionText"
        Layout.fillWidth: true
        text: qsTranslate("Resources", "VersionTextBox/Text") + " " + (flyout.viewModel ? flyout.viewModel.version : "")
    }
    Label {
        objectName: "LastModificationDate"
        Layout.fillWidth: true
        text: qsTranslate("Resources", "LastUpdateLabel/Text") + (flyout.viewModel ? flyout.viewModel.lastModificationDate : "")
    }
    SeparatorControl { Layout.fillWidth: true; visible: flyout.hasLinks }
    Label {
        Layout.fillWidth: true
        text: qsTranslate("Resources", "SupportHeader/Text")
        font.bold: true
        visible: flyout.hasLinks
    }
    Button {
        objectName: "MailSupportLink"
        flat: true
        text: flyout.viewModel ? flyout.viewModel.supportEmail : ""
        visible: text.length > 0
        onClicked: flyout.viewModel.mailSupport()
    }
    Button {
        objectName: "TwitterFollowLink"
        flat: true
        text: qsTranslate("Resources", "TwitterFollowLink/Content")
        visible: flyout.viewModel ? flyout.viewModel.twitterUrl.length > 0 : false
        onClicked: flyout.viewModel.onTwitterFollow()
    }
    Button {
        objectName: "FacebookFollowLink"
        flat: true
        text: qsTranslate("Resources", "FacebookFollowLink/Content")
        visible: flyout.viewModel ? flyout.viewModel.facebookUrl.length > 0 : false
        onClicked: flyout.viewModel.onFacebookFollow()
    }

}
