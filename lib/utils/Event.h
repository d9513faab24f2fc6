#pragma once

// A list of event handlers, each void(Sender&, const Args&). Adding and removing replace the list
// with a new copy, so subscribing is safe from any thread; the lock guards only the swap of the
// list, never a handler. Raising works on the list as it was when the raise began and runs the
// handlers synchronously on the raising thread, in subscription order. Exceptions of handlers
// reach the raiser.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Orvel::Utils {

template <typename Sender, typename Args>
class Event {
public:
    using Handler = std::function<void(Sender& sender, const Args& args)>;
    using Token = uint64_t;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Returns the token that removes the handler again.
    Token Add(Handler handler) {
        Token token = next_.fetch_add(1, std::memory_order_relaxed);
        Update([&](List& list) { list.push_back(Entry{token, handler}); });
        return token;
    }

    void Remove(Token token) {
        Update([&](List& list) {
            std::erase_if(list, [token](const Entry& entry) { return entry.token == token; });
        });
    }

    bool Empty() const {
        auto list = Current();
        return !list || list->empty();
    }

    void Raise(Sender& sender, const Args& args) const {
        RaiseWith(sender, [&]() -> const Args& { return args; });
    }

    // Builds the arguments only when somebody listens.
    template <typename MakeArgs>
    void RaiseWith(Sender& sender, MakeArgs&& makeArgs) const {
        auto list = Current();
        if (!list || list->empty()) {
            return;
        }
        decltype(auto) args = makeArgs();
        for (const Entry& entry : *list) {
            entry.handler(sender, args);
        }
    }

private:
    struct Entry {
        Token token;
        Handler handler;
    };
    using List = std::vector<Entry>;

    std::shared_ptr<const List> Current() const {
        std::lock_guard lock(mutex_);
        return list_;
    }

    template <typename Change>
    void Update(Change change) {
        std::lock_guard lock(mutex_);
        auto next = list_ ? std::make_shared<List>(*list_) : std::make_shared<List>();
        change(*next);
        list_ = std::move(next);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const List> list_;
    std::atomic<Token> next_{1};
};

}  // namespace Orvel::Utils
