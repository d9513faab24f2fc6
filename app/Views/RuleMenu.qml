import QtQuick
import QtQuick.Controls
import Rivulo.Shell

// A menu built from a rule table's entries (ViewRules' lists) each time it is given them: plain
// entries, separators and sub-menus; a highlighted entry has the accent background, a tag is shown
// after the text. `triggered(entry)` names the entry chosen (sub-menus pass theirs up). Entries
// and sub-menus are made with the menu as their parent: made without one, the script engine's
// collector was free to delete them while the menu still listed them (a crash when it went).
Menu {
    id: menu
    property var entries: []
    signal entryTriggered(var entry)

    function rebuild() {
        // Sub-menus first: the entry showing one is the menu's own (made from its delegate), and
        // taking the sub-menu removes it. Destroying it from here is refused, which stopped the
        // rebuild there: a menu with a sub-menu showed empty the second time it opened.
        for (let i = menu.count - 1; i >= 0; --i) {
            if (menu.menuAt(i) !== null)
                menu.takeMenu(i).destroy()
        }
        while (menu.count > 0)
            menu.takeItem(0).destroy()
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i]
            if (entry.separator) {
                menu.addItem(separatorComponent.createObject(menu))
            } else if (entry.items && entry.items.length > 0) {
                // Made by name: a file cannot hold its own type.
                const sub = Qt.createComponent("RuleMenu.qml").createObject(menu, { title: entry.text, entries: entry.items })
                sub.entryTriggered.connect(menu.entryTriggered)
                menu.addMenu(sub)
            } else {
                menu.addItem(itemComponent.createObject(menu, { entry: entry }))
            }
        }
    }
    onEntriesChanged: rebuild()

    // Separators and sub-menu entries on the menu's own background, as the plain entries are (the
    // style fills them a shade lighter, which banded the menu).
    delegate: MenuItem {
        id: subMenuEntry
        background: Rectangle {
            color: subMenuEntry.highlighted ? ThemeManager.theme.itemBackgroundColor : "transparent"
        }
    }
    Component {
        id: separatorComponent
        MenuSeparator { background: Item {} }
    }
    Component {
        id: itemComponent
        MenuItem {
            property var entry
            objectName: entry ? entry.key : ""
            text: entry ? entry.text : ""
            enabled: entry ? entry.enabled : false
            implicitWidth: Math.max(entry && entry.minimumWidth > 0 ? entry.minimumWidth : 0, implicitContentWidth + leftPadding + rightPadding)
            background: Rectangle {
                color: entry && entry.highlighted ? ThemeManager.theme.accentColor
                                                  : (parent.highlighted ? ThemeManager.theme.itemBackgroundColor : "transparent")
            }
            contentItem: Row {
                spacing: 8
                Text {
                    text: parent.parent.text
                    color: ThemeManager.theme.textColor
                    opacity: parent.parent.enabled ? 1 : 0.4
                    font: parent.parent.font
                }
                Symbol {
                    visible: entry !== undefined && entry !== null && entry.tag.length > 0
                    glyph: entry ? entry.tag : ""
                    font.pixelSize: 14
                    color: ThemeManager.theme.textColor
                }
            }
            onTriggered: menu.entryTriggered(entry)
        }
    }
}
