/*
 * Holds one of two action and predicate pairs, picked by the constructor used, and runs the action
 * only after the predicate agrees. The other pair stays empty, and that emptiness tells CanExecute
 * and Execute which form they serve.
 */
#include "lib/utils/bindable/RelayCommand.h"

#include "lib/utils/Exceptions.h"

namespace Orvel::UI {

RelayCommand::RelayCommand(Action execute, Predicate canExecute, QObject* parent)
    : QObject(parent), execute_(std::move(execute)), canExecute_(std::move(canExecute)) {
    if (!execute_) {
        throw Orvel::Utils::ArgumentNullException("execute");
    }
}

RelayCommand::RelayCommand(ParameterAction execute, ParameterPredicate canExecute, QObject* parent)
    : QObject(parent), executeWithParameter_(std::move(execute)), canExecuteWithParameter_(std::move(canExecute)) {
    if (!executeWithParameter_) {
        throw Orvel::Utils::ArgumentNullException("execute");
    }
}

bool RelayCommand::CanExecute(const QVariant& parameter) const {
    if (canExecute_) {
        return canExecute_();
    }
    if (canExecuteWithParameter_) {
        return canExecuteWithParameter_(parameter);
    }
    return true;
}

void RelayCommand::Execute(const QVariant& parameter) {
    if (!CanExecute(parameter)) {
        return;
    }
    // Both constructors throw on an empty action, so when execute_ is empty executeWithParameter_
    // is set and can be called without a check.
    if (execute_) {
        execute_();
    } else {
        executeWithParameter_(parameter);
    }
}

void RelayCommand::RaiseCanExecuteChanged() { emit canExecuteChanged(); }

}  // namespace Orvel::UI
