/*
 * Runs one io_context on a fixed set of threads, which execute posted work and socket completions.
 * The threads stay in run() until Stop ends the context, and the destructor calls Stop before it
 * deals with the threads. Other networking code reaches the context through Detail::Context.
 */
#include "platform/net/IoThreadPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "platform/core/Log.h"
#include "platform/net/detail/IoContext.h"

namespace Rivulo::Platform::Net {

namespace {
constexpr Logger log{"IoThreadPool"};
// Set once by each pool thread as it starts, so IsIoThread needs no lock and tells one pool from
// another.
thread_local const IoThreadPool* currentPool = nullptr;
}  // namespace

struct IoThreadPool::Impl {
    boost::asio::io_context context;
    // Keeps run() from returning while there is nothing to do; without it idle threads would exit.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    std::vector<std::thread> threads;
    std::atomic<bool> stopped{false};
};

IoThreadPool::IoThreadPool(size_t threads) : impl_(std::make_unique<Impl>()) {
    threads = std::max<size_t>(1, threads);
    for (size_t i = 0; i < threads; ++i) {
        impl_->threads.emplace_back([this] {
            currentPool = this;
            // An exception from a handler leaves run() but does not stop the context, so the
            // thread logs it and enters run() again. A normal return means the context has
            // stopped.
            for (;;) {
                try {
                    impl_->context.run();
                    break;
                } catch (const std::exception& e) {
                    log.Write("an I/O completion failed: {}", e.what());
                } catch (...) {
                    log.Write("an I/O completion failed with an unknown exception");
                }
            }
        });
    }
}

IoThreadPool::~IoThreadPool() {
    Stop();
    for (auto& t : impl_->threads) {
        if (t.joinable()) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }
}

IoThreadPool& IoThreadPool::Shared() {
    // Never destroyed: sockets may complete while statics are torn down.
    static IoThreadPool* pool =
        new IoThreadPool(std::min<size_t>(4, std::max<unsigned>(1, std::thread::hardware_concurrency())));
    return *pool;
}

void IoThreadPool::Post(std::function<void()> work) {
    if (impl_->stopped.load()) {
        log.Write("work posted after stop was dropped");
        return;
    }
    boost::asio::post(impl_->context, std::move(work));
}

void IoThreadPool::Stop() {
    // The exchange lets only the first caller shut the context down, so repeated calls do nothing.
    if (!impl_->stopped.exchange(true)) {
        impl_->guard.reset();
        impl_->context.stop();
    }
}

size_t IoThreadPool::ThreadCount() const noexcept { return impl_->threads.size(); }

bool IoThreadPool::IsIoThread() const noexcept { return currentPool == this; }

namespace Detail {
boost::asio::io_context& Context(IoThreadPool& pool) { return pool.Internal().context; }
}  // namespace Detail

}  // namespace Rivulo::Platform::Net
