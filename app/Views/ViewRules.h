#pragma once

// The views' rule tables (app/Views/Rules) for QML: the singleton ViewRules turns Qt keys into the
// tables' keys, reads the modifiers held at event time (UINavigation::GetModifierKeys), and hands
// menus, layouts and the navigation menu's entries over as lists of plain maps; actions travel as
// their names ("StartAll", "GoBack"). QML builds each Menu from its list as it opens.
//
// UI thread only (it reads the keyboard state).

#include <QObject>
#include <QQuickItem>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/Views/Rules/KeyRules.h"
#include "app/Views/Rules/PointerRules.h"
#include "app/Views/Rules/MenuRules.h"

namespace Rivulo::Views {

class ViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    static Rules::Key FromQtKey(int qtKey);
    // A rule table's menu as the list QML builds its Menu from (the maps above).
    static QVariantList MenuList(const std::vector<Rules::MenuEntry>& entries);
    // Tests hold modifiers without a keyboard; nullopt reads the keyboard again.
    static void SetModifiersForTesting(std::optional<Rules::Modifiers> modifiers);
    static Rules::Modifiers CurrentModifiers();

    Q_INVOKABLE static QString frameKeyDown(int qtKey, bool fromTextBox, bool handledByPage, bool canGoBack);
    Q_INVOKABLE static QString pointerPressed(bool x1, bool x2, bool canGoBack, bool canGoForward);
    Q_INVOKABLE static QString shellKeyDown(int qtKey, bool fromTextBox);
    // {closed, rootPaneOpen (absent when unchanged)}; displayMode: Overlay 0, Inline 1,
    // CompactOverlay 2, CompactInline 3.
    Q_INVOKABLE static QVariantMap closePanelsIfNeeded(bool fromKeyboard, bool mobileMode, bool isSubPaneOpened,
                                                       int displayMode);
    // The open length, or -1 when it stays.
    Q_INVOKABLE static double subPaneOpenLength(bool mobileMode, double pageRootWidth, int displayMode,
                                                double compactPaneLength);
    // {action, handled}; state: selectedCount, count, isSelectionOn, noTorrents, fromTextBox.
    Q_INVOKABLE static QVariantMap mainPageKeyDown(int qtKey, const QVariantMap& state);
    // state: isFilesVisible, selectedCount, filesCount, isCopyAvailable, isSelectionOn,
    // isFilterNotEmpty, fromTextBox.
    Q_INVOKABLE static QVariantMap infoPageKeyDown(int qtKey, const QVariantMap& state);

    // Menus: [{key, separator, enabled, highlighted, carriesItem, action, parameter, tag,
    // minimumWidth, items}].
    Q_INVOKABLE static QVariantList mainPageMenu(const QVariantMap& state);
    Q_INVOKABLE static QVariantList torrentMenu(const QVariantMap& state);
    Q_INVOKABLE static QVariantList layoutMenu(int viewMode, bool mobileMode);
    Q_INVOKABLE static QVariantList sortMenu(const QStringList& labels, int selectedSortingType, bool ascending);
    // {selectedSortingType, ascending, flipOnly}
    Q_INVOKABLE static QVariantMap chooseSort(int selectedSortingType, bool ascending, int index);

    // {itemTemplate, isTable, glyph}, empty when the mode is unknown.
    Q_INVOKABLE static QVariantMap torrentsLayout(int viewMode);
    // {itemsPanel, containerStyle, alternateRows}
    Q_INVOKABLE static QVariantMap torrentsArrangement(bool narrow, bool mobileMode, bool table);
    Q_INVOKABLE static QVariantMap filesLayout(int mode);
    Q_INVOKABLE static QVariantMap peersLayout(int mode);

    // The navigation menu: [{label, glyph, action, marginLeft}] with the page's entries (each
    // {labelKey, glyph}, action "Page", index among the page's) among the shell's.
    Q_INVOKABLE static QVariantList hamburgerItems(const QVariantList& pageItems, bool isXBox);
    Q_INVOKABLE static int torrentsItemInsertIndex(int storedIndex, int count);

    // Of dropped URLs: the local files whose name ends in ".torrent" in any case (folders and other
    // files left out), as paths.
    Q_INVOKABLE static QStringList torrentFilesOf(const QList<QUrl>& urls);

    // Pointers: what a swipe's end does ("TogglePane", "ClosePane", "None"; surface 0 the left
    // edge, 1 the open menu; velocity in pixels per millisecond); whether focus may move into the
    // menu; the drag offer {accept, captionKey}; the rows a drag carries; where the list's panel
    // goes ("IntoPivotItem", "IntoContainer", "Stay"; place: mobileMode, inPivotItem, hasParent,
    // pivotItemIsPanel, isSelectedPivotItem).
    Q_INVOKABLE static QString swipeEnded(int surface, double velocityX, bool paneOpen);
    Q_INVOKABLE static int pivotSwipeStep(double dx, double width) { return Rules::PivotSwipeStep(dx, width); }
    Q_INVOKABLE static bool canPageMoveToHamburger(bool focusInList, bool focusInFilters, bool paneOpen, bool subPaneOpen);
    Q_INVOKABLE static bool canShellMoveToHamburger(bool focusInShellParts, bool paneOpen);
    // focus: "Files", "Peers", "PanelChoice", "SideFilters", "SideList", else elsewhere.
    Q_INVOKABLE static bool canInfoPageMoveToHamburger(const QString& focus, bool paneOpen, bool subPaneOpen);
    Q_INVOKABLE static QVariantMap dragOver(const QString& brandData, bool hasFiles);
    Q_INVOKABLE static QList<int> draggedRows(int pressed, const QList<int>& selected);
    Q_INVOKABLE static QString moveItemsPanel(const QVariantMap& place);

    // The selection of a view's ListViewBase (its methods are not reachable from QML's attached
    // object): select all rows, one row, or ask for one.
    Q_INVOKABLE static void selectAll(QQuickItem* view);
    Q_INVOKABLE static void setSelected(QQuickItem* view, int row, bool selected);
    Q_INVOKABLE static bool isSelected(QQuickItem* view, int row);
    // The objects of a list of items (the view's selectedItems), for view models' lists.
    Q_INVOKABLE static QList<QObject*> objectsOf(const QVariantList& items);

    // Whether the what's-new popup is due (the local option "IsShowWhatsNewNeedV13150"); asking
    // clears the option, so it shows once. False without settings.
    Q_INVOKABLE static bool takeWhatsNew();
    // The local option "ShowSplitViewPane" (the menu pane's remembered open state; true without
    // settings), and storing it.
    Q_INVOKABLE static bool showSplitViewPane();
    Q_INVOKABLE static void setShowSplitViewPane(bool open);
    // "<label> major.minor.build.revision" of the package.
    Q_INVOKABLE static QString versionText(const QString& label);

    // The clipboard's text when it is a web address or a magnet link, else "".
    Q_INVOKABLE static QString urlFromClipboard();
    // Whether the views module has the QML file "<name>.qml" (pages and flyouts that other parts
    // bring).
    Q_INVOKABLE static bool hasView(const QString& name);
};

}  // namespace Rivulo::Views
