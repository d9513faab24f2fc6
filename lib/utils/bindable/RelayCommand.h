#pragma once

// A command for buttons, menu entries and key handlers, built from an action and an optional
// predicate, without or with the command parameter. QML binds `enabled` to canExecute and calls
// Execute(parameter); RaiseCanExecuteChanged makes bound controls ask CanExecute again.

#include <QObject>
#include <QVariant>

#include <functional>

namespace Orvel::UI {

class RelayCommand : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY canExecuteChanged)

public:
    using Action = std::function<void()>;
    using Predicate = std::function<bool()>;
    using ParameterAction = std::function<void(const QVariant&)>;
    using ParameterPredicate = std::function<bool(const QVariant&)>;

    // An empty action fails with ArgumentNullException ("execute"). No predicate: always executable.
    explicit RelayCommand(Action execute, Predicate canExecute = {}, QObject* parent = nullptr);
    explicit RelayCommand(ParameterAction execute, ParameterPredicate canExecute = {}, QObject* parent = nullptr);

    // The predicate's answer (a parameterless predicate ignores the parameter); true without one.
    Q_INVOKABLE bool CanExecute(const QVariant& parameter = QVariant()) const;
    // Runs the action when CanExecute(parameter) allows it.
    Q_INVOKABLE void Execute(const QVariant& parameter = QVariant());

    void RaiseCanExecuteChanged();

    // CanExecute without a parameter, for the QML property.
    bool canExecute() const { return CanExecute(); }

signals:
    void canExecuteChanged();

private:
    Action execute_;
    ParameterAction executeWithParameter_;
    Predicate canExecute_;
    ParameterPredicate canExecuteWithParameter_;
};

}  // namespace Orvel::UI
