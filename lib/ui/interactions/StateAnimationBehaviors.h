#pragma once

// Behaviours that play animations when a bound state changes. The animations are QML animations
// (any object with start/restart/stop/pause, `running` and `finished`); an absent one is skipped.
// - StateAnimationBehavior: `currentState` (an int; a change calls OnCurrentStateChanged) and
//   `freezeAnimation`, played by Freeze.
// - TwoStateAnimationBehavior (any item): a change into TwoState.FirstState or SecondState first
//   freezes (`freezeAnimation`, or else pauses both state animations) and then begins that state's
//   animation. Replacing a state's animation while it runs in its state freezes and begins the new
//   one. Setting an instant animation in its state begins it unless that state's animation runs.
//   `firstStateElement` and `secondStateElement` are shown only in their own state when set.
//   Nothing is applied on attach; detaching snaps into the current state with its instant
//   animation.
// - TwoStateTransitionBehavior: the elements also follow the transitions. Going to the first
//   state swaps them at once. Going to the second swaps them only when the second-state animation
//   finishes while the state is still second.
// Markup binds a bool through Converters.boolToValue(flag, TwoState.SecondState,
// TwoState.FirstState). UI thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"

namespace Orvel::UI::UWP::Interactions {

class TwoState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("TwoState holds an enumeration")

public:
    enum TwoStateEnum { FirstState = 0, SecondState = 1 };
    Q_ENUM(TwoStateEnum)
};

class StateAnimationBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("StateAnimationBehavior is a base class")
    Q_PROPERTY(QObject* freezeAnimation READ FreezeAnimation WRITE SetFreezeAnimation NOTIFY freezeAnimationChanged)
    Q_PROPERTY(int currentState READ CurrentState WRITE SetCurrentState NOTIFY currentStateChanged)

public:
    explicit StateAnimationBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    QObject* FreezeAnimation() const { return freeze_; }
    void SetFreezeAnimation(QObject* animation);
    int CurrentState() const { return state_; }
    void SetCurrentState(int state);

    virtual void Freeze();
    virtual void Stop() {}

    // Animation helpers: each does nothing for null.
    static void Begin(QObject* animation);
    static bool IsRunning(QObject* animation);

signals:
    void freezeAnimationChanged();
    void currentStateChanged();

protected:
    virtual void OnCurrentStateChanged(int /*oldState*/, int /*newState*/) {}

private:
    QPointer<QObject> freeze_;
    int state_ = 0;
};

class TwoStateAnimationBehavior : public StateAnimationBehavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* firstStateAnimation READ FirstStateAnimation WRITE SetFirstStateAnimation NOTIFY animationsChanged)
    Q_PROPERTY(QObject* secondStateAnimation READ SecondStateAnimation WRITE SetSecondStateAnimation NOTIFY animationsChanged)
    Q_PROPERTY(QObject* instantFirstStateAnimation READ InstantFirstStateAnimation WRITE SetInstantFirstStateAnimation NOTIFY animationsChanged)
    Q_PROPERTY(QObject* instantSecondStateAnimation READ InstantSecondStateAnimation WRITE SetInstantSecondStateAnimation NOTIFY animationsChanged)
    Q_PROPERTY(QQuickItem* firstStateElement READ FirstStateElement WRITE SetFirstStateElement NOTIFY elementsChanged)
    Q_PROPERTY(QQuickItem* secondStateElement READ SecondStateElement WRITE SetSecondStateElement NOTIFY elementsChanged)

public:
    explicit TwoStateAnimationBehavior(QObject* parent = nullptr) : StateAnimationBehavior(parent) {}

    QObject* FirstStateAnimation() const { return first_; }
    void SetFirstStateAnimation(QObject* animation);
    QObject* SecondStateAnimation() const { return second_; }
    void SetSecondStateAnimation(QObject* animation);
    QObject* InstantFirstStateAnimation() const { return instantFirst_; }
    void SetInstantFirstStateAnimation(QObject* animation);
    QObject* InstantSecondStateAnimation() const { return instantSecond_; }
    void SetInstantSecondStateAnimation(QObject* animation);
    QQuickItem* FirstStateElement() const { return firstElement_; }
    void SetFirstStateElement(QQuickItem* element);
    QQuickItem* SecondStateElement() const { return secondElement_; }
    void SetSecondStateElement(QQuickItem* element);

    void Freeze() override;
    void Stop() override;

signals:
    void animationsChanged();
    void elementsChanged();

protected:
    void OnCurrentStateChanged(int oldState, int newState) override;
    void OnAttached() override;
    void OnDetaching() override;
    virtual void RunFirstStateAnimation(bool instant);
    virtual void RunSecondStateAnimation(bool instant);

protected slots:
    virtual void FirstStateAnimationCompleted() {}
    virtual void SecondStateAnimationCompleted() {}

private:
    // Moves the completion hook from the old animation to the new one; when `stopRunning` and the
    // old one runs, freezes and begins the new one.
    void SwapAnimation(QPointer<QObject>& slot, QObject* animation, bool stopRunning, const char* completed);
    void Hook(QObject* animation, const char* completed);
    void Unhook(QObject* animation);
    void SetInstant(QPointer<QObject>& slot, QObject* animation, int state, QObject* stateAnimation);

    QPointer<QObject> first_;
    QPointer<QObject> second_;
    QPointer<QObject> instantFirst_;
    QPointer<QObject> instantSecond_;
    QPointer<QQuickItem> firstElement_;
    QPointer<QQuickItem> secondElement_;
};

class TwoStateTransitionBehavior : public TwoStateAnimationBehavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit TwoStateTransitionBehavior(QObject* parent = nullptr) : TwoStateAnimationBehavior(parent) {}

protected:
    void RunFirstStateAnimation(bool instant) override;
    void RunSecondStateAnimation(bool instant) override;

protected slots:
    void SecondStateAnimationCompleted() override;

private:
    void ShowElements(bool first);
};

}  // namespace Orvel::UI::UWP::Interactions
