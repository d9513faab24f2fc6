/*
 * Gates a list of actions behind one condition, which is either a C++ function or a JavaScript one
 * wrapped to look the same. Both setters replace condition_, so the last one set wins, and Execute
 * asks it before running the list.
 */
#include "lib/ui/interactions/TriggerCondition.h"

#include <QJSEngine>

namespace Orvel::UI::UWP::Interactions {

ActionCollection* TriggerCondition::Actions() {
    if (actions_ == nullptr) {
        actions_ = new ActionCollection(this);
    }
    return actions_;
}

void TriggerCondition::SetCondition(Condition condition) {
    condition_ = std::move(condition);
    // Drops the earlier script, so the property no longer reads back a function that is not used.
    script_ = QJSValue();
    emit conditionChanged();
}

void TriggerCondition::SetConditionValue(const QJSValue& value) {
    script_ = value;
    condition_ = {};
    if (value.isCallable()) {
        // Reads script_ through this at call time, so the wrapper must not outlive the object.
        condition_ = [this](QObject* sender, const QVariant& parameter) {
            QJSEngine* engine = qjsEngine(this);
            if (engine == nullptr) {
                return false;
            }
            const QJSValue result =
                script_.call({engine->newQObject(sender), engine->toScriptValue(parameter)});
            // A script that throws counts as a refusal.
            return !result.isError() && result.toBool();
        };
    }
    emit conditionChanged();
}

bool TriggerCondition::CanExecuteActions(QObject* sender, const QVariant& parameter) {
    return condition_ && condition_(sender, parameter);
}

QVariant TriggerCondition::Execute(QObject* sender, const QVariant& parameter) {
    if (!CanExecuteActions(sender, parameter)) {
        return false;
    }
    Interaction::ExecuteActions(sender, Actions(), parameter);
    return true;
}

}  // namespace Orvel::UI::UWP::Interactions
