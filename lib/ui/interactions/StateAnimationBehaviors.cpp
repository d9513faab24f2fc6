/*
 * Turns changes of an integer state into calls on animation objects, which are reached by method
 * and property name and so need no common C++ type. SetCurrentState stores the state and calls
 * OnCurrentStateChanged, which the two-state class maps to one of two virtual run methods; the
 * transition class overrides those to move element visibility along. Completion travels back
 * through the finished() signal to virtual slots, so hooks have to follow the animation whenever
 * it is replaced.
 */
#include "lib/ui/interactions/StateAnimationBehaviors.h"

namespace Orvel::UI::UWP::Interactions {

namespace {

void Invoke(QObject* animation, const char* method) {
    if (animation != nullptr) {
        QMetaObject::invokeMethod(animation, method);
    }
}

void SetShown(QQuickItem* element, bool shown) {
    if (element != nullptr) {
        element->setVisible(shown);
    }
}

}  // namespace

void StateAnimationBehavior::SetFreezeAnimation(QObject* animation) {
    if (freeze_ == animation) {
        return;
    }
    freeze_ = animation;
    emit freezeAnimationChanged();
}

void StateAnimationBehavior::SetCurrentState(int state) {
    if (state_ == state) {
        return;
    }
    const int old = state_;
    // Stored before the call below, so everything that runs from it already reads the new state.
    // Listeners to currentStateChanged hear of it only after the animations were started.
    state_ = state;
    OnCurrentStateChanged(old, state);
    emit currentStateChanged();
}

void StateAnimationBehavior::Freeze() { Begin(freeze_); }

// Restart also works on a paused or running animation, where start would not take it back to the
// beginning.
void StateAnimationBehavior::Begin(QObject* animation) { Invoke(animation, "restart"); }

bool StateAnimationBehavior::IsRunning(QObject* animation) {
    return animation != nullptr && animation->property("running").toBool();
}

void TwoStateAnimationBehavior::Hook(QObject* animation, const char* completed) {
    if (animation != nullptr) {
        // The setters hook an animation and OnAttached hooks it again; the unique flag keeps the
        // completion slot from running twice per finish.
        connect(animation, SIGNAL(finished()), this, completed, Qt::UniqueConnection);
    }
}

void TwoStateAnimationBehavior::Unhook(QObject* animation) {
    if (animation != nullptr) {
        disconnect(animation, nullptr, this, nullptr);
    }
}

void TwoStateAnimationBehavior::SwapAnimation(QPointer<QObject>& slot, QObject* animation, bool stopRunning,
                                              const char* completed) {
    if (slot == animation) {
        return;
    }
    QObject* old = slot;
    bool froze = false;
    if (old != nullptr) {
        if (stopRunning && IsRunning(old)) {
            // Has to run while the slot still holds the old animation: without a freeze animation,
            // Freeze pauses whatever first_ and second_ hold at that moment.
            Freeze();
            froze = true;
        }
        Unhook(old);
    }
    slot = animation;
    Hook(animation, completed);
    if (froze) {
        // A null replacement is skipped here, which leaves the old animation frozen and nothing
        // new playing.
        Begin(animation);
    }
    emit animationsChanged();
}

void TwoStateAnimationBehavior::SetFirstStateAnimation(QObject* animation) {
    SwapAnimation(first_, animation, CurrentState() == TwoState::FirstState, SLOT(FirstStateAnimationCompleted()));
}

void TwoStateAnimationBehavior::SetSecondStateAnimation(QObject* animation) {
    SwapAnimation(second_, animation, CurrentState() == TwoState::SecondState, SLOT(SecondStateAnimationCompleted()));
}

void TwoStateAnimationBehavior::SetInstant(QPointer<QObject>& slot, QObject* animation, int state,
                                           QObject* stateAnimation) {
    if (slot == animation) {
        return;
    }
    slot = animation;
    // A running state animation is already heading for the same end, so the snap is left out. The
    // state starts at 0, which is FirstState, so an instant first animation set before any state
    // change plays at once.
    if (animation != nullptr && CurrentState() == state && !IsRunning(stateAnimation)) {
        Begin(animation);
    }
    emit animationsChanged();
}

void TwoStateAnimationBehavior::SetInstantFirstStateAnimation(QObject* animation) {
    SetInstant(instantFirst_, animation, TwoState::FirstState, first_);
}

void TwoStateAnimationBehavior::SetInstantSecondStateAnimation(QObject* animation) {
    SetInstant(instantSecond_, animation, TwoState::SecondState, second_);
}

void TwoStateAnimationBehavior::SetFirstStateElement(QQuickItem* element) {
    if (firstElement_ == element) {
        return;
    }
    firstElement_ = element;
    // With the default state 0, a first element is shown and a second one hidden as soon as it is
    // set. The element being replaced keeps the visibility it had.
    SetShown(element, CurrentState() == TwoState::FirstState);
    emit elementsChanged();
}

void TwoStateAnimationBehavior::SetSecondStateElement(QQuickItem* element) {
    if (secondElement_ == element) {
        return;
    }
    secondElement_ = element;
    SetShown(element, CurrentState() == TwoState::SecondState);
    emit elementsChanged();
}

void TwoStateAnimationBehavior::OnCurrentStateChanged(int, int newState) {
    // Any other number, such as 2, is stored as the state but starts nothing.
    if (newState == TwoState::FirstState) {
        RunFirstStateAnimation(false);
    } else if (newState == TwoState::SecondState) {
        RunSecondStateAnimation(false);
    }
}

void TwoStateAnimationBehavior::RunFirstStateAnimation(bool instant) {
    if (instant) {
        // Stopping ends both state animations, so neither goes on writing values over the snap.
        // The other branch only freezes, and the new animation can take over from where things
        // stand.
        Stop();
        Begin(instantFirst_);
    } else {
        Freeze();
        Begin(first_);
    }
}

void TwoStateAnimationBehavior::RunSecondStateAnimation(bool instant) {
    if (instant) {
        Stop();
        Begin(instantSecond_);
    } else {
        Freeze();
        Begin(second_);
    }
}

void TwoStateAnimationBehavior::Freeze() {
    // A freeze animation replaces the pausing below rather than adding to it.
    if (FreezeAnimation() != nullptr) {
        StateAnimationBehavior::Freeze();
        return;
    }
    Invoke(first_, "pause");
    Invoke(second_, "pause");
}

void TwoStateAnimationBehavior::Stop() {
    Invoke(first_, "stop");
    Invoke(second_, "stop");
}

void TwoStateAnimationBehavior::OnAttached() {
    // Detaching removed these hooks, so animations kept from an earlier attachment need them
    // again.
    Hook(first_, SLOT(FirstStateAnimationCompleted()));
    Hook(second_, SLOT(SecondStateAnimationCompleted()));
}

void TwoStateAnimationBehavior::OnDetaching() {
    // The run methods are virtual, so in the transition class this snap also settles which element
    // is shown.
    if (CurrentState() == TwoState::FirstState) {
        RunFirstStateAnimation(true);
    } else if (CurrentState() == TwoState::SecondState) {
        RunSecondStateAnimation(true);
    }
    Unhook(first_);
    Unhook(second_);
}

void TwoStateTransitionBehavior::ShowElements(bool first) {
    SetShown(FirstStateElement(), first);
    SetShown(SecondStateElement(), !first);
}

void TwoStateTransitionBehavior::RunFirstStateAnimation(bool instant) {
    if (instant) {
        TwoStateAnimationBehavior::Stop();
        Begin(InstantFirstStateAnimation());
    } else {
        Freeze();
        Begin(FirstStateAnimation());
    }
    ShowElements(true);
}

void TwoStateTransitionBehavior::RunSecondStateAnimation(bool instant) {
    if (instant) {
        TwoStateAnimationBehavior::Stop();
        Begin(InstantSecondStateAnimation());
        ShowElements(false);
    } else {
        // The elements are left alone until the animation reports its end in
        // SecondStateAnimationCompleted.
        Freeze();
        Begin(SecondStateAnimation());
    }
}

void TwoStateTransitionBehavior::SecondStateAnimationCompleted() {
    // The state may have gone back to first before this signal arrives; without the test a late
    // finish would hide the first element.
    if (CurrentState() == TwoState::SecondState) {
        ShowElements(false);
    }
}

}  // namespace Orvel::UI::UWP::Interactions
