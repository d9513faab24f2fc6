/*
 * Keeps the link between a behaviour and its object. Attach validates, stores and watches the
 * object before calling the subclass hook; Detach calls the hook first and then undoes the link.
 * An explicit Detach and the object's destruction take the same path, told apart by destroying_.
 */
#include "lib/ui/interactions/Behavior.h"

#include <string>

#include "lib/utils/Exceptions.h"

namespace Orvel::UI::UWP::Interactions {

Behavior::Behavior(QObject* parent) : QObject(parent) {}

Behavior::~Behavior() {
    // Detach is not called here: the derived part is already destroyed, so a subclass's
    // OnDetaching could no longer be reached.
    if (associated_ != nullptr) {
        QObject::disconnect(destroyedConnection_);
        associated_ = nullptr;
    }
}

void Behavior::Attach(QObject* associatedObject) {
    if (associatedObject == associated_) {
        return;
    }
    if (associated_ != nullptr) {
        throw Orvel::Utils::InvalidOperationException("The behaviour is already attached to another object.");
    }
    if (associatedObject == nullptr) {
        return;
    }
    const QMetaObject* type = AssociatedType();
    if (type != nullptr && !associatedObject->metaObject()->inherits(type)) {
        throw Orvel::Utils::InvalidOperationException(std::string("The behaviour can only be attached to a ") +
                                                      type->className() + ", not to a " +
                                                      associatedObject->metaObject()->className() + ".");
    }
    // Stored before OnAttached runs, because the hooks fetch the object through AssociatedAs.
    associated_ = associatedObject;
    destroyedConnection_ = connect(associatedObject, &QObject::destroyed, this, [this] {
        // Raised just around Detach, so that OnDetaching can see which case it is in.
        destroying_ = true;
        Detach();
        destroying_ = false;
    });
    OnAttached();
    emit associatedObjectChanged();
}

void Behavior::Detach() {
    if (associated_ == nullptr) {
        return;
    }
    OnDetaching();
    QObject::disconnect(destroyedConnection_);
    associated_ = nullptr;
    emit associatedObjectChanged();
}

}  // namespace Orvel::UI::UWP::Interactions
