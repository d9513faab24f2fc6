/*
 * Decides what taps and keys on tree rows do to check states, expansion and selection, and tracks
 * whether the window was last used by keyboard or by press. The key and modifiers go to the plain
 * gesture rules, and the gesture they return is carried out with the base class's toggle,
 * setExpanded and select. A false result hands the input back to the tree's own handling. Rows are
 * plain numbers into Model(), so they are looked up with RowAt before use.
 */
#include "app/Views/Controls/HierarchyTreeControlCore.h"

#include <QQuickWindow>
#include <QGuiApplication>
#include <QKeyEvent>

#include "app/Views/Rules/FileTreeRules.h"

namespace Rivulo::Views::Controls::Qml {
namespace {

using Orvel::UI::UWP::Hierarchy::NodePtr;

// A negative number means not given and asks the keyboard; 0 means that no modifier is held and is
// taken as it is.
Qt::KeyboardModifiers Modifiers(int given) {
    return given < 0 ? QGuiApplication::queryKeyboardModifiers() : Qt::KeyboardModifiers(given);
}

TreeKey KeyOf(int key) {
    switch (key) {
        case Qt::Key_Left:
            return TreeKey::Left;
        case Qt::Key_Up:
            return TreeKey::Up;
        case Qt::Key_Right:
            return TreeKey::Right;
        case Qt::Key_Down:
            return TreeKey::Down;
        case Qt::Key_Space:
            return TreeKey::Space;
        default:
            return TreeKey::Other;
    }
}

// Keys outside this list leave the flag as it was: typing a letter after a click does not turn
// keyboard focus on.
bool IsFocusKey(int key) {
    switch (key) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            return true;
        default:
            return false;
    }
}

}  // namespace

void HierarchyTreeControlCore::OnApplyTemplate() {
    QQuickItem* view = View();
    if (view == nullptr) {
        return;
    }
    // The focus lands on the rows, so the last input of the window tells how it came.
    auto watch = [this](QQuickWindow* window) {
        if (window != nullptr) {
            window->installEventFilter(this);
        }
    };
    // windowChanged reports only later changes, so the present window has to be watched directly.
    // The view may have no window yet, or leave one, hence the null check in watch.
    watch(view->window());
    connect(view, &QQuickItem::windowChanged, this, watch);
}

bool HierarchyTreeControlCore::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            if (IsFocusKey(static_cast<QKeyEvent*>(event)->key())) {
                SetKeyboardFocus(true);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            SetKeyboardFocus(false);
            break;
        default:
            break;
    }
    // The filter only observes: the base returns false, so the window still gets the event.
    return QObject::eventFilter(watched, event);
}

void HierarchyTreeControlCore::SetKeyboardFocus(bool value) {
    if (keyboardFocus_ != value) {
        keyboardFocus_ = value;
        emit keyboardFocusChanged();
    }
}

// Collects row numbers through the parent's children, so rows of expanded subfolders in between
// are left out. If the siblings sit at rows 1, 3 and 6, with rows 2, 4 and 5 being their children,
// asking for row 3 gives 1, 3, 6. A row that does not exist gives an empty list.
std::vector<int> HierarchyTreeControlCore::SiblingRows(int row) const {
    std::vector<int> rows;
    const auto* target = Model()->RowAt(row);
    if (target == nullptr) {
        return rows;
    }
    const NodePtr parent = target->node->Parent();
    // A top-level node has no parent; its siblings are the roots in ItemsSource().
    const auto& siblings = parent != nullptr ? parent->Children() : ItemsSource();
    if (siblings == nullptr) {
        return {row};
    }
    for (const NodePtr& node : *siblings) {
        // A negative row means the tree does not list this node now, so it takes no part in a
        // range.
        const int listed = Model()->RowOf(node.get());
        if (listed >= 0) {
            rows.push_back(listed);
        }
    }
    return rows;
}

bool HierarchyTreeControlCore::tapWithModifiers(int row, int modifiers) {
    const Qt::KeyboardModifiers keys = Modifiers(modifiers);
    if (Model()->RowAt(row) == nullptr) {
        return false;
    }
    switch (TapWith(keys.testFlag(Qt::ShiftModifier), keys.testFlag(Qt::ControlModifier), ToggleMode())) {
        case TapGesture::Range: {
            SetToggleMode(true);
            const std::vector<int> rows = SiblingRows(row);
            // RangeStates counts in siblings, not rows: with siblings at 1, 3 and 6 and a tap on
            // row 3 the index is 1, so rows 1 and 3 become Checked and row 6 Unchecked.
            int index = 0;
            while (index < static_cast<int>(rows.size()) && rows[index] != row) {
                ++index;
            }
            const auto states = RangeStates(static_cast<int>(rows.size()), index);
            // The rows keep their numbers while they change state: the listing is not touched.
            for (size_t i = 0; i < rows.size(); ++i) {
                toggle(rows[i], static_cast<int>(states[i]));
            }
            // Set last, so the tapped row ends up Checked even if the sibling list did not contain
            // it.
            toggle(row, static_cast<int>(ToggleState::Checked));
            return true;
        }
        case TapGesture::CheckOnly:
            SetToggleMode(true);
            toggle(row, static_cast<int>(ToggleState::Checked));
            return true;
        case TapGesture::Base:
            break;
    }
    return false;
}

// Outside check-box mode a node without children has nothing to open, so the tap does nothing.
void HierarchyTreeControlCore::flipOrExpand(int row) {
    const auto* target = Model()->RowAt(row);
    if (target == nullptr) {
        return;
    }
    if (ToggleMode()) {
        toggle(row, static_cast<int>(Inverted(target->state)));
    } else if (target->node->HasChildren()) {
        setExpanded(row, !target->expanded);
    }
}

// Turns check-box mode on instead of depending on it as flipOrExpand does, so a key can start a
// selection from plain browsing.
void HierarchyTreeControlCore::invertSelection(int row) {
    const auto* target = Model()->RowAt(row);
    if (target == nullptr) {
        return;
    }
    SetToggleMode(true);
    toggle(row, static_cast<int>(Inverted(target->state)));
}

bool HierarchyTreeControlCore::keyWithModifiers(int key, int modifiers, int row) {
    const Qt::KeyboardModifiers keys = Modifiers(modifiers);
    switch (KeyWith(KeyOf(key), keys.testFlag(Qt::AltModifier), keys.testFlag(Qt::ControlModifier),
                    keys.testFlag(Qt::ShiftModifier))) {
        case KeyGesture::InvertAndMove:
            if (Model()->RowAt(row) == nullptr) {
                return false;
            }
            invertSelection(row);
            // At either end the row is inverted but the selection stays: with 5 rows, Down on row
            // 4 fails 4 + 1 < 5. Keys other than Up and Down do not move it either.
            if (key == Qt::Key_Up && row > 0) {
                select(row - 1);
            } else if (key == Qt::Key_Down && row + 1 < Model()->Count()) {
                select(row + 1);
            }
            return true;
        case KeyGesture::InvertThenBase:
            // The result is true even when the row does not exist and nothing was inverted; it
            // depends on the gesture alone.
            if (Model()->RowAt(row) != nullptr) {
                invertSelection(row);
            }
            return true;
        case KeyGesture::Base:
            break;
    }
    return false;
}

}  // namespace Rivulo::Views::Controls::Qml
