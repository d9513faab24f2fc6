#pragma once

// Turns changes of a list's selection mode into an event, so a page can show or hide its
// selection commands: attached to a ListView or GridView (its ListViewBase), it raises
// SelectionModeChanged (the view as sender) and selectionModeChanged once per change. It lives
// beside ListViewBase, which the interactions module cannot see.
// PropertyChangedTriggerBehavior, attached the same way, runs its `actions` once per change of the
// selection mode, with itself as sender and the view as parameter. UI thread only.

#include <QMetaObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"
#include "lib/ui/interactions/Interaction.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Interactions {

struct SelectionModeChangedEventArgs {};

class SelectionModeChangedBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SelectionModeChangedBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    Orvel::Utils::Event<QQuickItem, SelectionModeChangedEventArgs> SelectionModeChanged;

signals:
    void selectionModeChanged();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private:
    QMetaObject::Connection connection_;
};

class PropertyChangedTriggerBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQmlListProperty<QObject> actions READ ActionsProperty)
    Q_CLASSINFO("DefaultProperty", "actions")

public:
    explicit PropertyChangedTriggerBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    ActionCollection* Actions();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private:
    QQmlListProperty<QObject> ActionsProperty() { return Actions()->ListProperty(); }
    void OnPropertyChanged();

    ActionCollection* actions_ = nullptr;
    QMetaObject::Connection connection_;
};

}  // namespace Orvel::UI::UWP::Interactions
