/*
 * Lets one thread sleep in epoll_wait until a descriptor is readable or an eventfd is written,
 * then hands it the callbacks that are due. Watch files a callback under a fresh key and arms the
 * descriptor with that key; Wait maps the keys epoll reports back to callbacks. Fire takes the
 * other route: it moves the callback to fired_ and writes the eventfd, and Wait empties that list
 * too. One mutex guards both containers, so a callback leaves by one route only.
 */
#include "platform/core/ReadinessPoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace Rivulo::Platform {

namespace {

constexpr uint64_t WakeKey = 0;
constexpr int MaxEvents = 64;

}  // namespace

std::shared_ptr<ReadinessPoller> ReadinessPoller::Create() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        throw std::system_error(errno, std::system_category(), "epoll_create1");
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(epoll);
        throw std::system_error(error, std::system_category(), "eventfd");
    }
    epoll_event event{};
    // Level-triggered and not one-shot, unlike the watches: the eventfd stays armed and reports
    // until Wait reads it.
    event.events = EPOLLIN;
    event.data.u64 = WakeKey;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
        const int error = errno;
        ::close(wake);
        ::close(epoll);
        throw std::system_error(error, std::system_category(), "epoll_ctl");
    }
    return std::shared_ptr<ReadinessPoller>(new ReadinessPoller(epoll, wake));
}

ReadinessPoller::ReadinessPoller(int epoll, int wake) : epoll_(epoll), wake_(wake) {}

ReadinessPoller::~ReadinessPoller() {
    ::close(wake_);
    ::close(epoll_);
}

uint64_t ReadinessPoller::Watch(int fd, Ready ready) {
    if (fd < 0 || !ready) {
        return 0;
    }
    // Held from arming to emplace. Wait needs the same lock to look a key up, so an event that
    // arrives at once still finds its entry.
    std::lock_guard lock(mutex_);
    if (shutDown_) {
        return 0;
    }
    const uint64_t key = nextKey_++;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    // A descriptor watched before stays in the set, disarmed, until it closes: re-armed in place.
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0 &&
        (errno != ENOENT || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)) {
        return 0;
    }
    watches_.emplace(key, Entry{fd, std::move(ready)});
    watching_.fetch_add(1, std::memory_order_relaxed);
    return key;
}

void ReadinessPoller::Fire(uint64_t key, int fd) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (fd >= 0) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // not in the set any more: nothing to do
        }
        const auto found = watches_.find(key);
        if (found == watches_.end()) {
            return;
        }
        // Moved rather than called, so the callback runs on the waiting thread. If Wait already
        // handed the watch out, the lookup above misses and no wake is sent.
        fired_.push_back(std::move(found->second.ready));
        watches_.erase(found);
        watching_.fetch_sub(1, std::memory_order_relaxed);
        wake = true;
    }
    if (wake) {
        Wake();
    }
}

void ReadinessPoller::Wake() {
    const uint64_t one = 1;
    // A full counter (never in practice) still leaves the eventfd readable: the wake is not lost.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ReadinessPoller::Wait(int timeoutMs, std::vector<Ready>& ready) {
    epoll_event events[MaxEvents];
    // Sleeps without the lock, so Watch and Fire can work meanwhile. A failed call, such as one
    // interrupted by a signal, gives -1: the loop takes no events, but fired_ is still emptied.
    // Events beyond MaxEvents stay for the next Wait.
    const int count = ::epoll_wait(epoll_, events, MaxEvents, timeoutMs < 0 ? -1 : timeoutMs);
    bool woken = false;
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == WakeKey) {
            woken = true;
            continue;
        }
        // A key not found was fired, or belonged to a descriptor closed since: nothing waits on it.
        const auto found = watches_.find(key);
        if (found != watches_.end()) {
            ready.push_back(std::move(found->second.ready));
            watches_.erase(found);
            watching_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    if (woken) {
        uint64_t value = 0;
        // One read resets the counter whatever its value: after three wakes it returns 3 and
        // leaves 0.
        while (::read(wake_, &value, sizeof value) < 0 && errno == EINTR) {
        }
    }
    for (auto& callback : fired_) {
        ready.push_back(std::move(callback));
    }
    fired_.clear();
}

void ReadinessPoller::Shutdown() {
    std::unordered_map<uint64_t, Entry> watches;
    std::vector<Ready> fired;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock Watch checks it with, so no watch can be added once the maps are
        // swapped out.
        shutDown_ = true;
        watches.swap(watches_);
        fired.swap(fired_);
        watching_.store(0, std::memory_order_relaxed);
    }
    // Destroyed outside the lock: what the callbacks hold may watch or fire on its way out.
}

}  // namespace Rivulo::Platform
