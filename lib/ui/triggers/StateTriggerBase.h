#pragma once

// State triggers. StateTriggerBase is what a QML State reads: `State { when: trigger.isActive }`;
// only SetActive (protected) changes `isActive`. CustomStateTriggerBase keeps the trigger's own
// last state apart from it: IsActive() is a plain value whose setter only stores, SetActiveImpl
// changes both and raises ActiveStateChanged (only on a real change).
//
// A trigger that follows a window finds it through its QObject parents (the first item's window),
// and follows that item into a later window. UI thread only.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::CustomTriggers {

class StateTriggerBase : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    QML_UNCREATABLE("StateTriggerBase is a base class")
    Q_PROPERTY(bool isActive READ IsStateActive NOTIFY isActiveChanged)

public:
    explicit StateTriggerBase(QObject* parent = nullptr) : QObject(parent) {}
    bool IsStateActive() const { return stateActive_; }

    void classBegin() override {}
    void componentComplete() override {}

signals:
    void isActiveChanged();

protected:
    void SetActive(bool value);

private:
    bool stateActive_ = false;
};

struct ActiveStateChangedEventArgs {};

class CustomStateTriggerBase : public StateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("CustomStateTriggerBase is a base class")

public:
    explicit CustomStateTriggerBase(QObject* parent = nullptr) : StateTriggerBase(parent) {}

    bool IsActive() const { return isActive_; }
    void SetIsActive(bool value) { isActive_ = value; }

    // Raised with no sender.
    Orvel::Utils::Event<CustomStateTriggerBase*, ActiveStateChangedEventArgs> ActiveStateChanged;

    void componentComplete() override;

protected:
    void SetActiveImpl(bool value);
    // The window the trigger follows (null before it has one, and while it is being destroyed).
    QQuickWindow* CurrentWindow() const { return qobject_cast<QQuickWindow*>(window_.data()); }
    // Called when the trigger first has a window, and for each later one.
    virtual void OnWindow(QQuickWindow*) {}

private:
    void Track(QQuickItem* item);

    bool isActive_ = false;
    QPointer<QWindow> window_;  // a window being destroyed still signals as a plain QWindow
    QPointer<QQuickItem> windowItem_;
};

}  // namespace Orvel::UI::UWP::CustomTriggers
