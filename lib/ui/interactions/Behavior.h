#pragma once

// The base of behaviours: an object that adds conduct to one associated object (an item, a view)
// while attached to it.
//
// Attach(object) makes the object the AssociatedObject and then calls OnAttached(); Detach() calls
// OnDetaching() while the object is still associated and then forgets it. A behaviour serves one
// object at a time: attaching it to a second one, or to an object that is not of the type
// AssociatedType() names, fails with InvalidOperationException and changes nothing. Attaching it
// again to its own object does nothing.
//
// The associated object is watched: when it is destroyed the behaviour detaches itself. At that
// point the object's derived parts are already gone (QObject is destroying it), so OnDetaching may
// only disconnect from it, never call into it; IsAssociatedObjectDestroying() tells which case runs.
//
// Markup attaches behaviours through Interaction.behaviors (Interaction.h). UI thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Orvel::UI::UWP::Interactions {

class Behavior : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Behavior is a base class")
    Q_PROPERTY(QObject* associatedObject READ AssociatedObject NOTIFY associatedObjectChanged)

public:
    explicit Behavior(QObject* parent = nullptr);
    ~Behavior() override;

    QObject* AssociatedObject() const { return associated_; }

    // The type an associated object must be (or derive from); QObject by default.
    virtual const QMetaObject* AssociatedType() const { return &QObject::staticMetaObject; }

    void Attach(QObject* associatedObject);
    void Detach();

signals:
    void associatedObjectChanged();

protected:
    virtual void OnAttached() {}
    virtual void OnDetaching() {}
    bool IsAssociatedObjectDestroying() const { return destroying_; }

    // The associated object as T (null when it is none or not a T).
    template <typename T>
    T* AssociatedAs() const {
        return qobject_cast<T*>(associated_);
    }

private:
    QObject* associated_ = nullptr;
    QMetaObject::Connection destroyedConnection_;
    bool destroying_ = false;
};

}  // namespace Orvel::UI::UWP::Interactions
