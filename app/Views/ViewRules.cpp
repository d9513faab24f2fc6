/*
 * Translates between QML's loose values and the typed functions of the Rules namespace. A call
 * arrives as ints, bools and variant maps, is packed into a rule's key, modifiers or state struct,
 * and the decision goes back as a name, a number or a map built by the helpers in the unnamed
 * namespace. What keys, menus and layouts do is decided in Rules; this side adds conversions,
 * defaults for absent map entries, and access to settings, clipboard and list selection. The
 * methods are static, and the one piece of changeable state held here is the modifier override for
 * tests.
 */
#include "app/Views/ViewRules.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <optional>

#include "app/Views/Rules/LayoutRules.h"
#include "app/Views/Rules/MenuRules.h"
#include "app/Views/Rules/PointerRules.h"
#include "app/Views/TorrentDrag.h"
#include "app/Model/SettingsManager.h"
#include "app/ViewModels/ViewModelServices.h"
#include "app/shell/common/Tools.h"
#include "platform/core/PackageVersion.h"
#include "lib/ui/controls/ListViewBase.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::Views {

namespace {

// The function-local static lives for the whole process, so an override stays in force until
// SetModifiersForTesting is called again. An optional that holds "no modifiers" still overrides
// the keyboard; nullopt alone means no override.
std::optional<Rules::Modifiers>& HeldForTesting() {
    static std::optional<Rules::Modifiers> held;
    return held;
}

// The switch has no default label, so a compiler that checks enum switches can point out an action
// added without a name. None and values outside the enum leave the switch and give "None". The
// strings travel to QML, so changing one changes the interface.
QString Name(Rules::FrameKeyAction action) {
    switch (action) {
        case Rules::FrameKeyAction::GoBack: return QStringLiteral("GoBack");
        case Rules::FrameKeyAction::MoveFocusLeft: return QStringLiteral("MoveFocusLeft");
        case Rules::FrameKeyAction::MoveFocusUp: return QStringLiteral("MoveFocusUp");
        case Rules::FrameKeyAction::MoveFocusRight: return QStringLiteral("MoveFocusRight");
        case Rules::FrameKeyAction::MoveFocusDown: return QStringLiteral("MoveFocusDown");
        case Rules::FrameKeyAction::None: break;
    }
    return QStringLiteral("None");
}

// Overloading on the enum type keeps equal enumerators of different tables apart and lets the
// generic ToMap below name the action of whichever outcome it is given.
QString Name(Rules::ShellKeyAction action) {
    switch (action) {
        case Rules::ShellKeyAction::OpenSearchDialog: return QStringLiteral("OpenSearchDialog");
        case Rules::ShellKeyAction::OpenAddLinkDialog: return QStringLiteral("OpenAddLinkDialog");
        case Rules::ShellKeyAction::AddTorrent: return QStringLiteral("AddTorrent");
        case Rules::ShellKeyAction::ClosePanels: return QStringLiteral("ClosePanels");
        case Rules::ShellKeyAction::None: break;
    }
    return QStringLiteral("None");
}

// The action's integer value is the index, so the table needs one name per enumerator in the
// enum's order, counted from 0: value 2 gives "SelectAll". An action inserted into the enum needs
// its name at the same position, or the names after it shift. The index is not range checked.
QString Name(Rules::ListKeyAction action) {
    static const char* const names[] = {"None",     "ClearSelection", "SelectAll", "Start", "StartAll",
                                        "Pause",    "PauseAll",       "Stop",      "StopAll", "LeaveSelection",
                                        "Remove",   "ToggleSelectionMode", "ToggleNavigation"};
    return QString::fromLatin1(names[static_cast<int>(action)]);
}

// Positional like the list table, but in its own order: index 3 is "Copy" here and "Start" there,
// so the two cannot share one array.
QString Name(Rules::InfoKeyAction action) {
    static const char* const names[] = {"None",  "ClearSelection", "SelectAll",      "Copy",
                                        "Pause", "Start",          "Stop",           "LeaveSelection",
                                        "ClearFilter", "ToggleSelectionMode", "ToggleNavigation"};
    return QString::fromLatin1(names[static_cast<int>(action)]);
}

// Positional as well, with indexes 0 ("None") to 25 ("SetPeersView"). Submenu parents such as
// "SetView" and "Sort" have names here just as direct commands do.
QString Name(Rules::MenuAction action) {
    static const char* const names[] = {"None",  "SelectAll", "ClearSelection", "StartAll", "PauseAll",
                                        "StopAll", "UnSelect", "Select",        "Start",    "Pause",
                                        "Stop",  "Remove",    "MoveUpQueue",    "MoveDownQueue", "OpenFolder",
                                        "Share", "CopyMagnetLink", "SetView",   "Sort",
                                        "SetPriority", "SetItemPriority", "View", "OpenWith", "OpenTargetFolder",
                                        "SetFilesView", "SetPeersView"};
    return QString::fromLatin1(names[static_cast<int>(action)]);
}

// This table has no "None": index 0 is "Page", the action that hamburgerItems counts to number the
// page's own entries.
QString Name(Rules::HamburgerAction action) {
    static const char* const names[] = {"Page",  "GoHome", "AddTorrent", "AddLink", "Search",
                                        "Rate",  "MoreApps", "About",    "Personalization", "Preferences"};
    return QString::fromLatin1(names[static_cast<int>(action)]);
}

// The map name serves as Qt's translation context. When no translation is installed for the key,
// translate returns the key itself, so a missing text shows up as its key and not as an empty
// label.
QString Text(const std::string& map, const std::string& key) {
    return QCoreApplication::translate(map.c_str(), key.c_str());
}

// Calls itself for nested entries, so a menu of any depth becomes lists within maps. Each map has
// the same keys whatever the entry is, which lets QML read them without testing for their
// presence; a leaf simply gets an empty "items" list.
QVariantList ToList(const std::vector<Rules::MenuEntry>& entries) {
    QVariantList list;
    for (const Rules::MenuEntry& entry : entries) {
        QVariantMap map;
        map[QStringLiteral("key")] = QString::fromStdString(entry.Key);
        // A separator has no text to look up, so the translation is skipped and the field stays
        // empty.
        map[QStringLiteral("text")] = entry.IsSeparator() ? QString() : Text("Resources", entry.Key);
        map[QStringLiteral("separator")] = entry.IsSeparator();
        map[QStringLiteral("enabled")] = entry.Enabled;
        map[QStringLiteral("highlighted")] = entry.Highlighted;
        map[QStringLiteral("carriesItem")] = entry.CarriesItem;
        map[QStringLiteral("action")] = Name(entry.Action);
        map[QStringLiteral("parameter")] = entry.Parameter;
        map[QStringLiteral("tag")] = QString::fromStdString(entry.Tag);
        // The rule carries a flag where QML needs a number: 150 when set, 0 for no minimum.
        map[QStringLiteral("minimumWidth")] = entry.MinimumWidth150 ? 150 : 0;
        map[QStringLiteral("items")] = ToList(entry.Items);
        list.push_back(map);
    }
    return list;
}

// Being a non-template, this overload is preferred to the template below for an optional layout.
// An empty optional gives a map without keys, not one with blank values.
QVariantMap ToMap(const std::optional<Rules::ItemLayout>& layout) {
    QVariantMap map;
    if (layout) {
        map[QStringLiteral("itemTemplate")] = QString::fromStdString(layout->ItemTemplate);
        map[QStringLiteral("isTable")] = layout->IsTable;
        map[QStringLiteral("glyph")] = QString::fromStdString(layout->Glyph);
    }
    return map;
}

// Works for any outcome type with the members Do and Handled. The Name overload for its action has
// to be declared above this point: argument-dependent lookup at instantiation searches the enum's
// namespace, Rules, and would not find one added here later.
template <typename Outcome>
QVariantMap ToMap(const Outcome& outcome) {
    return {{QStringLiteral("action"), Name(outcome.Do)}, {QStringLiteral("handled"), outcome.Handled}};
}

}  // namespace

// ToList has internal linkage, so this is how code outside this file obtains the same maps.
QVariantList ViewRules::MenuList(const std::vector<Rules::MenuEntry>& entries) { return ToList(entries); }

// Several Qt keys may share one rule key, as Return and the keypad's Enter do, while Backspace and
// the Back key stay apart as Back and GoBack. A key without a case becomes Other, so a rule for a
// new key needs a case here before it can see that key.
Rules::Key ViewRules::FromQtKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Backspace: return Rules::Key::Back;
        case Qt::Key_Back: return Rules::Key::GoBack;
        case Qt::Key_Return:
        case Qt::Key_Enter: return Rules::Key::Enter;
        case Qt::Key_Escape: return Rules::Key::Escape;
        case Qt::Key_Space: return Rules::Key::Space;
        case Qt::Key_Left: return Rules::Key::Left;
        case Qt::Key_Up: return Rules::Key::Up;
        case Qt::Key_Right: return Rules::Key::Right;
        case Qt::Key_Down: return Rules::Key::Down;
        case Qt::Key_Delete: return Rules::Key::Delete;
        case Qt::Key_A: return Rules::Key::A;
        case Qt::Key_C: return Rules::Key::C;
        case Qt::Key_F: return Rules::Key::F;
        case Qt::Key_L: return Rules::Key::L;
        case Qt::Key_O: return Rules::Key::O;
        case Qt::Key_P: return Rules::Key::P;
        case Qt::Key_S: return Rules::Key::S;
        default: return Rules::Key::Other;
    }
}

void ViewRules::SetModifiersForTesting(std::optional<Rules::Modifiers> modifiers) { HeldForTesting() = modifiers; }

// The modifiers are read when the call is made and are not taken from the key event, so the key
// handlers have to be called while the event is being handled. A test override wins over the
// keyboard.
Rules::Modifiers ViewRules::CurrentModifiers() {
    if (HeldForTesting()) {
        return *HeldForTesting();
    }
    return Orvel::UI::Helper::UINavigation::GetModifierKeys();
}

QString ViewRules::frameKeyDown(int qtKey, bool fromTextBox, bool handledByPage, bool canGoBack) {
    // The three flags fill the rule's argument by position. As all are bools, swapping two would
    // still compile and silently change the decision.
    return Name(Rules::FrameKeyDown(FromQtKey(qtKey), CurrentModifiers(), {fromTextBox, handledByPage, canGoBack}));
}

QString ViewRules::pointerPressed(bool x1, bool x2, bool canGoBack, bool canGoForward) {
    switch (Rules::PointerPressed(x1, x2, canGoBack, canGoForward)) {
        case Rules::PointerAction::GoBack: return QStringLiteral("GoBack");
        case Rules::PointerAction::GoForward: return QStringLiteral("GoForward");
        case Rules::PointerAction::None: break;
    }
    return QStringLiteral("None");
}

QString ViewRules::shellKeyDown(int qtKey, bool fromTextBox) {
    return Name(Rules::ShellKeyDown(FromQtKey(qtKey), CurrentModifiers(), fromTextBox));
}

// The display mode is cast without a range check, so QML's numbers have to match the values of
// SplitViewDisplayMode.
QVariantMap ViewRules::closePanelsIfNeeded(bool fromKeyboard, bool mobileMode, bool isSubPaneOpened, int displayMode) {
    const auto outcome = Rules::ClosePanelsIfNeeded(fromKeyboard, mobileMode, isSubPaneOpened,
                                                    static_cast<Rules::SplitViewDisplayMode>(displayMode));
    QVariantMap map{{QStringLiteral("closed"), outcome.Closed}};
    // Leaving the key out lets QML tell "do not touch the pane" from an explicit false, which
    // means close it.
    if (outcome.RootPaneOpen) {
        map[QStringLiteral("rootPaneOpen")] = *outcome.RootPaneOpen;
    }
    return map;
}

// The rule may answer with no length. A plain double cannot express that, so it becomes -1, which
// the caller has to test for before using the result as a width.
double ViewRules::subPaneOpenLength(bool mobileMode, double pageRootWidth, int displayMode, double compactPaneLength) {
    return Rules::SubPaneOpenLength(mobileMode, pageRootWidth, static_cast<Rules::SplitViewDisplayMode>(displayMode),
                                    compactPaneLength)
        .value_or(-1);
}

// An entry absent from the map reads as false or 0, so a misspelt key raises no error and merely
// looks like an unset state. Names here have to match those QML writes.
QVariantMap ViewRules::mainPageKeyDown(int qtKey, const QVariantMap& state) {
    Rules::ListKeyState s;
    s.FromTextBox = state.value(QStringLiteral("fromTextBox")).toBool();
    s.SelectedCount = state.value(QStringLiteral("selectedCount")).toInt();
    s.Count = state.value(QStringLiteral("count")).toInt();
    s.IsSelectionOn = state.value(QStringLiteral("isSelectionOn")).toBool();
    s.NoTorrents = state.value(QStringLiteral("noTorrents")).toBool();
    return ToMap(Rules::MainPageKeyDown(FromQtKey(qtKey), CurrentModifiers(), s));
}

QVariantMap ViewRules::infoPageKeyDown(int qtKey, const QVariantMap& state) {
    Rules::InfoKeyState s;
    s.FromTextBox = state.value(QStringLiteral("fromTextBox")).toBool();
    // Unlike the other flags this one defaults to true, so a caller that says nothing about
    // visibility is treated as showing the files.
    s.IsFilesVisible = state.value(QStringLiteral("isFilesVisible"), true).toBool();
    s.SelectedCount = state.value(QStringLiteral("selectedCount")).toInt();
    s.FilesCount = state.value(QStringLiteral("filesCount")).toInt();
    s.IsCopyAvailable = state.value(QStringLiteral("isCopyAvailable")).toBool();
    s.IsSelectionOn = state.value(QStringLiteral("isSelectionOn")).toBool();
    s.IsFilterNotEmpty = state.value(QStringLiteral("isFilterNotEmpty")).toBool();
    return ToMap(Rules::InfoPageKeyDown(FromQtKey(qtKey), CurrentModifiers(), s));
}

QVariantList ViewRules::mainPageMenu(const QVariantMap& state) {
    Rules::ListMenuState s;
    s.SelectedCount = state.value(QStringLiteral("selectedCount")).toInt();
    s.Count = state.value(QStringLiteral("count")).toInt();
    s.AnyCanStart = state.value(QStringLiteral("anyCanStart")).toBool();
    s.AnyCanPause = state.value(QStringLiteral("anyCanPause")).toBool();
    s.AnyCanStop = state.value(QStringLiteral("anyCanStop")).toBool();
    // Without a view mode the large one is assumed; a bare toInt would yield 0 for an absent
    // entry.
    s.ViewMode = state.value(QStringLiteral("viewMode"), Rules::LargeViewMode).toInt();
    s.MobileMode = state.value(QStringLiteral("mobileMode")).toBool();
    return ToList(Rules::MainPageMenu(s));
}

QVariantList ViewRules::torrentMenu(const QVariantMap& state) {
    Rules::TorrentMenuState s;
    s.IsSelected = state.value(QStringLiteral("isSelected")).toBool();
    s.CanStart = state.value(QStringLiteral("canStart")).toBool();
    s.CanPause = state.value(QStringLiteral("canPause")).toBool();
    s.CanStop = state.value(QStringLiteral("canStop")).toBool();
    // An absent order arrives as -1, which keeps it distinct from an order of 0.
    s.Order = state.value(QStringLiteral("order"), -1).toInt();
    s.SelectedCount = state.value(QStringLiteral("selectedCount")).toInt();
    s.IsXBox = state.value(QStringLiteral("isXBox")).toBool();
    return ToList(Rules::TorrentMenu(s));
}

QVariantList ViewRules::layoutMenu(int viewMode, bool mobileMode) { return ToList(Rules::LayoutMenu(viewMode, mobileMode)); }

// The labels double as keys for the rule, which decides the entries and their marks. ToList then
// runs its usual key lookup on them, and the loop below puts the caller's texts back in its place.
QVariantList ViewRules::sortMenu(const QStringList& labels, int selectedSortingType, bool ascending) {
    std::vector<std::string> keys;
    for (const QString& label : labels) {
        keys.push_back(label.toStdString());
    }
    QVariantList list = ToList(Rules::SortMenu(keys, selectedSortingType, ascending));
    // Sort labels are texts already.
    for (int i = 0; i < list.size(); ++i) {
        // A QVariant hands out its map by value, so the changed copy has to be written back. Entry
        // i is paired with label i, which relies on SortMenu returning no more entries than
        // labels, in the same order.
        QVariantMap map = list[i].toMap();
        map[QStringLiteral("text")] = labels[i];
        list[i] = map;
    }
    return list;
}

// Nothing is stored: the current sorting comes in, the new one goes out, and the caller has to
// apply it.
QVariantMap ViewRules::chooseSort(int selectedSortingType, bool ascending, int index) {
    const Rules::SortChoice choice = Rules::ChooseSort(selectedSortingType, ascending, index);
    return {{QStringLiteral("selectedSortingType"), choice.SelectedSortingType},
            {QStringLiteral("ascending"), choice.Ascending},
            {QStringLiteral("flipOnly"), choice.FlipOnly}};
}

QVariantMap ViewRules::torrentsLayout(int viewMode) { return ToMap(Rules::TorrentsLayout(viewMode)); }

QVariantMap ViewRules::torrentsArrangement(bool narrow, bool mobileMode, bool table) {
    const Rules::GridArrangement a = Rules::TorrentsArrangement(narrow, mobileMode, table);
    return {{QStringLiteral("itemsPanel"), QString::fromStdString(a.ItemsPanel)},
            {QStringLiteral("containerStyle"), QString::fromStdString(a.ContainerStyle)},
            {QStringLiteral("alternateRows"), a.AlternateRows}};
}

QVariantMap ViewRules::filesLayout(int mode) { return ToMap(Rules::FilesLayout(mode)); }
QVariantMap ViewRules::peersLayout(int mode) { return ToMap(Rules::PeersLayout(mode)); }

// Merges in two steps: the page's maps become entries, then AppendCommonItems adds the shared
// ones. Only the label key and glyph are taken from QML; the other fields keep the defaults of
// HamburgerEntry.
QVariantList ViewRules::hamburgerItems(const QVariantList& pageItems, bool isXBox) {
    std::vector<Rules::HamburgerEntry> page;
    for (const QVariant& item : pageItems) {
        const QVariantMap map = item.toMap();
        Rules::HamburgerEntry entry;
        entry.LabelKey = map.value(QStringLiteral("labelKey")).toString().toStdString();
        entry.Glyph = map.value(QStringLiteral("glyph")).toString().toStdString();
        page.push_back(std::move(entry));
    }
    QVariantList list;
    int pageIndex = 0;
    for (const Rules::HamburgerEntry& entry : Rules::AppendCommonItems(std::move(page), isXBox)) {
        QVariantMap map;
        map[QStringLiteral("labelKey")] = QString::fromStdString(entry.LabelKey);
        map[QStringLiteral("label")] = Text(entry.LabelMap, entry.LabelKey);
        map[QStringLiteral("glyph")] = QString::fromStdString(entry.Glyph);
        map[QStringLiteral("action")] = Name(entry.Action);
        map[QStringLiteral("marginLeft")] = entry.MarginLeft;
        // Counts page entries only, so the index points into the page's own list wherever the
        // shared entries stand. A merged order of GoHome, Page, Page, About gives -1, 0, 1, -1.
        // This holds as long as the merge keeps the page's entries in order.
        map[QStringLiteral("pageIndex")] = entry.Action == Rules::HamburgerAction::Page ? pageIndex++ : -1;
        list.push_back(map);
    }
    return list;
}

int ViewRules::torrentsItemInsertIndex(int storedIndex, int count) {
    return Rules::TorrentsItemInsertIndex(storedIndex, count);
}

// Keeps the order of the drop and does not remove duplicates. A drop without a match gives an
// empty list.
QStringList ViewRules::torrentFilesOf(const QList<QUrl>& urls) {
    QStringList files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        // The name is tested first, so the disk is asked only about candidates. The isFile test is
        // what drops a folder named like a torrent, and also a path that no longer exists.
        if (Rules::IsTorrentFileName(path.toStdString()) && QFileInfo(path).isFile()) {
            files.push_back(path);
        }
    }
    return files;
}

QString ViewRules::swipeEnded(int surface, double velocityX, bool paneOpen) {
    // Only 0 means the left edge; every other number is taken as the open menu.
    switch (Rules::SwipeEnded(surface == 0 ? Rules::SwipeSurface::LeftEdge : Rules::SwipeSurface::OpenMenu, velocityX,
                              paneOpen)) {
        case Rules::SwipeAction::TogglePane: return QStringLiteral("TogglePane");
        case Rules::SwipeAction::ClosePane: return QStringLiteral("ClosePane");
        case Rules::SwipeAction::None: break;
    }
    return QStringLiteral("None");
}

bool ViewRules::canPageMoveToHamburger(bool focusInList, bool focusInFilters, bool paneOpen, bool subPaneOpen) {
    return Rules::CanPageMoveToHamburger(focusInList, focusInFilters, paneOpen, subPaneOpen);
}

bool ViewRules::canShellMoveToHamburger(bool focusInShellParts, bool paneOpen) {
    return Rules::CanShellMoveToHamburger(focusInShellParts, paneOpen);
}

bool ViewRules::canInfoPageMoveToHamburger(const QString& focus, bool paneOpen, bool subPaneOpen) {
    using Rules::InfoFocus;
    // The comparison is exact and case sensitive, so "files" would count as Elsewhere, just as an
    // empty string does.
    const InfoFocus where = focus == QLatin1String("Files")         ? InfoFocus::Files
                            : focus == QLatin1String("Peers")       ? InfoFocus::Peers
                            : focus == QLatin1String("PanelChoice") ? InfoFocus::PanelChoice
                            : focus == QLatin1String("SideFilters") ? InfoFocus::SideFilters
                            : focus == QLatin1String("SideList")    ? InfoFocus::SideList
                                                                    : InfoFocus::Elsewhere;
    return Rules::CanInfoPageMoveToHamburger(where, paneOpen, subPaneOpen);
}

QVariantMap ViewRules::dragOver(const QString& brandData, bool hasFiles) {
    // The brand name is passed in beside the dragged data, which lets the rule compare the two
    // without knowing the drag code itself.
    const auto offer = Rules::DragOver(brandData.toStdString(), TorrentDrag::BrandName().toStdString(), hasFiles);
    return {{QStringLiteral("accept"), offer.Accept}, {QStringLiteral("captionKey"), QString::fromStdString(offer.CaptionKey)}};
}

// Copies between Qt's list and the standard vector on both sides, as the rule works without Qt's
// containers; the caller's selection is left unchanged.
QList<int> ViewRules::draggedRows(int pressed, const QList<int>& selected) {
    const auto rows = Rules::DraggedRows(pressed, std::vector<int>(selected.begin(), selected.end()));
    return QList<int>(rows.begin(), rows.end());
}

QString ViewRules::moveItemsPanel(const QVariantMap& place) {
    Rules::PanelPlace p;
    p.MobileMode = place.value(QStringLiteral("mobileMode")).toBool();
    p.Current = place.value(QStringLiteral("inPivotItem")).toBool() ? Rules::PanelHome::PivotItem : Rules::PanelHome::Container;
    // These three default to true, so a caller need only mention what departs from a panel that
    // has a parent and belongs to the selected pivot item.
    p.HasParent = place.value(QStringLiteral("hasParent"), true).toBool();
    p.PivotItemIsPanel = place.value(QStringLiteral("pivotItemIsPanel"), true).toBool();
    p.IsSelectedPivotItem = place.value(QStringLiteral("isSelectedPivotItem"), true).toBool();
    switch (Rules::MoveItemsPanel(p)) {
        case Rules::PanelMove::IntoPivotItem: return QStringLiteral("IntoPivotItem");
        case Rules::PanelMove::IntoContainer: return QStringLiteral("IntoContainer");
        case Rules::PanelMove::Stay: break;
    }
    return QStringLiteral("Stay");
}

// When no ListViewBase is found for the view, the call does nothing, and so does setSelected;
// isSelected answers false.
void ViewRules::selectAll(QQuickItem* view) {
    if (auto* base = Orvel::UI::UWP::Controls::ListViewBase::From(view, false)) {
        base->SelectAll();
    }
}

void ViewRules::setSelected(QQuickItem* view, int row, bool selected) {
    if (auto* base = Orvel::UI::UWP::Controls::ListViewBase::From(view, false)) {
        base->SetSelected(row, selected);
    }
}

bool ViewRules::isSelected(QQuickItem* view, int row) {
    auto* base = Orvel::UI::UWP::Controls::ListViewBase::From(view, false);
    return base != nullptr && base->IsSelected(row);
}

// Items that do not hold a QObject, or hold a null one, are skipped. The result can therefore be
// shorter than the input, and positions in the two need not match.
QList<QObject*> ViewRules::objectsOf(const QVariantList& items) {
    QList<QObject*> objects;
    for (const QVariant& item : items) {
        if (QObject* object = item.value<QObject*>()) {
            objects.push_back(object);
        }
    }
    return objects;
}

// Reading and clearing happen in one call, so only a caller ready to show the popup should ask.
// Without services or settings nothing is written.
bool ViewRules::takeWhatsNew() {
    auto services = ViewModels::ViewModelServices::Current();
    if (!services || services->Settings == nullptr || !services->Settings->IsShowWhatsNewNeedV13150()) {
        return false;
    }
    services->Settings->SetIsShowWhatsNewNeedV13150(false);
    return true;
}

// The tests run left to right and stop at the first that holds, so Settings is reached only
// through existing services and read only when it is not null.
bool ViewRules::showSplitViewPane() {
    auto services = ViewModels::ViewModelServices::Current();
    return !services || services->Settings == nullptr || services->Settings->ShowSplitViewPane();
}

// Without settings the new state is dropped silently, and showSplitViewPane goes on answering
// true.
void ViewRules::setShowSplitViewPane(bool open) {
    auto services = ViewModels::ViewModelServices::Current();
    if (services && services->Settings != nullptr) {
        services->Settings->SetShowSplitViewPane(open);
    }
}

QString ViewRules::versionText(const QString& label) {
    const Platform::PackageVersion& v = Platform::CurrentPackageVersion();
    return QStringLiteral("%1 %2.%3.%4.%5").arg(label).arg(v.Major).arg(v.Minor).arg(v.Build).arg(v.Revision);
}

// A missing clipboard is handled as empty text. Accepted text is returned exactly as it was
// copied, without trimming.
QString ViewRules::urlFromClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard != nullptr ? clipboard->text() : QString();
    return Common::Universal::Tools::IsAcceptedClipboardAddress(text) ? text : QString();
}

// Looks in the Qt resources compiled into the program, not on disk: the name "Foo" tests
// ":/Rivulo/Views/Foo.qml". The name is given without its extension.
bool ViewRules::hasView(const QString& name) {
    return QFile::exists(QStringLiteral(":/Rivulo/Views/") + name + QStringLiteral(".qml"));
}

}  // namespace Rivulo::Views
