#pragma once

// An action that runs its own actions only when its condition agrees: `condition` is a function
// (sender, parameter) -> bool, in markup a JavaScript function. Without a condition nothing runs.
// Execute gives whether the actions ran. `actions` is created empty on its first read. UI thread
// only.

#include <QJSValue>
#include <QObject>
#include <QQmlListProperty>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "lib/ui/interactions/Interaction.h"

namespace Orvel::UI::UWP::Interactions {

class TriggerCondition : public QObject, public IAction {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(Orvel::UI::UWP::Interactions::IAction)
    Q_PROPERTY(QQmlListProperty<QObject> actions READ ActionsProperty)
    Q_PROPERTY(QJSValue condition READ ConditionValue WRITE SetConditionValue NOTIFY conditionChanged)
    Q_CLASSINFO("DefaultProperty", "actions")

public:
    using Condition = std::function<bool(QObject* sender, const QVariant& parameter)>;

    explicit TriggerCondition(QObject* parent = nullptr) : QObject(parent) {}

    ActionCollection* Actions();
    void SetCondition(Condition condition);

    QVariant Execute(QObject* sender, const QVariant& parameter) override;
    virtual bool CanExecuteActions(QObject* sender, const QVariant& parameter);

signals:
    void conditionChanged();

private:
    QQmlListProperty<QObject> ActionsProperty() { return Actions()->ListProperty(); }
    QJSValue ConditionValue() const { return script_; }
    void SetConditionValue(const QJSValue& value);

    ActionCollection* actions_ = nullptr;
    Condition condition_;
    QJSValue script_;
};

}  // namespace Orvel::UI::UWP::Interactions
