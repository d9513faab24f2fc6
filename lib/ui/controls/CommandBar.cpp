/*
 * Keeps the commands in two vectors and shows them by reparenting them into host items that the
 * template supplies. Commands, content and the open state may be set before the template exists:
 * they are stored, and OnApplyTemplate then finds the parts and brings them up to date. Adding or
 * resizing a primary command ends in the virtual OnCommandLayoutChanged, where a derived bar can
 * rework its layout. Such a bar edits the lists through the protected methods, which change vector
 * and visual parent together and then emit the list's change signal.
 */
#include "lib/ui/controls/CommandBar.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>

#include "lib/ui/controls/VisualStateManager.h"

namespace Orvel::UI::UWP::Controls {

// As a focus scope the bar remembers which child holds the focus; the bar itself is no tab stop,
// so Tab goes to the commands.
CommandBar::CommandBar(QQuickItem* parent) : TemplatedControl(parent) {
    setFlag(ItemIsFocusScope, true);
    setActiveFocusOnTab(false);
}

void CommandBar::AddPrimaryCommand(QQuickItem* command) {
    if (command == nullptr) {
        return;
    }
    primary_.push_back(command);
    // Watch comes before the reparenting, so a visibility change caused by entering the host is
    // already reported. Adding the same command twice would list it twice and double its
    // connections.
    Watch(command);
    if (primaryHost_ != nullptr) {
        command->setParentItem(primaryHost_);
    }
    emit primaryCommandsChanged();
    OnCommandLayoutChanged();
}

void CommandBar::AddSecondaryCommand(QQuickItem* command) {
    if (command == nullptr) {
        return;
    }
    secondary_.push_back(command);
    PlaceSecondary(command);
    emit secondaryCommandsChanged();
}

void CommandBar::Watch(QQuickItem* command) {
    connect(command, &QQuickItem::implicitWidthChanged, this, [this] { OnCommandLayoutChanged(); });
    connect(command, &QQuickItem::widthChanged, this, [this] { OnCommandLayoutChanged(); });
    connect(command, &QQuickItem::visibleChanged, this, [this] { OnCommandLayoutChanged(); });
    // A command clicked in the menu closes it.
    const int clicked = command->metaObject()->indexOfSignal("clicked()");
    if (clicked >= 0) {
        connect(command, command->metaObject()->method(clicked), this,
                metaObject()->method(metaObject()->indexOfMethod("closeMenu()")));
    }
}

void CommandBar::SetContent(QQuickItem* value) {
    if (content_ == value) {
        return;
    }
    // The old content is detached only while it still sits in this bar's host; if someone has
    // moved it elsewhere, its new parent is kept.
    if (content_ != nullptr && content_->parentItem() == contentHost_) {
        content_->setParentItem(nullptr);
    }
    content_ = value;
    if (content_ != nullptr && contentHost_ != nullptr) {
        content_->setParentItem(contentHost_);
    }
    emit contentChanged();
    OnCommandLayoutChanged();
}

void CommandBar::SetIsOpen(bool value) {
    if (isOpen_ == value) {
        return;
    }
    isOpen_ = value;
    // Before the template is applied there is nothing to move; OnApplyTemplate later picks the
    // state from isOpen_.
    if (layoutRoot_ != nullptr) {
        VisualStateManager::GoToState(layoutRoot_, QString::fromLatin1(value ? OpenUpStateName : ClosedStateName), true);
    }
    emit isOpenChanged();
}

void CommandBar::SetIsDynamicOverflowEnabled(bool value) {
    if (isDynamicOverflowEnabled_ != value) {
        isDynamicOverflowEnabled_ = value;
        emit isDynamicOverflowEnabledChanged();
    }
}

void CommandBar::SetSeparatorTemplate(QQmlComponent* value) {
    if (separatorTemplate_ != value) {
        separatorTemplate_ = value;
        emit separatorTemplateChanged();
    }
}

void CommandBar::OnApplyTemplate() {
    layoutRoot_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(LayoutRootPartName));
    primaryHost_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(PrimaryHostPartName));
    secondaryHost_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(SecondaryHostPartName));
    contentHost_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(ContentControlPartName));
    if (content_ != nullptr && contentHost_ != nullptr) {
        content_->setParentItem(contentHost_);
    }
    PlaceCommands();
    if (layoutRoot_ != nullptr) {
        VisualStateManager::GoToState(layoutRoot_, QString::fromLatin1(isOpen_ ? OpenUpStateName : ClosedStateName), false);
    }
}

// setParentItem does nothing when the parent is unchanged and otherwise appends as the last child,
// so each command is detached first to make child order follow list order. With the list a, b and
// b already in the host, skipping the detach would show b, a. Reparenting can change visibility
// and so call OnCommandLayoutChanged inside these loops; an override must not edit the lists from
// there, as that would invalidate the iteration.
void CommandBar::PlaceCommands() {
    for (QQuickItem* command : primary_) {
        command->setParentItem(nullptr);
        command->setParentItem(primaryHost_);
    }
    for (QQuickItem* command : secondary_) {
        command->setParentItem(nullptr);
        command->setParentItem(secondaryHost_);
    }
}

void CommandBar::PlaceSecondary(QQuickItem* command) {
    if (secondaryHost_ != nullptr) {
        command->setParentItem(secondaryHost_);
    }
}

// An index out of range is ignored. The command loses its visual parent but is not deleted, and
// its connections from Watch stay, so a command moved to the menu still closes it when clicked.
void CommandBar::RemovePrimaryAt(int index) {
    if (index < 0 || index >= PrimaryCount()) {
        return;
    }
    QQuickItem* command = primary_[static_cast<size_t>(index)];
    primary_.erase(primary_.begin() + index);
    command->setParentItem(nullptr);
    emit primaryCommandsChanged();
}

// Takes a command that was added before and is coming back: Watch is not called, since its
// connections were never dropped and a second set would fire twice. The pointer must not be null.
void CommandBar::AppendPrimary(QQuickItem* command) {
    primary_.push_back(command);
    command->setParentItem(primaryHost_);
    emit primaryCommandsChanged();
}

void CommandBar::InsertSecondaryFront(QQuickItem* command) {
    secondary_.insert(secondary_.begin(), command);
    if (secondaryHost_ != nullptr) {
        command->setParentItem(secondaryHost_);
        command->setX(0);  // the column places it down, not across
        // Reparenting made the command the last child, while a column places its children in child
        // order; stacking it before the former first entry brings it to the top. stackBefore needs
        // both items to be siblings, hence the parent check.
        if (secondary_.size() > 1 && secondary_[1]->parentItem() == secondaryHost_) {
            command->stackBefore(secondary_[1]);
        }
    }
    emit secondaryCommandsChanged();
}

void CommandBar::RemoveSecondaryFront() {
    if (secondary_.empty()) {
        return;
    }
    QQuickItem* command = secondary_.front();
    secondary_.erase(secondary_.begin());
    command->setParentItem(nullptr);
    emit secondaryCommandsChanged();
}

// The result has no visual parent yet; it gets one when a list edit places it.
QQuickItem* CommandBar::CreateSeparator() {
    QQuickItem* separator = nullptr;
    if (separatorTemplate_ != nullptr) {
        QQmlContext* context = separatorTemplate_->creationContext();
        // A component that was not created from markup has no creation context, so the bar's own
        // is used.
        if (context == nullptr) {
            context = qmlContext(this);
        }
        separator = qobject_cast<QQuickItem*>(separatorTemplate_->create(context));
    }
    // Reached without a template, when creation fails, or when the template's root is not a
    // QQuickItem.
    if (separator == nullptr) {
        separator = new AppBarSeparator();
    }
    // The QObject parent ties the separator's lifetime to the bar, and C++ ownership keeps the
    // JavaScript engine from collecting it once markup has reached it through the lists.
    separator->setParent(this);
    QQmlEngine::setObjectOwnership(separator, QQmlEngine::CppOwnership);
    return separator;
}

// Null or hidden items count as 0, and "visible" is the effective value, so an item under a hidden
// parent counts as 0 too. Implicit width wins: implicit 40 and width 68 give 40, while implicit 0
// and width 48 give 48.
double CommandBar::DesiredWidth(const QQuickItem* item) {
    if (item == nullptr || !item->property("visible").toBool()) {
        return 0;
    }
    return item->implicitWidth() > 0 ? item->implicitWidth() : item->width();
}

// Escape is consumed only while the menu is open; otherwise it is ignored and travels on to the
// parent item. Left and Right are consumed even when no command can take the focus.
void CommandBar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        if (isOpen_) {
            SetIsOpen(false);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        MoveFocus(event->key() == Qt::Key_Right ? 1 : -1);
        event->accept();
        return;
    default:
        break;
    }
    event->ignore();
}

// Candidates are the visible, enabled commands that accept Tab focus, which leaves out a bare
// AppBarSeparator. If none has the focus, the first gets it whatever the direction.
void CommandBar::MoveFocus(int step) {
    std::vector<QQuickItem*> candidates;
    std::copy_if(primary_.begin(), primary_.end(), std::back_inserter(candidates), [](QQuickItem* command) {
        return command->isVisible() && command->isEnabled() && command->activeFocusOnTab();
    });
    if (candidates.empty()) {
        return;
    }
    auto current = std::find_if(candidates.begin(), candidates.end(), [](QQuickItem* c) { return c->hasActiveFocus(); });
    const int count = static_cast<int>(candidates.size());
    // Adding count keeps the left side from going negative, so the focus wraps: with 3 candidates,
    // 2 + 1 + 3 gives 0 and 0 - 1 + 3 gives 2.
    const int index = current == candidates.end() ? 0 : (static_cast<int>(current - candidates.begin()) + step + count) % count;
    candidates[static_cast<size_t>(index)]->forceActiveFocus(Qt::TabFocusReason);
}

// The last argument, the clear function, is null, so markup can append and read but not empty the
// list. Appending goes through AddPrimaryCommand and gets the same null check and watching.
QQmlListProperty<QQuickItem> CommandBar::PrimaryCommandsProperty() {
    return QQmlListProperty<QQuickItem>(this, nullptr, &AppendPrimaryOf, &CountPrimaryOf, &AtPrimaryOf, nullptr);
}

QQmlListProperty<QQuickItem> CommandBar::SecondaryCommandsProperty() {
    return QQmlListProperty<QQuickItem>(this, nullptr, &AppendSecondaryOf, &CountSecondaryOf, &AtSecondaryOf, nullptr);
}

void CommandBar::AppendPrimaryOf(QQmlListProperty<QQuickItem>* list, QQuickItem* item) {
    static_cast<CommandBar*>(list->object)->AddPrimaryCommand(item);
}

void CommandBar::AppendSecondaryOf(QQmlListProperty<QQuickItem>* list, QQuickItem* item) {
    static_cast<CommandBar*>(list->object)->AddSecondaryCommand(item);
}

qsizetype CommandBar::CountPrimaryOf(QQmlListProperty<QQuickItem>* list) {
    return static_cast<CommandBar*>(list->object)->PrimaryCount();
}

qsizetype CommandBar::CountSecondaryOf(QQmlListProperty<QQuickItem>* list) {
    return static_cast<CommandBar*>(list->object)->SecondaryCount();
}

// An index outside the list yields null.
QQuickItem* CommandBar::AtPrimaryOf(QQmlListProperty<QQuickItem>* list, qsizetype index) {
    auto& items = static_cast<CommandBar*>(list->object)->primary_;
    return index >= 0 && index < static_cast<qsizetype>(items.size()) ? items[static_cast<size_t>(index)] : nullptr;
}

QQuickItem* CommandBar::AtSecondaryOf(QQmlListProperty<QQuickItem>* list, qsizetype index) {
    auto& items = static_cast<CommandBar*>(list->object)->secondary_;
    return index >= 0 && index < static_cast<qsizetype>(items.size()) ? items[static_cast<size_t>(index)] : nullptr;
}

}  // namespace Orvel::UI::UWP::Controls
