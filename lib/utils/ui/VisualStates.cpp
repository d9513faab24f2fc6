/*
 * Chooses visual states by window size and fits a message box above the on-screen keyboard.
 * VisualStateHelper follows its control from window to window, determines the state on entry and
 * on resize, and sets it on the control if the control declares it. MessageBox tracks its window
 * separately through itemChange and also listens to an InputPane. Both drop the links to the old
 * window before making new ones. A MessageBox keeps the pane it got when constructed, so a
 * replacement must be set before that.
 */
#include "lib/utils/ui/VisualStates.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QQmlListReference>
#include <QQuickWindow>

#include <mutex>

#include "lib/utils/OrvelLogger.h"
#include "lib/utils/SafeOperations.h"

namespace Orvel::UI {

// --- UserControlBase

UserControlBase::UserControlBase(QQuickItem* parent) : QQuickItem(parent) {}

UserControlBase::~UserControlBase() = default;

void UserControlBase::OnPropertyChanged(std::string_view propertyName) {
    // The property's notify signal goes first, so QML bindings are told before the C++ subscribers
    // of PropertyChanged.
    Detail::EmitPropertyNotify(this, propertyName);
    PropertyChanged.RaiseWith(*this, [&] { return Orvel::Utils::PropertyChangedEventArgs{std::string(propertyName)}; });
}

// --- VisualStateHelper

namespace {

bool HasState(QQuickItem* item, const QString& name) {
    // An item without a usable "states" list gives a count of 0, and so the answer is false.
    QQmlListReference states(item, "states");
    for (qsizetype i = 0; i < states.count(); ++i) {
        if (QObject* state = states.at(i); state != nullptr && state->property("name").toString() == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

VisualStateHelper::VisualStateHelper(QQuickItem* control, std::vector<WindowState> states, QObject* parent)
    : QObject(parent), control_(control), determination_(std::move(states)) {
    if (control != nullptr) {
        connect(control, &QQuickItem::windowChanged, this, &VisualStateHelper::OnWindowChanged);
        // A control already in a window will not report entering it, so that event is played
        // through by hand.
        if (control->window() != nullptr) {
            OnWindowChanged(control->window());
        }
    }
}

VisualStateHelper::~VisualStateHelper() {
    for (const auto& connection : windowConnections_) {
        disconnect(connection);
    }
}

VisualStateHelper* VisualStateHelper::qmlAttachedProperties(QObject* object) {
    // The attached object is also the parent, so the helper is destroyed with it. For an object
    // that is no QQuickItem the cast gives null, and the helper then connects to nothing.
    return new VisualStateHelper(qobject_cast<QQuickItem*>(object), SwitcherWindowStates(), object);
}

QString VisualStateHelper::CurrentStateName() const {
    return CurrentState() ? QString::fromStdString(CurrentState()->State) : QString();
}

// Determine runs first, so if it throws, neither the control nor the transition flag has been
// touched. The flag is published before setState, so that transitions bound to it see the new
// value, and listeners hear of the change once the control is already in its state.
void VisualStateHelper::DetermineState(bool useTransitions, double width, double height) {
    const bool changed = determination_.Determine(width, height);
    if (useTransitions_ != useTransitions) {
        useTransitions_ = useTransitions;
        emit useTransitionsChanged();
    }
    const QString name = CurrentStateName();
    // A control that does not declare the name keeps its present state, while CurrentStateName and
    // the signals still report the new one.
    if (control_ != nullptr && HasState(control_, name)) {
        control_->setState(name);
    }
    if (changed) {
        emit stateChanged();
        StateChanged.Raise(*this, StateChangedEventArgs{});
    }
}

void VisualStateHelper::OnWindowChanged(QQuickWindow* window) {
    // Leaving a window is the unloaded event; entering one the loaded event.
    for (const auto& connection : windowConnections_) {
        disconnect(connection);
    }
    windowConnections_.clear();
    window_ = window;
    if (window == nullptr) {
        return;
    }
    windowConnections_.push_back(connect(window, &QWindow::widthChanged, this, &VisualStateHelper::OnWindowResized));
    windowConnections_.push_back(connect(window, &QWindow::heightChanged, this, &VisualStateHelper::OnWindowResized));
    try {
        // The first state in a window is set without transitions. The catch is needed because this
        // runs as a signal handler, and exceptions must not pass through Qt's signal delivery.
        DetermineState(false, window->width(), window->height());
    } catch (...) {
        OrvelLogger::Write("No visual state for {0} x {1}: {2}", window->width(), window->height(),
                           ErrorText(std::current_exception()));
    }
}

void VisualStateHelper::OnWindowResized() {
    if (window_ == nullptr) {
        return;
    }
    try {
        // A resize of both width and height arrives here twice, once for each signal.
        DetermineState(true, window_->width(), window_->height());
    } catch (...) {
        OrvelLogger::Write("No visual state for {0} x {1}: {2}", window_->width(), window_->height(),
                           ErrorText(std::current_exception()));
    }
}

// --- VisualStateSwitcher

VisualStateSwitcher::VisualStateSwitcher(QQuickItem* parent)
    : UserControlBase(parent), helper_(new VisualStateHelper(this, GetWindowsStates(), this)) {}

// --- InputPane

namespace {

struct PaneState {
    std::mutex mutex;
    std::shared_ptr<InputPane> current;
};

PaneState& Panes() {
    static auto* state = new PaneState();
    return *state;
}

}  // namespace

InputPane::InputPane(QObject* parent) : QObject(parent) {
    if (QInputMethod* method = QGuiApplication::inputMethod()) {
        // Passes the signal on, so users of the pane need not know QInputMethod.
        connect(method, &QInputMethod::keyboardRectangleChanged, this, &InputPane::keyboardRectangleChanged);
    }
}

QRectF InputPane::KeyboardRectangle() const {
    QInputMethod* method = QGuiApplication::inputMethod();
    // A hidden keyboard counts as an empty rectangle, whatever geometry the input method still
    // reports.
    if (method == nullptr || !method->isVisible()) {
        return {};
    }
    return method->keyboardRectangle();
}

std::shared_ptr<InputPane> InputPane::Current() {
    std::lock_guard lock(Panes().mutex);
    // Created on first use, and again after SetCurrent was given null.
    if (!Panes().current) {
        Panes().current = std::make_shared<InputPane>();
    }
    return Panes().current;
}

void InputPane::SetCurrent(std::shared_ptr<InputPane> pane) {
    std::lock_guard lock(Panes().mutex);
    Panes().current = std::move(pane);
}

// --- MessageBox

MessageBox::MessageBox(QQuickItem* parent) : VisualStateSwitcher(parent), pane_(InputPane::Current()) {}

void MessageBox::itemChange(ItemChange change, const ItemChangeData& value) {
    VisualStateSwitcher::itemChange(change, value);
    // Comes with a null window when the box leaves its scene, so the same call also detaches it.
    if (change == ItemSceneChange) {
        Attach(value.window);
    }
}

void MessageBox::Attach(QQuickWindow* window) {
    // The pane does not go away with the window, so its connection has to be cut by hand;
    // otherwise each new window would add another call of Resize.
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    window_ = window;
    if (window == nullptr) {
        return;
    }
    connections_.push_back(connect(window, &QWindow::widthChanged, this, &MessageBox::Resize));
    connections_.push_back(connect(window, &QWindow::heightChanged, this, &MessageBox::Resize));
    connections_.push_back(connect(pane_.get(), &InputPane::keyboardRectangleChanged, this, &MessageBox::Resize));
    // The signals report later changes only, so the present size is applied at once.
    Resize();
}

void MessageBox::Resize() {
    if (window_ == nullptr) {
        return;
    }
    const QRectF keyboard = pane_->KeyboardRectangle();
    const double height = HeightAboveKeyboard(window_->width(), window_->height(), keyboard.x(), keyboard.y(),
                                              keyboard.width(), keyboard.height());
    // The part of the window the box gives up: a window 800 high with 500 left above the keyboard
    // stores 300. The cast drops fractions, so 299.5 becomes 299.
    keyboardHeight_ = static_cast<int>(window_->height() - height);
    setWidth(window_->width());
    setHeight(height);
}

}  // namespace Orvel::UI
