import QtQuick
import QtQuick.Controls

// A menu of the player's bar, rebuilt from the control's entries each time it is about to show.
Menu {
    id: menu
    property var control
    property string menuName

    Component {
        id: entryComponent
        MenuItem { property int entryIndex: -1 }
    }

    onAboutToShow: {
        while (count > 0) {
            const item = itemAt(0)
            removeItem(item)
            item.destroy()
        }
        const entries = control.showMenu(menuName)
        for (let i = 0; i < entries.length; ++i) {
            const item = entryComponent.createObject(null, {
                text: entries[i].text, checkable: entries[i].checkable, checked: entries[i].checked, entryIndex: i })
            item.triggered.connect(() => control.runMenuEntry(menuName, item.entryIndex))
            addItem(item)
        }
    }
}
