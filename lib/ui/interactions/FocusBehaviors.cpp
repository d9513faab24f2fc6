/*
 * Key presses reach the two behaviours through event filters, are turned into a direction, and are
 * either taken or left to go on. HoldFocusBehavior looks up where focus would go next and takes
 * the key if that lies outside its item. XYMoveBehavior checks the direction against its bit mask
 * and runs the first command in its list that is able to. Commands are called by method name
 * through the meta-object system, so they need no common base class. XYFocusCommand supplies its
 * own command, which reads the target item from the parameter.
 */
#include "lib/ui/interactions/FocusBehaviors.h"

#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlProperty>

#include <QtQml/qqml.h>
#include <limits>

#include "lib/utils/bindable/RelayCommand.h"

namespace Orvel::UI::UWP::Interactions {

namespace {

// isVisible takes the ancestors into account; opacity is the item's own value only.
bool IsShown(const QQuickItem* item) {
    return item != nullptr && item->isVisible() && item->opacity() > 0;
}

// False also when the object has no invokable CanExecute of this signature, as invokeMethod then
// fails.
bool CommandCanExecute(QObject* command, const QVariant& parameter) {
    bool can = false;
    return command != nullptr &&
           QMetaObject::invokeMethod(command, "CanExecute", Q_RETURN_ARG(bool, can), Q_ARG(QVariant, parameter)) &&
           can;
}

// In scene coordinates, so items with different parents can be compared.
QPointF CentreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// The nearest item of the focus chain whose centre lies that way (within 45 degrees of the axis).
QQuickItem* NearestThatWay(QQuickItem* from, FocusNavigationDirection direction) {
    const QPointF origin = CentreOf(from);
    QQuickItem* best = nullptr;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    QQuickItem* item = from->nextItemInFocusChain(true);
    // The chain is circular, so the walk normally ends back at the start; the guard bounds it if
    // the chain never returns there.
    for (int guard = 0; item != nullptr && item != from && guard < 10000; ++guard) {
        const QPointF d = CentreOf(item) - origin;
        qreal along = 0;
        qreal across = 0;
        // Splits the offset into the part along the arrow and the part across it. Scene Y grows
        // downwards, hence the minus for Up.
        switch (direction) {
            case FocusNavigationDirection::Left: along = -d.x(); across = d.y(); break;
            case FocusNavigationDirection::Right: along = d.x(); across = d.y(); break;
            case FocusNavigationDirection::Up: along = -d.y(); across = d.x(); break;
            case FocusNavigationDirection::Down: along = d.y(); across = d.x(); break;
            default: return nullptr;
        }
        // For Right, an offset of (30, 20) qualifies with squared distance 1300, while (20, 30) is
        // too steep. An item with the same centre has along 0 and is left out.
        if (along > 0 && qAbs(across) <= along) {
            const qreal distance = along * along + across * across;
            // On equal distances the item earlier in the focus chain is kept.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = item;
            }
        }
        item = item->nextItemInFocusChain(true);
    }
    return best;
}

// Reads the attached property by name in the item's QML context. An item made without one counts
// as not mirrored, and so does a property that can't be resolved, since an invalid value reads as
// false.
bool IsMirrored(QQuickItem* item) {
    QQmlContext* context = qmlContext(item);
    if (context == nullptr) {
        return false;
    }
    return QQmlProperty(item, QStringLiteral("LayoutMirroring.enabled"), context).read().toBool();
}

}  // namespace

// Shift+Tab may arrive as Tab with Shift or as Backtab; both give Previous. Modifiers do not
// matter for the arrows.
FocusNavigationDirection HoldFocusDirectionOf(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
        case Qt::Key_Tab: return modifiers & Qt::ShiftModifier ? FocusNavigationDirection::Previous : FocusNavigationDirection::Next;
        case Qt::Key_Backtab: return FocusNavigationDirection::Previous;
        case Qt::Key_Left: return FocusNavigationDirection::Left;
        case Qt::Key_Up: return FocusNavigationDirection::Up;
        case Qt::Key_Right: return FocusNavigationDirection::Right;
        case Qt::Key_Down: return FocusNavigationDirection::Down;
        default: return FocusNavigationDirection::None;
    }
}

QQuickItem* NextFocusableItem(QQuickItem* from, FocusNavigationDirection direction) {
    if (from == nullptr) {
        return nullptr;
    }
    switch (direction) {
        case FocusNavigationDirection::None: return nullptr;
        case FocusNavigationDirection::Next:
        case FocusNavigationDirection::Previous: {
            QQuickItem* next = from->nextItemInFocusChain(direction == FocusNavigationDirection::Next);
            // Qt returns the item itself when the chain holds no other; that counts as nowhere to
            // go.
            return next == from ? nullptr : next;
        }
        default: return NearestThatWay(from, direction);
    }
}

// Climbs from the child, so with nested parents the innermost is returned, whatever the order of
// the list. A null child gives null.
QQuickItem* FindParentFromContainer(QQuickItem* child, const QList<QQuickItem*>& parents) {
    for (QQuickItem* node = child; node != nullptr; node = node->parentItem()) {
        for (QQuickItem* parent : parents) {
            if (parent == node) {
                return parent;
            }
        }
    }
    return nullptr;
}

// Filters both the item and its window, because arrows and Tab are caught at different places (see
// eventFilter).
void HoldFocusBehavior::OnAttached() {
    auto* self = AssociatedAs<QQuickItem>();
    self->installEventFilter(this);
    WatchWindow(self->window());
    windowConnection_ = connect(self, &QQuickItem::windowChanged, this, &HoldFocusBehavior::WatchWindow);
}

void HoldFocusBehavior::OnDetaching() {
    disconnect(windowConnection_);
    // Null removes the window's filter. The window usually outlives this item, so this is done
    // even when the item is being destroyed.
    WatchWindow(nullptr);
    if (!IsAssociatedObjectDestroying()) {
        AssociatedObject()->removeEventFilter(this);
    }
}

void HoldFocusBehavior::WatchWindow(QQuickWindow* window) {
    if (window_ == window) {
        return;
    }
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    if (window_ != nullptr) {
        window_->installEventFilter(this);
    }
}

bool HoldFocusBehavior::eventFilter(QObject* watched, QEvent* event) {
    auto* self = AssociatedAs<QQuickItem>();
    if (event->type() != QEvent::KeyPress || self == nullptr || self->window() == nullptr ||
        (watched != self && watched != self->window())) {
        // Other events go to the base class, as do keys pressed while the item is in no window.
        return Behavior::eventFilter(watched, event);
    }
    auto& key = static_cast<QKeyEvent&>(*event);
    const FocusNavigationDirection direction = HoldFocusDirectionOf(key.key(), key.modifiers());
    const bool tab = direction == FocusNavigationDirection::Next || direction == FocusNavigationDirection::Previous;
    // The focused item moves focus on Tab itself, so Tab is seen at the window; an arrow is seen
    // only when the items inside left it.
    if (direction == FocusNavigationDirection::None || tab != (watched == self->window())) {
        return false;
    }
    QQuickItem* focused = self->window()->activeFocusItem();
    // With a single parent the search serves as an "is inside" test. Focus elsewhere in the
    // window, or none, leaves the key alone.
    if (FindParentFromContainer(focused, {self}) == nullptr) {
        return false;
    }
    // A null next item also gives null, so "no next item" and "next item outside" are both taken
    // here.
    if (FindParentFromContainer(NextFocusableItem(focused, direction), {self}) == nullptr) {
        key.accept();
        return true;
    }
    // The next item is inside, so the key goes on and focus moves by the normal handling.
    return false;
}

void XYMoveCommand::SetCommand(QObject* command) {
    if (command_ == command) {
        return;
    }
    command_ = command;
    emit commandChanged();
}

void XYMoveCommand::SetParameter(const QVariant& parameter) {
    // Returning on an equal value spares bindings a needless change signal.
    if (parameter_ == parameter) {
        return;
    }
    parameter_ = parameter;
    emit parameterChanged();
}

void XYMoveCommand::SetIsEnabled(bool enabled) {
    if (enabled_ == enabled) {
        return;
    }
    enabled_ = enabled;
    emit isEnabledChanged();
}

bool XYMoveCommand::CanExecute() const { return CommandCanExecute(command_, parameter_); }

// Checks neither CanExecute nor IsEnabled; FindNextCommand does so before the behaviour gets here.
void XYMoveCommand::Execute() {
    if (command_ != nullptr) {
        QMetaObject::invokeMethod(command_, "Execute", Q_ARG(QVariant, parameter_));
    }
}

XYFocusCommand::XYFocusCommand(QObject* parent) : XYMoveCommand(parent) {
    // Both functions ignore the argument they are given and read Control() when called, so a later
    // change of control takes effect without making a new command.
    SetCommand(new Orvel::UI::RelayCommand(
        [this](const QVariant&) {
            if (QQuickItem* control = Control()) {
                control->forceActiveFocus(Qt::OtherFocusReason);
            }
        },
        [this](const QVariant&) {
            QQuickItem* control = Control();
            return IsShown(control) && control->width() > 0 && control->height() > 0;
        },
        this));
}

QQuickItem* XYFocusCommand::Control() const { return qvariant_cast<QQuickItem*>(Parameter()); }

// The control is stored as the parameter, which is why the property shares parameterChanged.
void XYFocusCommand::SetControl(QQuickItem* control) { SetParameter(QVariant::fromValue(control)); }

void XYMoveBehavior::SetDirection(int direction) {
    if (direction_ == direction) {
        return;
    }
    direction_ = direction;
    emit directionChanged();
}

// Mirrored, the Left key gives XYRight, so `direction` names the logical side rather than the key.
// Up and Down are unaffected.
XYMoveBehavior::DirectionType XYMoveBehavior::DirectionOf(int key, bool mirrored) {
    switch (key) {
        case Qt::Key_Left: return mirrored ? XYRight : XYLeft;
        case Qt::Key_Right: return mirrored ? XYLeft : XYRight;
        case Qt::Key_Up: return XYUp;
        case Qt::Key_Down: return XYDown;
        default: return XYNone;
    }
}

bool XYMoveBehavior::InvokeCommand(DirectionType direction) {
    // Directions are bits: a mask of 9 (XYLeft and XYDown) accepts XYDown, as 9 & 8 is 8, and
    // refuses XYUp, as 9 & 4 is 0.
    if (direction == XYNone || (direction_ & direction) == 0) {
        return false;
    }
    XYMoveCommand* item = FindNextCommand();
    if (item == nullptr || item->Command() == nullptr) {
        return false;
    }
    item->Execute();
    // True means that a command was called, not that it had an effect; the key is then taken.
    return true;
}

XYMoveCommand* XYMoveBehavior::FindNextCommand() const {
    for (const QPointer<XYMoveCommand>& item : items_) {
        // The list holds weak pointers, so a destroyed command leaves a null entry, which is
        // skipped.
        if (item != nullptr && item->IsEnabled() && item->CanExecute()) {
            return item;
        }
    }
    return nullptr;
}

void XYMoveBehavior::OnAttached() { AssociatedObject()->installEventFilter(this); }

void XYMoveBehavior::OnDetaching() {
    if (!IsAssociatedObjectDestroying()) {
        AssociatedObject()->removeEventFilter(this);
    }
}

bool XYMoveBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched != AssociatedObject() || event->type() != QEvent::KeyPress) {
        return Behavior::eventFilter(watched, event);
    }
    auto& key = static_cast<QKeyEvent&>(*event);
    // Mirroring is read on each key press, so a change of layout direction needs no notification.
    if (InvokeCommand(DirectionOf(key.key(), IsMirrored(AssociatedAs<QQuickItem>())))) {
        key.accept();
        return true;
    }
    // With no match or nothing to run, the key carries on to the item.
    return false;
}

// Gives QML direct access to items_ through the list's data pointer. The entries are weak, so the
// list does not keep commands alive: the count includes destroyed ones, and reading such an index
// gives null.
QQmlListProperty<XYMoveCommand> XYMoveBehavior::ItemsProperty() {
    return QQmlListProperty<XYMoveCommand>(
        this, &items_, [](QQmlListProperty<XYMoveCommand>* list, XYMoveCommand* item) {
            static_cast<FocusItemCollection*>(list->data)->append(item);
        },
        [](QQmlListProperty<XYMoveCommand>* list) { return static_cast<FocusItemCollection*>(list->data)->size(); },
        [](QQmlListProperty<XYMoveCommand>* list, qsizetype index) -> XYMoveCommand* {
            return static_cast<FocusItemCollection*>(list->data)->at(index);
        },
        [](QQmlListProperty<XYMoveCommand>* list) { static_cast<FocusItemCollection*>(list->data)->clear(); });
}

}  // namespace Orvel::UI::UWP::Interactions
