#include "platform/core/TimerQueue.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/Log.h"

namespace Rivulo::Platform::detail {

namespace {
constexpr Logger log{"Async"};
}  // namespace

struct TimerQueue::ClockThread {
    IClock* clock = nullptr;
    std::condition_variable wake;
    std::multimap<IClock::TimePoint, Id> byDeadline;
    // Inside the clock's WaitUntil or Now(); a Cancel that removes the last timer waits until this
    // is false, so that the owner of the clock may destroy it once its timers are gone.
    bool inClock = false;
    std::condition_variable leftClock;
};

struct TimerQueue::Impl {
    struct Entry {
        std::shared_ptr<ClockThread> owner;
        std::multimap<IClock::TimePoint, Id>::iterator position;
        std::function<void()> fire;
    };

    // One mutex for everything: timers are few and short-lived, and the clock's WaitUntil needs the
    // mutex that guards the waited-for state.
    std::mutex mutex;
    Id nextId = 1;
    std::unordered_map<IClock*, std::shared_ptr<ClockThread>> threads;
    std::unordered_map<Id, Entry> entries;

    void Run(std::shared_ptr<ClockThread> ct);
};

TimerQueue& TimerQueue::Instance() {
    static TimerQueue* queue = new TimerQueue();
    return *queue;
}

TimerQueue::Impl& TimerQueue::State() {
    static Impl* impl = new Impl();
    return *impl;
}

TimerQueue::Id TimerQueue::Schedule(IClock& clock, IClock::TimePoint deadline, std::function<void()> fire) {
    Impl& s = State();
    std::unique_lock lock(s.mutex);
    auto& slot = s.threads[&clock];
    bool start = slot == nullptr;
    if (start) {
        slot = std::make_shared<ClockThread>();
        slot->clock = &clock;
    }
    std::shared_ptr<ClockThread> ct = slot;
    Id id = s.nextId++;
    auto position = ct->byDeadline.emplace(deadline, id);
    s.entries.emplace(id, Impl::Entry{ct, position, std::move(fire)});
    if (start) {
        try {
            std::thread([&s, ct] { s.Run(ct); }).detach();
        } catch (...) {
            ct->byDeadline.erase(position);
            s.entries.erase(id);
            s.threads.erase(&clock);
            throw;
        }
    } else {
        ct->wake.notify_one();
    }
    return id;
}

bool TimerQueue::Cancel(Id id) {
    Impl& s = State();
    std::function<void()> dropped;  // destroyed outside the lock
    std::unique_lock lock(s.mutex);
    auto it = s.entries.find(id);
    if (it == s.entries.end()) {
        return false;
    }
    std::shared_ptr<ClockThread> ct = it->second.owner;
    ct->byDeadline.erase(it->second.position);
    dropped = std::move(it->second.fire);
    s.entries.erase(it);
    ct->wake.notify_one();
    if (ct->byDeadline.empty()) {
        // Once a timer is scheduled again the thread goes back into the clock for it, and may
        // stay there until that timer is due: waiting on for inClock then would block this
        // caller that long. The clock is in use again anyway, so there is nothing to wait for.
        ct->leftClock.wait(lock, [&] { return !ct->inClock || !ct->byDeadline.empty(); });
    }
    return true;
}

void TimerQueue::Impl::Run(std::shared_ptr<ClockThread> ct) {
    IClock* clock = ct->clock;
    std::unique_lock lock(mutex);
    for (;;) {
        if (ct->byDeadline.empty()) {
            // Decided under the lock, so a new Schedule either finds this thread still here with a
            // timer to run or starts a new one. Nothing of the clock is touched after this.
            threads.erase(clock);
            return;
        }
        ct->inClock = true;
        clock->WaitUntil(lock, ct->wake, ct->byDeadline.begin()->first);
        IClock::TimePoint now = clock->Now();
        ct->inClock = false;
        ct->leftClock.notify_all();
        std::vector<std::function<void()>> due;
        while (!ct->byDeadline.empty() && ct->byDeadline.begin()->first <= now) {
            auto entry = entries.find(ct->byDeadline.begin()->second);
            due.push_back(std::move(entry->second.fire));
            entries.erase(entry);
            ct->byDeadline.erase(ct->byDeadline.begin());
        }
        if (due.empty()) {
            continue;
        }
        lock.unlock();
        for (auto& fire : due) {
            try {
                fire();
            } catch (const std::exception& e) {
                log.Write("a timer callback failed: {}", e.what());
            } catch (...) {
                log.Write("a timer callback failed with an unknown exception");
            }
            fire = nullptr;
        }
        due.clear();
        lock.lock();
    }
}

}  // namespace Rivulo::Platform::detail
