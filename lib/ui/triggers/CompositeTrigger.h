#pragma once

// CompositeTrigger: active while every trigger of `triggers` is (their own IsActive). Adding a
// trigger evaluates only once more than one is held; removing one always evaluates; an empty
// composite keeps its state. CompareTrigger: active while `value` equals `aimValue` (both unset
// count as equal); BooleanCompareTrigger reads unset values as false. UI thread only.

#include <QQmlListProperty>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "lib/ui/triggers/StateTriggerBase.h"

namespace Orvel::UI::UWP::CustomTriggers {

class CompositeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQmlListProperty<Orvel::UI::UWP::CustomTriggers::CustomStateTriggerBase> triggers READ TriggersProperty NOTIFY triggersChanged)
    Q_CLASSINFO("DefaultProperty", "triggers")

public:
    explicit CompositeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    ~CompositeTrigger() override;

    void Add(CustomStateTriggerBase* trigger);
    void Remove(CustomStateTriggerBase* trigger);
    const std::vector<CustomStateTriggerBase*>& Triggers() const { return triggers_; }
    void UpdateTrigger();

signals:
    void triggersChanged();

private:
    struct Entry;
    QQmlListProperty<CustomStateTriggerBase> TriggersProperty();
    static void AppendOf(QQmlListProperty<CustomStateTriggerBase>* list, CustomStateTriggerBase* trigger);
    static qsizetype CountOf(QQmlListProperty<CustomStateTriggerBase>* list);
    static CustomStateTriggerBase* AtOf(QQmlListProperty<CustomStateTriggerBase>* list, qsizetype index);

    std::vector<CustomStateTriggerBase*> triggers_;
    std::vector<uint64_t> tokens_;
};

class CompareTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant value READ Value WRITE SetValue NOTIFY valueChanged)
    Q_PROPERTY(QVariant aimValue READ AimValue WRITE SetAimValue NOTIFY aimValueChanged)

public:
    explicit CompareTrigger(QObject* parent = nullptr);
    QVariant Value() const { return value_; }
    void SetValue(const QVariant& value);
    QVariant AimValue() const { return aimValue_; }
    void SetAimValue(const QVariant& value);

signals:
    void valueChanged();
    void aimValueChanged();

protected:
    // An unset value as the trigger's type reads it.
    virtual QVariant Read(const QVariant& value) const { return value; }
    void UpdateTrigger();

private:
    QVariant value_;
    QVariant aimValue_;
};

class BooleanCompareTrigger : public CompareTrigger {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit BooleanCompareTrigger(QObject* parent = nullptr);

protected:
    QVariant Read(const QVariant& value) const override { return QVariant(value.isValid() && value.toBool()); }
};

}  // namespace Orvel::UI::UWP::CustomTriggers
