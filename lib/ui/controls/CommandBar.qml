import QtQuick
import Orvel.UI.UWP.Controls

CommandBarCore {
    id: root
    implicitHeight: 48
    focus: true
    separatorTemplate: Component { AppBarSeparator { } }
    data: [ CommandBarLayout { bar: root } ]
}
