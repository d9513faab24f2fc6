import QtQuick
import Orvel.UI.UWP.Controls

OpenDownDynamicCommandBarCore {
    id: root
    implicitHeight: 48
    focus: true
    separatorTemplate: Component { AppBarSeparator { } }
    data: [ CommandBarLayout { bar: root } ]
}
