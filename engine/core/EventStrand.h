#pragma once

// Runs event handlers off the engine loop, one batch at a time and in the order they were raised,
// on the shared worker pool. Each torrent has one, and so has the engine, so that an app sees a
// torrent's state changes (and the statistics updates) in order while the loop never waits for
// its handlers. A handler may block (a blocking engine call included): only later events of the
// same strand wait for it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/Event.h"

namespace Zelvano::Client {

class EventStrand {
public:
    EventStrand();

    EventStrand(const EventStrand&) = delete;
    EventStrand& operator=(const EventStrand&) = delete;

    // Runs the work after everything posted before it; a failure is logged and dropped.
    void Post(std::function<void()> work);

    // Nothing when the event has no handlers; otherwise its handlers, as they are now, run later
    // with copies of the sender and the record.
    template <typename Sender, typename Args>
    void Raise(const Common::Event<Sender, Args>& event, std::shared_ptr<Sender> sender, Args args) {
        auto handlers = event.Handlers();
        if (handlers->empty()) {
            return;
        }
        Post([handlers = std::move(handlers), sender = std::move(sender), args = std::move(args)] {
            for (const auto& entry : *handlers) {
                try {
                    entry.second(*sender, args);
                } catch (...) {
                    Common::Toolbox::Detail::LogHandlerFailure(std::current_exception());
                }
            }
        });
    }

    // True while work is waiting or running.
    bool Busy() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::deque<std::function<void()>> queue;
        bool running = false;
    };
    static void Drain(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace Zelvano::Client
