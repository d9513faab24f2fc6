#pragma once

// The threads that run socket completions: one I/O context run by a few threads. Socket code of
// platform/net lives on it; completions count bytes and hand work to the engine loop, never
// touching engine state here.

#include <cstddef>
#include <functional>
#include <memory>

namespace Rivulo::Platform::Net {

class IoThreadPool {
public:
    explicit IoThreadPool(size_t threads);
    ~IoThreadPool();

    IoThreadPool(const IoThreadPool&) = delete;
    IoThreadPool& operator=(const IoThreadPool&) = delete;

    // The shared pool: min(4, nproc) threads, started on first use.
    static IoThreadPool& Shared();

    // Runs work on one of the I/O threads.
    void Post(std::function<void()> work);

    // Stops the threads after the work in hand; later posts are dropped.
    void Stop();

    size_t ThreadCount() const noexcept;
    bool IsIoThread() const noexcept;

    struct Impl;
    Impl& Internal() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Rivulo::Platform::Net
