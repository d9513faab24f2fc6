#pragma once

// Behaviours that keep keyboard focus where a page wants it:
// - HoldFocusBehavior (any item): Tab, Shift+Tab and the arrows never take focus out of the item.
//   Tab and Shift+Tab follow the window's focus chain; an arrow goes to the nearest focusable item
//   whose centre lies that way. A key whose next item is none, or outside the item, is handled
//   (swallowed); inside it the window moves focus as usual.
// - XYMoveBehavior (any item): the arrows named in `direction` run the first item of `items` that
//   is enabled and whose command can execute with its parameter; Left and Right swap under
//   LayoutMirroring. The direction does not choose among the items.
// - XYMoveCommand: a command, its parameter and whether it takes part. XYFocusCommand's command
//   gives focus to `control` when it is shown, not transparent and laid out (width and height > 0).
// The keys are those that reach the item (its own, and those its children leave). UI thread only.

#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"

class QKeyEvent;

namespace Orvel::UI::UWP::Interactions {

enum class FocusNavigationDirection { None, Next, Previous, Left, Up, Right, Down };

// The direction a key asks of HoldFocusBehavior (None: the key is left alone).
FocusNavigationDirection HoldFocusDirectionOf(int key, Qt::KeyboardModifiers modifiers);

// The item focus would go to from `from` (null when none): the focus chain for Next and Previous,
// the nearest focusable item that way for the arrows.
QQuickItem* NextFocusableItem(QQuickItem* from, FocusNavigationDirection direction);

// The first of `parents` that is `child` or one of its visual ancestors (null when none).
QQuickItem* FindParentFromContainer(QQuickItem* child, const QList<QQuickItem*>& parents);

class HoldFocusBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit HoldFocusBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WatchWindow(QQuickWindow* window);

    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowConnection_;
};

class XYMoveCommand : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* command READ Command WRITE SetCommand NOTIFY commandChanged)
    Q_PROPERTY(QVariant parameter READ Parameter WRITE SetParameter NOTIFY parameterChanged)
    Q_PROPERTY(bool isEnabled READ IsEnabled WRITE SetIsEnabled NOTIFY isEnabledChanged)

public:
    explicit XYMoveCommand(QObject* parent = nullptr) : QObject(parent) {}

    // Any object with CanExecute(QVariant) and Execute(QVariant) (RelayCommand).
    QObject* Command() const { return command_; }
    void SetCommand(QObject* command);
    QVariant Parameter() const { return parameter_; }
    void SetParameter(const QVariant& parameter);
    bool IsEnabled() const { return enabled_; }
    void SetIsEnabled(bool enabled);

    bool CanExecute() const;
    void Execute();

signals:
    void commandChanged();
    void parameterChanged();
    void isEnabledChanged();

private:
    QPointer<QObject> command_;
    QVariant parameter_;
    bool enabled_ = true;
};

class XYFocusCommand : public XYMoveCommand {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* control READ Control WRITE SetControl NOTIFY parameterChanged)

public:
    explicit XYFocusCommand(QObject* parent = nullptr);

    // The parameter when it is an item, else null.
    QQuickItem* Control() const;
    void SetControl(QQuickItem* control);
};

using FocusItemCollection = QList<QPointer<XYMoveCommand>>;

class XYMoveBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int direction READ Direction WRITE SetDirection NOTIFY directionChanged)
    Q_PROPERTY(QQmlListProperty<Orvel::UI::UWP::Interactions::XYMoveCommand> items READ ItemsProperty)
    Q_CLASSINFO("DefaultProperty", "items")

public:
    enum DirectionType { XYNone = 0, XYLeft = 1, XYRight = 2, XYUp = 4, XYDown = 8 };
    Q_ENUM(DirectionType)

    explicit XYMoveBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    int Direction() const { return direction_; }
    void SetDirection(int direction);
    FocusItemCollection& Items() { return items_; }

    // The direction a key gives, Left and Right swapped when `mirrored`.
    static DirectionType DirectionOf(int key, bool mirrored);
    // Runs the first executable item when `direction` is one of Direction(); whether one ran.
    bool InvokeCommand(DirectionType direction);
    XYMoveCommand* FindNextCommand() const;

signals:
    void directionChanged();

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QQmlListProperty<XYMoveCommand> ItemsProperty();

    int direction_ = XYNone;
    FocusItemCollection items_;
};

}  // namespace Orvel::UI::UWP::Interactions
