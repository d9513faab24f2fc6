/*
 * Keeps the ordered lists behind the markup: behaviours attached to one object, and actions that a
 * trigger runs. The static list callbacks recover their owner from list->object and call the same
 * methods C++ uses, so both routes obey the same checks; a refusal that C++ sees as an exception
 * becomes a QML warning. Entries are weak pointers: a destroyed entry leaves a null slot that
 * still counts, and readers have to skip it.
 */
#include "lib/ui/interactions/Interaction.h"

#include <QQmlEngine>
#include <QQmlInfo>

#include <utility>

#include "lib/utils/Exceptions.h"

// The module's types, so that C++ finds the attached object before any markup imported the module.
void qml_register_types_Orvel_UI_UWP_Interactions();

namespace Orvel::UI::UWP::Interactions {

ActionCollection::ActionCollection(QObject* parent) : QObject(parent) {}

void ActionCollection::Append(QObject* action) {
    // The cast to an interface goes by its declared id, so an action class has to name IAction in
    // Q_INTERFACES as well as derive from it. Duplicates are accepted, and an action appended
    // twice runs twice.
    if (action == nullptr || qobject_cast<IAction*>(action) == nullptr) {
        throw Orvel::Utils::InvalidOperationException("Only actions (IAction) can be put into an action collection.");
    }
    actions_.append(action);
    emit actionsChanged();
}

void ActionCollection::Clear() {
    if (actions_.isEmpty()) {
        return;
    }
    actions_.clear();
    emit actionsChanged();
}

QObject* ActionCollection::At(int index) const {
    // Null stands both for an index out of range and for an entry whose object has been destroyed.
    return index >= 0 && index < actions_.size() ? actions_[index].data() : nullptr;
}

QQmlListProperty<QObject> ActionCollection::ListProperty() {
    return QQmlListProperty<QObject>(this, nullptr, &AppendFromMarkup, &CountOf, &AtOf, &ClearOf);
}

void ActionCollection::AppendFromMarkup(QQmlListProperty<QObject>* list, QObject* action) {
    auto* self = static_cast<ActionCollection*>(list->object);
    // The QML engine calls this, and an exception must not unwind through its frames.
    try {
        self->Append(action);
    } catch (const Orvel::Utils::InvalidOperationException& error) {
        qmlWarning(self) << error.what();
    }
}

qsizetype ActionCollection::CountOf(QQmlListProperty<QObject>* list) {
    return static_cast<ActionCollection*>(list->object)->Count();
}

QObject* ActionCollection::AtOf(QQmlListProperty<QObject>* list, qsizetype index) {
    return static_cast<ActionCollection*>(list->object)->At(static_cast<int>(index));
}

void ActionCollection::ClearOf(QQmlListProperty<QObject>* list) {
    static_cast<ActionCollection*>(list->object)->Clear();
}

// Being a child of the associated object ties this list's lifetime to it, so associated_ can be a
// plain pointer.
Interaction::Interaction(QObject* associated) : QObject(associated), associated_(associated) {}

Interaction::~Interaction() {
    // The associated object is being destroyed (this is its child): each behaviour has detached
    // itself on its destroyed signal already; this catches those that outlived nothing else.
    for (const QPointer<Behavior>& behavior : behaviors_) {
        // Behaviours that already let go of the object are skipped. The object is itself being
        // torn down here, so its address is only compared.
        if (behavior != nullptr && behavior->AssociatedObject() == associated_) {
            behavior->Detach();
        }
    }
}

Interaction* Interaction::GetBehaviors(QObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    // Once markup imported the module, its plugin has registered the types and protected it.
    static const bool registered = qmlTypeId("Orvel.UI.UWP.Interactions", 1, 0, "Interaction") >= 0 ||
                                   (qml_register_types_Orvel_UI_UWP_Interactions(), true);
    // The static above runs its initialiser once: a lookup below zero means the type is not
    // registered yet, and only then is the registration function called. The attached object below
    // depends on that registration.
    static_cast<void>(registered);
    return qobject_cast<Interaction*>(qmlAttachedPropertiesObject<Interaction>(object, true));
}

void Interaction::Add(Behavior* behavior) {
    if (behavior == nullptr) {
        throw Orvel::Utils::InvalidOperationException("A behaviour collection holds no null entries.");
    }
    // Attach comes first because it throws on refusal: a refused behaviour then never enters the
    // list and no change is signalled.
    behavior->Attach(associated_);
    behaviors_.append(behavior);
    emit behaviorsChanged();
}

void Interaction::Remove(Behavior* behavior) {
    // Only a behaviour found in this list is detached, so passing one that belongs to another
    // object has no effect on it.
    if (behavior == nullptr || !behaviors_.removeOne(behavior)) {
        return;
    }
    behavior->Detach();
    emit behaviorsChanged();
}

void Interaction::Clear() {
    if (behaviors_.isEmpty()) {
        return;
    }
    // The list is emptied before any Detach runs, so code reacting to a detach sees an empty list
    // and cannot disturb this loop.
    const QList<QPointer<Behavior>> old = std::exchange(behaviors_, {});
    for (const QPointer<Behavior>& behavior : old) {
        if (behavior != nullptr) {
            behavior->Detach();
        }
    }
    emit behaviorsChanged();
}

Behavior* Interaction::At(int index) const {
    return index >= 0 && index < behaviors_.size() ? behaviors_[index].data() : nullptr;
}

QQmlListProperty<Behavior> Interaction::Behaviors() {
    return QQmlListProperty<Behavior>(this, nullptr, &AppendFromMarkup, &CountOf, &AtOf, &ClearOf);
}

QVariantList Interaction::ExecuteActions(QObject* sender, ActionCollection* actions, const QVariant& parameter) {
    QVariantList results;
    if (actions == nullptr) {
        return results;
    }
    // Count is read again on each turn, so actions appended by a running action are run too. Null
    // slots add no result: three entries with one destroyed give two results, and result positions
    // then no longer match the indexes.
    for (int i = 0; i < actions->Count(); ++i) {
        if (auto* action = qobject_cast<IAction*>(actions->At(i))) {
            results.append(action->Execute(sender, parameter));
        }
    }
    return results;
}

void Interaction::AppendFromMarkup(QQmlListProperty<Behavior>* list, Behavior* behavior) {
    auto* self = static_cast<Interaction*>(list->object);
    try {
        self->Add(behavior);
    } catch (const Orvel::Utils::InvalidOperationException& error) {
        // Reported against the associated object, so the message points at the markup element that
        // holds the list.
        qmlWarning(self->associated_) << error.what();
    }
}

qsizetype Interaction::CountOf(QQmlListProperty<Behavior>* list) {
    return static_cast<Interaction*>(list->object)->Count();
}

Behavior* Interaction::AtOf(QQmlListProperty<Behavior>* list, qsizetype index) {
    return static_cast<Interaction*>(list->object)->At(static_cast<int>(index));
}

void Interaction::ClearOf(QQmlListProperty<Behavior>* list) {
    static_cast<Interaction*>(list->object)->Clear();
}

}  // namespace Orvel::UI::UWP::Interactions
