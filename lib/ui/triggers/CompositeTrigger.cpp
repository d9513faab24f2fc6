/*
 * Combines triggers into one state and compares two values as a trigger. A composite listens to
 * ActiveStateChanged of the triggers it holds and recomputes its own state from their IsActive
 * values. It does not own them, so it watches for their destruction. The two vectors run in
 * parallel: tokens_[i] is the subscription on triggers_[i], and both must change together.
 */
#include "lib/ui/triggers/CompositeTrigger.h"

#include <algorithm>

namespace Orvel::UI::UWP::CustomTriggers {

// The handlers capture this, and a trigger may outlive the composite, so they have to be removed
// here.
CompositeTrigger::~CompositeTrigger() {
    for (size_t i = 0; i < triggers_.size(); ++i) {
        triggers_[i]->ActiveStateChanged.Remove(tokens_[i]);
    }
}

void CompositeTrigger::Add(CustomStateTriggerBase* trigger) {
    if (trigger == nullptr) {
        return;
    }
    triggers_.push_back(trigger);
    tokens_.push_back(trigger->ActiveStateChanged.Add(
        [this](CustomStateTriggerBase* const&, const ActiveStateChangedEventArgs&) { UpdateTrigger(); }));
    // When destroyed fires, only the QObject part of the trigger is left and its event is already
    // gone. The pointer therefore serves just as a search key, and the token is dropped without a
    // Remove call.
    connect(trigger, &QObject::destroyed, this, [this, trigger] {
        auto it = std::find(triggers_.begin(), triggers_.end(), trigger);
        if (it != triggers_.end()) {
            // The token goes first because its index is computed from the iterator, which the next
            // erase invalidates.
            tokens_.erase(tokens_.begin() + (it - triggers_.begin()));
            triggers_.erase(it);
        }
    });
    emit triggersChanged();
    // A lone trigger that is already active does not turn the composite on by being added; its
    // next state change does.
    if (triggers_.size() > 1) {
        UpdateTrigger();
    }
}

void CompositeTrigger::Remove(CustomStateTriggerBase* trigger) {
    auto it = std::find(triggers_.begin(), triggers_.end(), trigger);
    if (it == triggers_.end()) {
        return;
    }
    const auto index = it - triggers_.begin();
    trigger->ActiveStateChanged.Remove(tokens_[static_cast<size_t>(index)]);
    // Drops the destroyed handler that Add installed for this trigger.
    disconnect(trigger, &QObject::destroyed, this, nullptr);
    tokens_.erase(tokens_.begin() + index);
    triggers_.erase(it);
    emit triggersChanged();
    UpdateTrigger();
}

void CompositeTrigger::UpdateTrigger() {
    // Without this check an empty list would count as active, since the loop starts from true.
    if (triggers_.empty()) {
        return;
    }
    bool result = true;
    for (const CustomStateTriggerBase* trigger : triggers_) {
        result = result && trigger->IsActive();
    }
    SetActiveImpl(result);
}

QQmlListProperty<CustomStateTriggerBase> CompositeTrigger::TriggersProperty() {
    // The static functions get the composite back from list->object, which is the this passed
    // here. No clear function is given, so QML can append and read but not clear the list.
    return QQmlListProperty<CustomStateTriggerBase>(this, nullptr, &AppendOf, &CountOf, &AtOf, nullptr);
}

void CompositeTrigger::AppendOf(QQmlListProperty<CustomStateTriggerBase>* list, CustomStateTriggerBase* trigger) {
    static_cast<CompositeTrigger*>(list->object)->Add(trigger);
}

qsizetype CompositeTrigger::CountOf(QQmlListProperty<CustomStateTriggerBase>* list) {
    return static_cast<qsizetype>(static_cast<CompositeTrigger*>(list->object)->triggers_.size());
}

CustomStateTriggerBase* CompositeTrigger::AtOf(QQmlListProperty<CustomStateTriggerBase>* list, qsizetype index) {
    const auto& triggers = static_cast<CompositeTrigger*>(list->object)->triggers_;
    return index >= 0 && index < static_cast<qsizetype>(triggers.size()) ? triggers[static_cast<size_t>(index)] : nullptr;
}

// Both values start unset and count as equal, so a new trigger is active from the start.
CompareTrigger::CompareTrigger(QObject* parent) : CustomStateTriggerBase(parent) {
    UpdateTrigger();
}

void CompareTrigger::SetValue(const QVariant& value) {
    value_ = value;
    emit valueChanged();
    UpdateTrigger();
}

void CompareTrigger::SetAimValue(const QVariant& value) {
    aimValue_ = value;
    emit aimValueChanged();
    UpdateTrigger();
}

// Read decides what an unset value means. With aimValue false and value unset, the plain trigger
// compares a bool with an invalid QVariant and is inactive, while the boolean one reads false on
// both sides and is active.
void CompareTrigger::UpdateTrigger() {
    const QVariant aim = Read(aimValue_);
    const QVariant value = Read(value_);
    SetActiveImpl((!aim.isValid() && !value.isValid()) || aim == value);
}

BooleanCompareTrigger::BooleanCompareTrigger(QObject* parent) : CompareTrigger(parent) {
    UpdateTrigger();  // the base's evaluation ran before this type's reading applied
}

}  // namespace Orvel::UI::UWP::CustomTriggers
