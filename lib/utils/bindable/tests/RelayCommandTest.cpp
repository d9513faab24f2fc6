/*
 * Checks that a command asks its predicate before it runs its action, in the forms with and
 * without a parameter, and that QML can reach it by name. The actions and predicates are lambdas
 * over local counters and flags, so a test changes the answer by changing a variable. Empty
 * actions and exceptions thrown by the callbacks are covered too.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "lib/utils/Exceptions.h"
#include "lib/utils/bindable/RelayCommand.h"

using Orvel::UI::RelayCommand;

TEST(RelayCommandTest, WithoutPredicateAlwaysExecutable) {
    int runs = 0;
    // A lambda without parameters converts only to Action, so the overload is clear without naming
    // the type.
    RelayCommand command([&] { ++runs; });
    EXPECT_TRUE(command.CanExecute());
    EXPECT_TRUE(command.CanExecute(QVariant(5)));
    command.Execute(QVariant("ignored"));
    command.Execute();
    EXPECT_EQ(runs, 2);
}

TEST(RelayCommandTest, PredicateGatesExecute) {
    int runs = 0;
    bool allowed = false;
    RelayCommand command([&] { ++runs; }, [&] { return allowed; });
    command.Execute();
    EXPECT_EQ(runs, 0);
    allowed = true;
    EXPECT_TRUE(command.CanExecute(QVariant(false)));  // a parameterless predicate ignores the parameter
    command.Execute(QVariant(false));
    EXPECT_EQ(runs, 1);
}

TEST(RelayCommandTest, ParameterFormsSeeTheParameter) {
    std::vector<int> received;
    RelayCommand command([&](const QVariant& p) { received.push_back(p.toInt()); },
                         [](const QVariant& p) { return p.toInt() > 0; });
    EXPECT_FALSE(command.CanExecute(QVariant(0)));
    EXPECT_TRUE(command.CanExecute(QVariant(3)));
    command.Execute(QVariant(0));
    command.Execute(QVariant(3));
    EXPECT_EQ(received, std::vector<int>{3});

    // Without a predicate the parameter form is executable for any value; 4 arrives as 40, after
    // the 3 received earlier.
    RelayCommand always([&](const QVariant& p) { received.push_back(p.toInt() * 10); });
    always.Execute(QVariant(4));
    EXPECT_EQ(received, (std::vector<int>{3, 40}));
}

TEST(RelayCommandTest, NoActionIsRefused) {
    try {
        // The type is spelled out because a bare {} would not say which of the two constructors is
        // meant.
        RelayCommand command(RelayCommand::Action{});
        FAIL() << "no failure";
    } catch (const Orvel::Utils::ArgumentNullException& error) {
        EXPECT_EQ(error.ParamName(), "execute");
    }
    EXPECT_THROW(RelayCommand(RelayCommand::ParameterAction{}, [](const QVariant&) { return true; }),
                 Orvel::Utils::ArgumentNullException);
}

TEST(RelayCommandTest, CanExecuteChangedAndTheQmlSurface) {
    bool allowed = true;
    int runs = 0;
    RelayCommand command([&] { ++runs; }, [&] { return allowed; });
    command.RaiseCanExecuteChanged();  // nobody listens yet: nothing happens
    QSignalSpy spy(&command, &RelayCommand::canExecuteChanged);
    // The property asks the predicate at each read. The signal carries no value and only tells
    // listeners to read again.
    EXPECT_TRUE(command.property("canExecute").toBool());
    allowed = false;
    command.RaiseCanExecuteChanged();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(command.property("canExecute").toBool());
    allowed = true;
    // Lookup by name works because both methods are Q_INVOKABLE. The direct connection runs the
    // call before invokeMethod returns, which the checks of result and runs rely on.
    EXPECT_TRUE(QMetaObject::invokeMethod(&command, "Execute", Qt::DirectConnection, Q_ARG(QVariant, QVariant(1))));
    bool result = false;
    EXPECT_TRUE(QMetaObject::invokeMethod(&command, "CanExecute", Qt::DirectConnection, Q_RETURN_ARG(bool, result),
                                          Q_ARG(QVariant, QVariant())));
    EXPECT_TRUE(result);
    EXPECT_EQ(runs, 1);
}

// Neither Execute nor CanExecute catches anything, so the caller gets the exception of the action
// or the predicate unchanged.
TEST(RelayCommandTest, FailuresReachTheCaller) {
    RelayCommand failing([] { throw std::runtime_error("action"); }, [] { return true; });
    EXPECT_THROW(failing.Execute(), std::runtime_error);
    RelayCommand failingPredicate([] {}, []() -> bool { throw std::runtime_error("predicate"); });
    EXPECT_THROW(failingPredicate.CanExecute(), std::runtime_error);
}
