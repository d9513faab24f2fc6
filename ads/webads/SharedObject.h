#pragma once

// The object a banner shows its page: the page's send(message, param) becomes BannerMessage on the
// UI thread. send may be called from any thread; it only queues (MessageQueue: bounded length and
// count, the rest dropped) and posts one drain to the UI dispatcher of the thread that made the
// object, so a page calling it in a loop cannot flood the UI thread.

#include <atomic>
#include <memory>
#include <string>

#include "ads/webads/MessageExtension.h"
#include "lib/utils/Event.h"
#include "platform/core/Executor.h"

namespace Jorn::UI::UWP::Component::Communication {

class SharedObject : public std::enable_shared_from_this<SharedObject> {
public:
    // Captures the main-thread dispatcher (the object must be made on the UI thread).
    SharedObject();
    explicit SharedObject(std::shared_ptr<Rivulo::Platform::IExecutor> dispatcher);

    Orvel::Utils::Event<SharedObject, MessageArgs> BannerMessage;

    void send(std::string message, std::string param);

    size_t Dropped() const { return queue_.Dropped(); }

private:
    void Drain();

    std::shared_ptr<Rivulo::Platform::IExecutor> dispatcher_;
    MessageQueue queue_;
    std::atomic<bool> drainPosted_{false};
};

}  // namespace Jorn::UI::UWP::Component::Communication
