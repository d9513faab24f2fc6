#pragma once

// A small typed event: handlers are added (returning a token) and removed from any thread, and
// Raise calls a snapshot of them on the raising thread, with no lock held.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Rivulo::Platform::Media::Playback {

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    std::uint64_t Add(Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.emplace_back(++next_, std::move(handler));
        return next_;
    }
    void Remove(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        std::erase_if(handlers_, [&](const auto& h) { return h.first == token; });
    }
    void Raise(Args... args) const {
        std::vector<std::pair<std::uint64_t, Handler>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = handlers_;
        }
        for (auto& [token, handler] : snapshot) {
            handler(args...);
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Handler>> handlers_;
    std::uint64_t next_ = 0;
};

}  // namespace Rivulo::Platform::Media::Playback
