#pragma once

// Engine events: a list of handlers taking (sender, event record). Adding returns a token that
// removes the handler again. Handlers may be added and removed from any thread while the event is
// raised on another; a raise sees the list as it was when it began.
//
// Toolbox::RaiseAsyncEvent runs the handlers later on the shared worker pool, with its own copies
// of the list, the sender and the record, so handlers never run on the engine loop and the engine
// never waits for them. A handler that throws is logged and the next one still runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

template <typename Sender, typename Args>
class Event {
public:
    using Handler = std::function<void(Sender& sender, const Args& args)>;
    using Token = uint64_t;
    using List = std::vector<std::pair<Token, Handler>>;

    Event() : handlers_(std::make_shared<const List>()) {}

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // A null handler is an argument-null error naming "handler".
    Token Add(Handler handler) {
        if (!handler) {
            throw ArgumentNullException("handler");
        }
        std::shared_ptr<const List> previous;  // released after the lock
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>(*handlers_);
        const Token token = ++lastToken_;
        next->emplace_back(token, std::move(handler));
        previous = std::exchange(handlers_, std::move(next));
        return token;
    }

    // False when the token is not (or no longer) in the list.
    bool Remove(Token token) {
        std::shared_ptr<const List> previous;  // released after the lock
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>(*handlers_);
        const auto before = next->size();
        std::erase_if(*next, [token](const auto& entry) { return entry.first == token; });
        if (next->size() == before) {
            return false;
        }
        previous = std::exchange(handlers_, std::move(next));
        return true;
    }

    bool Empty() const { return Handlers()->empty(); }

    // The handlers as they are now; later changes do not touch the returned list.
    std::shared_ptr<const List> Handlers() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }

    // Calls every handler in order on this thread; a failure reaches the caller.
    void Raise(Sender& sender, const Args& args) const {
        const auto list = Handlers();
        for (const auto& entry : *list) {
            entry.second(sender, args);
        }
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const List> handlers_;
    Token lastToken_ = 0;
};

namespace Toolbox {

namespace Detail {
// Posts work to the shared worker pool, logging (and dropping) it when the pool has shut down.
void PostEventWork(std::function<void()> work);
// Logs a failed handler.
void LogHandlerFailure(std::exception_ptr failure);
}  // namespace Detail

// Nothing when the event has no handlers; otherwise queues one pool task that calls each handler
// with (sender, args) and returns at once. The sender is kept alive until the handlers have run.
template <typename Sender, typename Args>
void RaiseAsyncEvent(const Event<Sender, Args>& event, std::shared_ptr<Sender> sender, Args args) {
    auto handlers = event.Handlers();
    if (handlers->empty()) {
        return;
    }
    Detail::PostEventWork([handlers = std::move(handlers), sender = std::move(sender), args = std::move(args)] {
        for (const auto& entry : *handlers) {
            try {
                entry.second(*sender, args);
            } catch (...) {
                Detail::LogHandlerFailure(std::current_exception());
            }
        }
    });
}

}  // namespace Toolbox

}  // namespace Zelvano::Common
