import QtQuick
import Orvel.UI.UWP.Controls

AppBarButton {
    checkable: true
}
