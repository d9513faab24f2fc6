#pragma once

// Behaviours and actions in markup.
//
// Interaction.behaviors (attached to any object): the behaviours of that object. Each behaviour put
// into the list is attached to the object at once; one that refuses it (InvalidOperationException:
// wrong type, already attached elsewhere) is left out with a QML warning. Removing behaviours (a
// new list, clearing) detaches them, and when the object is destroyed each behaviour detaches
// itself (Behavior.h). The list is created on its first read and starts empty.
//
// IAction: something a trigger runs. ActionCollection holds actions in order; putting in an object
// that is not an IAction fails with InvalidOperationException (from markup: a QML warning, left
// out). Interaction::ExecuteActions runs every action of a collection in order with the sender and
// the parameter and returns their results.
//
// UI thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class IAction {
public:
    virtual ~IAction() = default;
    virtual QVariant Execute(QObject* sender, const QVariant& parameter) = 0;
};

}  // namespace Orvel::UI::UWP::Interactions

#define Orvel_UI_UWP_Interactions_IAction_iid "org.rivulo.Orvel.UI.UWP.Interactions.IAction"
Q_DECLARE_INTERFACE(Orvel::UI::UWP::Interactions::IAction, Orvel_UI_UWP_Interactions_IAction_iid)

namespace Orvel::UI::UWP::Interactions {

// Ordered actions. A class with an "Actions" property keeps one and exposes ListProperty().
class ActionCollection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQmlListProperty<QObject> actions READ ListProperty NOTIFY actionsChanged)
    Q_PROPERTY(int count READ Count NOTIFY actionsChanged)
    Q_CLASSINFO("DefaultProperty", "actions")

public:
    explicit ActionCollection(QObject* parent = nullptr);

    // InvalidOperationException for an object that is not an IAction (and for null).
    void Append(QObject* action);
    void Clear();
    int Count() const { return static_cast<int>(actions_.size()); }
    QObject* At(int index) const;

    QQmlListProperty<QObject> ListProperty();

signals:
    void actionsChanged();

private:
    static void AppendFromMarkup(QQmlListProperty<QObject>* list, QObject* action);
    static qsizetype CountOf(QQmlListProperty<QObject>* list);
    static QObject* AtOf(QQmlListProperty<QObject>* list, qsizetype index);
    static void ClearOf(QQmlListProperty<QObject>* list);

    QList<QPointer<QObject>> actions_;
};

class Interaction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Interaction is an attached type")
    QML_ATTACHED(Interaction)
    Q_PROPERTY(QQmlListProperty<Orvel::UI::UWP::Interactions::Behavior> behaviors READ Behaviors NOTIFY behaviorsChanged)

public:
    explicit Interaction(QObject* associated);
    ~Interaction() override;

    static Interaction* qmlAttachedProperties(QObject* object) { return new Interaction(object); }

    // The object's behaviours (created on first use).
    static Interaction* GetBehaviors(QObject* object);

    // Attaches and keeps the behaviour; InvalidOperationException when it refuses the object.
    void Add(Behavior* behavior);
    void Remove(Behavior* behavior);
    void Clear();
    int Count() const { return static_cast<int>(behaviors_.size()); }
    Behavior* At(int index) const;

    QQmlListProperty<Behavior> Behaviors();

    // Runs every action of the collection in order; a null collection gives an empty list.
    static QVariantList ExecuteActions(QObject* sender, ActionCollection* actions, const QVariant& parameter);

signals:
    void behaviorsChanged();

private:
    static void AppendFromMarkup(QQmlListProperty<Behavior>* list, Behavior* behavior);
    static qsizetype CountOf(QQmlListProperty<Behavior>* list);
    static Behavior* AtOf(QQmlListProperty<Behavior>* list, qsizetype index);
    static void ClearOf(QQmlListProperty<Behavior>* list);

    QObject* associated_;
    QList<QPointer<Behavior>> behaviors_;
};

}  // namespace Orvel::UI::UWP::Interactions
