/*
 * Puts Qt Quick in front of rules that work on plain values: the code gathers strings, items or
 * keys, lets a free function decide, and applies the answer to the items. Attached properties go
 * through WriteAttached, which logs a failed write and carries on, so mirroring and tool tips are
 * best effort. Focus stepping starts from the window's active focus item and does nothing when
 * that item is not of the wanted type.
 */
#include "lib/utils/ui/UITools.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

#include "lib/utils/OrvelLogger.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/VisualTreeHelperExtensions.h"

namespace Orvel::UI {

namespace {

// C++ runs the initialiser of a local static once even when threads race for it, so concurrent
// FormatBytes calls share one finished set of words.
const UnitWords& Words() {
    // Read once: a later change of language does not reread them.
    static const UnitWords words = [] {
        ResourceLoader loader(ResourceLoader::HelperMap);
        return UnitWords{loader.GetString("BAbbr").toStdString(), loader.GetString("KBAbbr").toStdString(),
                         loader.GetString("MBAbbr").toStdString(), loader.GetString("GBAbbr").toStdString(),
                         loader.GetString("TBAbbr").toStdString()};
    }();
    return words;
}

// An attached property ("LayoutMirroring.enabled") through the item's own QML context, which knows
// the attached types its file imports.
bool WriteAttached(QQuickItem* item, const char* name, const QVariant& value) {
    // The import names in scope come from this context; without one, LayoutMirroring or ToolTip
    // cannot be looked up and the property below is invalid.
    QQmlContext* context = qmlContext(item);
    QQmlProperty property(item, QString::fromLatin1(name), context);
    if (!property.isValid() || !property.write(value)) {
        OrvelLogger::Write("Cannot write {0} on an item of {1}", name, item->metaObject()->className());
        return false;
    }
    return true;
}

}  // namespace

QString UITools::FormatBytes(uint64_t count, bool kilobytes) {
    // The separator follows the default locale on each call, unlike the words, which stay as first
    // read.
    const std::string separator = QLocale().decimalPoint().toStdString();
    return QString::fromStdString(Orvel::UI::FormatBytes(count, kilobytes, Words(), separator));
}

QString UITools::FormatBytes(int64_t count, bool kilobytes) {
    // The cast picks the unsigned overload; without it this method would call itself forever.
    // Counts must be zero or more, since -1 would turn into 18446744073709551615.
    return FormatBytes(static_cast<uint64_t>(count), kilobytes);
}

void UITools::SetRTLFlowIfNeed(QQuickItem* element) {
    if (element == nullptr) {
        return;
    }
    std::vector<std::string> languages;
    for (const QString& language : ApplicationLanguages()) {
        languages.push_back(language.toStdString());
    }
    const bool rtl = IsRightToLeftLanguage(PrimaryLanguageOverride().toStdString(), languages);
    // Written for both directions, so a later call under a left-to-right language undoes earlier
    // mirroring.
    WriteAttached(element, "LayoutMirroring.enabled", rtl);
    WriteAttached(element, "LayoutMirroring.childrenInherit", true);
}

QRectF UITools::GetElementRect(QQuickItem* element) {
    if (element == nullptr) {
        return {};
    }
    // Just the origin is mapped, the size is the item's own: 100 x 40 drawn at (20, 10) gives (20,
    // 10, 100, 40), and a scale on an ancestor does not alter the 100 x 40.
    return QRectF(element->mapToScene(QPointF(0, 0)), QSizeF(element->width(), element->height()));
}

void UITools::SetTooltips(const std::vector<std::pair<QQuickItem*, QString>>& map, bool show) {
    ResourceLoader loader(ResourceLoader::DefaultMap);
    for (const auto& [element, resourceName] : map) {
        if (element != nullptr) {
            WriteAttached(element, "ToolTip.text", show ? loader.GetString(resourceName + "/Label") : QString());
        }
    }
}

void UITools::SelectButtonWithKeys(QQuickItem* root, FocusNavigationDirection direction, bool wrap) {
    // The test goes by class name because Qt keeps this class in its private headers; inherits
    // also accepts classes derived from it.
    SelectWithKeys(root, [](QQuickItem* item) { return item->inherits("QQuickAbstractButton"); }, direction, wrap);
}

void UITools::SelectWithKeys(QQuickItem* root, const std::function<bool(QQuickItem*)>& isOfType,
                             FocusNavigationDirection direction, bool wrap) {
    if (root == nullptr || root->window() == nullptr) {
        return;
    }
    QQuickItem* focused = root->window()->activeFocusItem();
    if (focused == nullptr || !isOfType(focused)) {
        return;
    }
    std::vector<QQuickItem*> candidates;
    std::vector<bool> eligible;
    std::optional<size_t> focusedIndex;
    for (QQuickItem* item : VisualTreeHelperExtensions::GetChildrenDepthFirst(root)) {
        if (!isOfType(item)) {
            continue;
        }
        if (item == focused) {
            // The index counts matching items, not all descendants. With matches A, B (hidden) and
            // C and the focus on A, it is 0 and eligible is {true, false, true}. It stays empty
            // when the focused item lies outside the root.
            focusedIndex = candidates.size();
        }
        candidates.push_back(item);
        eligible.push_back(item->isVisible() && item->isEnabled());
    }
    if (auto next = Orvel::UI::SelectWithKeys(eligible, focusedIndex, direction, wrap)) {
        // Both vectors grow together, so the index found in eligible fits candidates.
        // forceActiveFocus also focuses the enclosing focus scopes, which setFocus alone would not
        // do.
        candidates[*next]->forceActiveFocus(Qt::OtherFocusReason);
    }
}

namespace Helper {

ModifierKeys UINavigation::GetModifierKeys() {
    // Asks the platform for the keys held at this moment instead of the state left by the last
    // event Qt handled.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return ModifierKeys{held.testFlag(Qt::AltModifier), held.testFlag(Qt::ShiftModifier),
                        held.testFlag(Qt::ControlModifier)};
}

VirtualKey UINavigation::FromQtKey(int key) {
    switch (key) {
    case Qt::Key_Left:
        return VirtualKey::Left;
    case Qt::Key_Up:
        return VirtualKey::Up;
    case Qt::Key_Right:
        return VirtualKey::Right;
    case Qt::Key_Down:
        return VirtualKey::Down;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VirtualKey::Enter;
    default:
        return VirtualKey::Other;
    }
}

FocusNavigationDirection UINavigation::GetFocusNavigationDirection(const QKeyEvent& event) {
    return Helper::GetFocusNavigationDirection(FromQtKey(event.key()), GetModifierKeys());
}

}  // namespace Helper
}  // namespace Orvel::UI
