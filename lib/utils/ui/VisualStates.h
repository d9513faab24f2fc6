#pragma once

// Controls that switch their layout by the size of their window.
//
// UserControlBase: a QQuickItem with BindableBase's contract (SetProperty, OnPropertyChanged,
// PropertyChanged). DependencyBindableObject is BindableBase itself.
//
// VisualStateHelper: while its item is in a window ("loaded"), it follows the window's size, picks
// the first WindowState accepting it and sends the item to that state (QQuickItem::setState, when
// the item has a state of that name). The determination on entering a window runs without
// transitions, those on resizes with them: `useTransitions` says which, for the QML transitions to
// bind (`Transition { enabled: helper.useTransitions }`). stateChanged / StateChanged follow a change
// of the state's name, and the first determination. As an attached type
// (`VisualStateHelper.currentState`) it uses the switcher's four states.
//
// VisualStateSwitcher: a UserControlBase with its own helper over GetWindowsStates().
// MessageBox: a switcher that takes the window's width and the window's height less the part the
// on-screen keyboard covers now (InputPane), worked out afresh at every change.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/Event.h"
#include "lib/utils/PropertyChanged.h"
#include "lib/utils/WindowStates.h"
#include "lib/utils/bindable/BindableBase.h"

class QQuickWindow;

namespace Orvel::UI {

using DependencyBindableObject = BindableBase;

class UserControlBase : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit UserControlBase(QQuickItem* parent = nullptr);
    ~UserControlBase() override;

    template <typename T, typename U>
    bool SetProperty(T& field, U&& value, std::string_view propertyName) {
        if (Orvel::Utils::ValuesEqual<T>(field, value)) {
            return false;
        }
        field = std::forward<U>(value);
        OnPropertyChanged(propertyName);
        return true;
    }

    void OnPropertyChanged(std::string_view propertyName);

    Orvel::Utils::Event<UserControlBase, Orvel::Utils::PropertyChangedEventArgs> PropertyChanged;
};

struct StateChangedEventArgs {};

class VisualStateHelper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("VisualStateHelper is an attached type")
    QML_ATTACHED(VisualStateHelper)
    Q_PROPERTY(QString currentState READ CurrentStateName NOTIFY stateChanged)
    Q_PROPERTY(bool useTransitions READ UseTransitions NOTIFY useTransitionsChanged)

public:
    VisualStateHelper(QQuickItem* control, std::vector<WindowState> states, QObject* parent = nullptr);
    ~VisualStateHelper() override;

    static VisualStateHelper* qmlAttachedProperties(QObject* object);

    const std::optional<WindowState>& CurrentState() const { return determination_.CurrentState(); }
    QString CurrentStateName() const;
    const std::vector<WindowState>& States() const { return determination_.States(); }
    void SetStates(std::vector<WindowState> states) { determination_.SetStates(std::move(states)); }
    bool UseTransitions() const { return useTransitions_; }

    // Picks the state for the size and sends the control there. A list that accepts no such size
    // fails with InvalidOperationException (nothing changes).
    void DetermineState(bool useTransitions, double width, double height);

    Orvel::Utils::Event<VisualStateHelper, StateChangedEventArgs> StateChanged;

signals:
    void stateChanged();
    void useTransitionsChanged();

private:
    void OnWindowChanged(QQuickWindow* window);
    void OnWindowResized();

    QPointer<QQuickItem> control_;
    WindowStateDetermination determination_;
    QPointer<QQuickWindow> window_;
    std::vector<QMetaObject::Connection> windowConnections_;
    bool useTransitions_ = false;
};

class VisualStateSwitcher : public UserControlBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Orvel::UI::VisualStateHelper* helper READ Helper CONSTANT)

public:
    explicit VisualStateSwitcher(QQuickItem* parent = nullptr);

    // The four states of SwitcherWindowStates(), a new list on each call.
    virtual std::vector<WindowState> GetWindowsStates() const { return SwitcherWindowStates(); }
    std::optional<WindowState> GetCurrentWindowState() const { return helper_->CurrentState(); }
    VisualStateHelper* Helper() const { return helper_; }

private:
    VisualStateHelper* helper_;
};

// The on-screen keyboard: its rectangle in window coordinates (empty while hidden). The default one
// follows QInputMethod; tests put in their own.
class InputPane : public QObject {
    Q_OBJECT

public:
    explicit InputPane(QObject* parent = nullptr);
    virtual QRectF KeyboardRectangle() const;

    // The pane that new message boxes use; null restores the default.
    static std::shared_ptr<InputPane> Current();
    static void SetCurrent(std::shared_ptr<InputPane> pane);

signals:
    void keyboardRectangleChanged();
};

class MessageBox : public VisualStateSwitcher {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit MessageBox(QQuickItem* parent = nullptr);

    // The height the keyboard covers now, in whole pixels.
    int KeyboardHeight() const { return keyboardHeight_; }

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void Attach(QQuickWindow* window);
    void Resize();

    std::shared_ptr<InputPane> pane_;
    QPointer<QQuickWindow> window_;
    std::vector<QMetaObject::Connection> connections_;
    int keyboardHeight_ = 0;
};

}  // namespace Orvel::UI
