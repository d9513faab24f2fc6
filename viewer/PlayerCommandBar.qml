import QtQuick
import Orvel.UI.UWP.Controls
import Orvel.UI.Viewer

// The player's command bar: the shared bar layout with the player's recolouring manager.
PlayerCommandBarCore {
    id: root
    implicitHeight: 48
    focus: true
    separatorTemplate: Component { AppBarSeparator { } }
    data: [ CommandBarLayout { bar: root } ]
}
