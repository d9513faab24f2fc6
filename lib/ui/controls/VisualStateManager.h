#pragma once

// Visual states of templated controls.
//
// A VisualStateGroup is an item that holds one group of mutually exclusive states in its own QML
// `states` (and `transitions`): going to a state sets the group's `state` to its name. Transitions
// run only when the move asks for them: they bind `enabled: group.useTransitions`, which the group
// sets before it changes state. `currentState` is the name of the state it is in ("" at first) and
// currentStateChanged(oldState, newState) follows every change.
//
// A control lists its groups in the attached VisualStateManager.groups. GoToState(control, name,
// useTransitions) finds the first group that holds a state of that name and moves it there,
// through the control's custom manager when VisualStateManager.custom names one (its GoToStateCore
// decides; the default one moves the group). It answers false when no group has the state or the
// manager refused; a move to the state the group is in already succeeds and changes nothing.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace Orvel::UI::UWP::Controls {

class VisualStateGroup : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ Name WRITE SetName NOTIFY nameChanged)
    Q_PROPERTY(bool useTransitions READ UseTransitions NOTIFY useTransitionsChanged)
    Q_PROPERTY(QString currentState READ CurrentStateName NOTIFY currentStateChanged)

public:
    explicit VisualStateGroup(QQuickItem* parent = nullptr);

    QString Name() const { return name_; }
    void SetName(const QString& name);
    bool UseTransitions() const { return useTransitions_; }
    QString CurrentStateName() const { return state(); }

    // The names of the group's states, in order.
    QStringList StateNames() const;
    bool HasState(const QString& stateName) const;

    // Moves to the state; false when the group has none of that name.
    bool GoTo(const QString& stateName, bool useTransitions);

signals:
    void nameChanged();
    void useTransitionsChanged();
    void currentStateChanged(const QString& oldState, const QString& newState);

private:
    QString name_;
    QString current_;
    bool useTransitions_ = false;
};

class VisualStateManagerAttached;

class VisualStateManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(Orvel::UI::UWP::Controls::VisualStateManagerAttached)

public:
    explicit VisualStateManager(QObject* parent = nullptr);

    static VisualStateManagerAttached* qmlAttachedProperties(QObject* object);

    static bool GoToState(QQuickItem* control, const QString& stateName, bool useTransitions);
    // The control's groups (empty when it has none).
    static std::vector<VisualStateGroup*> GetVisualStateGroups(QQuickItem* control);
    static VisualStateGroup* FindGroup(QQuickItem* control, const QString& groupName);

protected:
    friend class VisualStateManagerAttached;
    // Moves the group to the state; a custom manager overrides it.
    virtual bool GoToStateCore(QQuickItem* control, VisualStateGroup* group, const QString& stateName,
                               bool useTransitions);
};

class VisualStateManagerAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QQmlListProperty<Orvel::UI::UWP::Controls::VisualStateGroup> groups READ Groups NOTIFY groupsChanged)
    Q_PROPERTY(Orvel::UI::UWP::Controls::VisualStateManager* custom READ Custom WRITE SetCustom NOTIFY customChanged)

public:
    explicit VisualStateManagerAttached(QObject* control);

    QQmlListProperty<VisualStateGroup> Groups();
    const std::vector<QPointer<VisualStateGroup>>& GroupList() const { return groups_; }
    void AddGroup(VisualStateGroup* group);

    VisualStateManager* Custom() const { return custom_; }
    void SetCustom(VisualStateManager* manager);

    // For markup: VisualStateManager.goToState("Checked", false).
    Q_INVOKABLE bool goToState(const QString& stateName, bool useTransitions);

signals:
    void groupsChanged();
    void customChanged();

private:
    static void AppendOf(QQmlListProperty<VisualStateGroup>* list, VisualStateGroup* group);
    static qsizetype CountOf(QQmlListProperty<VisualStateGroup>* list);
    static VisualStateGroup* AtOf(QQmlListProperty<VisualStateGroup>* list, qsizetype index);
    static void ClearOf(QQmlListProperty<VisualStateGroup>* list);

    std::vector<QPointer<VisualStateGroup>> groups_;
    QPointer<VisualStateManager> custom_;
};

}  // namespace Orvel::UI::UWP::Controls
