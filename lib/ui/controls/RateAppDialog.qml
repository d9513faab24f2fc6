import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// Rate the app, report a problem by mail, or cancel.
CustomContentDialog {
    id: dialog
    property alias supportEmail: rating.supportEmail
    readonly property RateAppDialogCore rating: RateAppDialogCore {
        id: rating
        onHideRequested: dialog.close()
    }
    title: rating.text("RateAppMessage")

    Column {
        width: Math.max(280, dialog.implicitHeaderWidth - dialog.leftPadding - dialog.rightPadding)
        Item { width: 1; height: 25 }
        Button {
            objectName: "RateButton"; width: parent.width
            text: rating.text("RateButton")
            onClicked: rating.rate()
        }
        Item { width: 1; height: 10 }
        Button {
            objectName: "ReportProblemButton"; width: parent.width
            text: rating.text("ReportProblemButton")
            onClicked: rating.reportProblem()
        }
        Item { width: 1; height: 10 }
        Button {
            objectName: "CancelButton"; width: parent.width
            text: rating.text("CancelButton")
            onClicked: dialog.close()
        }
        Item { width: 1; height: 5 }
    }
}
