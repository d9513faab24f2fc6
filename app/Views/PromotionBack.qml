pragma Singleton
import QtQml

// The promotion's hold on the back request: while its popup is open, action(sender, args) is set
// and gets the first chance at every page's back request.
QtObject {
    property var action: null
}
