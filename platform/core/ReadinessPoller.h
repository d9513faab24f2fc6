#pragma once

// The waiting point of one thread (an engine loop): it sleeps until another thread wakes it (work
// was posted) or a watched descriptor becomes readable, and then takes what became ready. On Linux
// facilities: an epoll set and an eventfd.
//
//  - Watch is one-shot: once the descriptor is readable (bytes, end of stream, a hang-up or an
//    error: the reader's own call tells which), the next Wait hands out its callback, once, and the
//    descriptor is watched no more until the next Watch. One watch per descriptor at a time.
//  - The watcher keeps the descriptor open while its watch is armed, and calls Fire before it
//    closes it (serialised with the close): the descriptor leaves the set, and the next Wait hands
//    the callback out as if it were ready, so that whoever waited learns of the close.
//  - Callbacks never run inside the poller: Wait hands them to its caller, which runs them on its
//    own thread. Shutdown drops the callbacks of every armed watch, and later Watch calls fail.
//  - Held by std::shared_ptr: watchers hold it while a watch may be armed, so the epoll set is
//    never closed under a descriptor that is still in it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Rivulo::Platform {

class ReadinessPoller {
public:
    using Ready = std::function<void()>;

    // std::system_error when the kernel gives no epoll set or eventfd.
    static std::shared_ptr<ReadinessPoller> Create();
    ~ReadinessPoller();

    ReadinessPoller(const ReadinessPoller&) = delete;
    ReadinessPoller& operator=(const ReadinessPoller&) = delete;

    // Arms a one-shot watch of fd's readability. Returns its key (never 0), or 0 when the poller has
    // shut down or the kernel refused the descriptor (nothing is watched then). Any thread.
    uint64_t Watch(int fd, Ready ready);
    // Ends the watch `key` of fd, which is still open: see above. Nothing more than taking fd out
    // of the set when that watch was handed out already. Any thread.
    void Fire(uint64_t key, int fd);

    // The Wait in progress, or the next one, returns at once. Any thread.
    void Wake();

    // Waits at most timeoutMs (negative: no limit; 0: only looks) for a wake or readiness, and
    // appends the callbacks that became ready. The waiting thread only.
    void Wait(int timeoutMs, std::vector<Ready>& ready);

    // Armed watches (not yet handed out).
    size_t Watching() const noexcept { return watching_.load(std::memory_order_relaxed); }

    void Shutdown();

private:
    ReadinessPoller(int epoll, int wake);

    struct Entry {
        int fd;
        Ready ready;
    };

    const int epoll_;
    const int wake_;
    std::mutex mutex_;
    std::unordered_map<uint64_t, Entry> watches_;  // under mutex_
    std::vector<Ready> fired_;                      // under mutex_
    uint64_t nextKey_ = 1;                          // under mutex_; key 0 is the wake
    bool shutDown_ = false;                         // under mutex_
    std::atomic<size_t> watching_{0};
};

}  // namespace Rivulo::Platform
