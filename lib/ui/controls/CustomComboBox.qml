import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls

// A combo box whose arrow keys move the focus, not the selection.
ComboBox {
    id: box
    CustomComboBoxCore { }
}
