/*
 * Switches a control between named visual states kept in groups attached to it. A request from QML
 * or C++ ends in GoToState, which takes the first attached group that knows the state and passes
 * it to the control's custom manager, or to a standard one. The standard path ends in the group's
 * GoTo, which sets the Qt Quick state. The group then reports the change with both the old and the
 * new name.
 */
#include "lib/ui/controls/VisualStateManager.h"

#include <QQmlEngine>
#include <QQmlListReference>

#include <utility>

namespace Orvel::UI::UWP::Controls {

VisualStateGroup::VisualStateGroup(QQuickItem* parent) : QQuickItem(parent) {
    // Qt's signal carries only the new name, so current_ remembers the previous one. A state set
    // directly on the item, without GoTo, is reported here too.
    connect(this, &QQuickItem::stateChanged, this, [this](const QString& state) {
        if (state == current_) {
            return;
        }
        // current_ is updated before the signal goes out, so a handler that switches state again
        // gets the right old name.
        const QString old = std::exchange(current_, state);
        emit currentStateChanged(old, state);
    });
}

void VisualStateGroup::SetName(const QString& name) {
    if (name_ == name) {
        return;
    }
    name_ = name;
    emit nameChanged();
}

QStringList VisualStateGroup::StateNames() const {
    QStringList names;
    // The states are read through the QML list property, as their C++ type is private to Qt Quick.
    // They are read afresh on each call, so states added later are found.
    QQmlListReference states(const_cast<VisualStateGroup*>(this), "states");
    for (qsizetype i = 0; i < states.count(); ++i) {
        if (QObject* state = states.at(i)) {
            names.append(state->property("name").toString());
        }
    }
    return names;
}

bool VisualStateGroup::HasState(const QString& stateName) const {
    // An empty name is refused, which means GoTo cannot return a group to Qt's unnamed base state.
    return !stateName.isEmpty() && StateNames().contains(stateName);
}

bool VisualStateGroup::GoTo(const QString& stateName, bool useTransitions) {
    if (!HasState(stateName)) {
        return false;
    }
    // The flag is updated before setState, so bindings to it already hold the new value when the
    // state changes.
    if (useTransitions_ != useTransitions) {
        useTransitions_ = useTransitions;
        emit useTransitionsChanged();
    }
    setState(stateName);
    // Also true when the group was already in that state, though no change is signalled then.
    return true;
}

VisualStateManager::VisualStateManager(QObject* parent) : QObject(parent) {}

VisualStateManagerAttached* VisualStateManager::qmlAttachedProperties(QObject* object) {
    return new VisualStateManagerAttached(object);
}

static VisualStateManagerAttached* AttachedOf(QQuickItem* control) {
    return control != nullptr
               ? qobject_cast<VisualStateManagerAttached*>(qmlAttachedPropertiesObject<VisualStateManager>(control, false))
               : nullptr;
}

std::vector<VisualStateGroup*> VisualStateManager::GetVisualStateGroups(QQuickItem* control) {
    std::vector<VisualStateGroup*> groups;
    if (auto* attached = AttachedOf(control)) {
        for (const QPointer<VisualStateGroup>& group : attached->GroupList()) {
            // Groups are held by weak pointers, and those destroyed since they were added are
            // skipped.
            if (group != nullptr) {
                groups.push_back(group);
            }
        }
    }
    return groups;
}

VisualStateGroup* VisualStateManager::FindGroup(QQuickItem* control, const QString& groupName) {
    for (VisualStateGroup* group : GetVisualStateGroups(control)) {
        if (group->Name() == groupName) {
            return group;
        }
    }
    return nullptr;
}

bool VisualStateManager::GoToState(QQuickItem* control, const QString& stateName, bool useTransitions) {
    auto* attached = AttachedOf(control);
    if (attached == nullptr) {
        return false;
    }
    for (const QPointer<VisualStateGroup>& group : attached->GroupList()) {
        // Only the first match is used: if two groups both have a state "Normal", just the one
        // added first switches. The manager's answer is final, so a false from it does not lead on
        // to later groups.
        if (group != nullptr && group->HasState(stateName)) {
            if (VisualStateManager* custom = attached->Custom()) {
                return custom->GoToStateCore(control, group, stateName, useTransitions);
            }
            VisualStateManager standard;
            return standard.GoToStateCore(control, group, stateName, useTransitions);
        }
    }
    return false;
}

bool VisualStateManager::GoToStateCore(QQuickItem*, VisualStateGroup* group, const QString& stateName,
                                       bool useTransitions) {
    return group != nullptr && group->GoTo(stateName, useTransitions);
}

VisualStateManagerAttached::VisualStateManagerAttached(QObject* control) : QObject(control) {}

QQmlListProperty<VisualStateGroup> VisualStateManagerAttached::Groups() {
    // QML gets a live view of groups_ through these four functions, not a copy.
    return QQmlListProperty<VisualStateGroup>(this, nullptr, &AppendOf, &CountOf, &AtOf, &ClearOf);
}

void VisualStateManagerAttached::AddGroup(VisualStateGroup* group) {
    if (group == nullptr) {
        return;
    }
    // The same group added twice is kept twice.
    groups_.emplace_back(group);
    emit groupsChanged();
}

void VisualStateManagerAttached::SetCustom(VisualStateManager* manager) {
    if (custom_ == manager) {
        return;
    }
    custom_ = manager;
    emit customChanged();
}

bool VisualStateManagerAttached::goToState(const QString& stateName, bool useTransitions) {
    // On an object that is not an item the cast gives null, and the call returns false.
    return VisualStateManager::GoToState(qobject_cast<QQuickItem*>(parent()), stateName, useTransitions);
}

void VisualStateManagerAttached::AppendOf(QQmlListProperty<VisualStateGroup>* list, VisualStateGroup* group) {
    static_cast<VisualStateManagerAttached*>(list->object)->AddGroup(group);
}

qsizetype VisualStateManagerAttached::CountOf(QQmlListProperty<VisualStateGroup>* list) {
    // Destroyed groups still count here, so AtOf can return null for an index within range.
    return static_cast<qsizetype>(static_cast<VisualStateManagerAttached*>(list->object)->groups_.size());
}

VisualStateGroup* VisualStateManagerAttached::AtOf(QQmlListProperty<VisualStateGroup>* list, qsizetype index) {
    auto& groups = static_cast<VisualStateManagerAttached*>(list->object)->groups_;
    return index >= 0 && index < static_cast<qsizetype>(groups.size()) ? groups[static_cast<size_t>(index)].data()
                                                                        : nullptr;
}

void VisualStateManagerAttached::ClearOf(QQmlListProperty<VisualStateGroup>* list) {
    auto* self = static_cast<VisualStateManagerAttached*>(list->object);
    // Only the pointers are dropped; the groups themselves are not deleted.
    self->groups_.clear();
    emit self->groupsChanged();
}

}  // namespace Orvel::UI::UWP::Controls
