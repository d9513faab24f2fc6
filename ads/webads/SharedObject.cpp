/*
 * Moves messages from the calling thread to the dispatcher, where the handlers run. send queues
 * the message first and then posts a drain unless one is pending, so a burst shares one task. That
 * task holds a weak pointer and does nothing once the object is gone.
 */
#include "ads/webads/SharedObject.h"

#include "platform/core/MainThread.h"

namespace Jorn::UI::UWP::Component::Communication {

SharedObject::SharedObject() : SharedObject(Rivulo::Platform::MainThreadDispatcher()) {}

SharedObject::SharedObject(std::shared_ptr<Rivulo::Platform::IExecutor> dispatcher) : dispatcher_(std::move(dispatcher)) {}

void SharedObject::send(std::string message, std::string param) {
    if (!queue_.Push({std::move(message), std::move(param)}) || !dispatcher_) {
        return;
    }
    if (drainPosted_.exchange(true)) {
        return;
    }
    std::weak_ptr<SharedObject> weak = weak_from_this();
    if (!dispatcher_->Post([weak] {
            if (auto self = weak.lock()) {
                self->Drain();
            }
        })) {
        drainPosted_ = false;
    }
}

void SharedObject::Drain() {
    // Cleared before the size is read: a message too late for that count finds the flag down and
    // posts another drain.
    drainPosted_ = false;
    // What arrives while handlers run waits for the next drain, which the sender posts.
    for (size_t n = queue_.Size(); n > 0; --n) {
        std::optional<MessageArgs> args = queue_.Pop();
        if (!args) {
            break;
        }
        try {
            BannerMessage.Raise(*this, *args);
        } catch (...) {
            // A handler's failure stays with it.
        }
    }
}

}  // namespace Jorn::UI::UWP::Component::Communication
