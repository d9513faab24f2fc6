#pragma once

// Blocking work on a file (a read, a probe, a stat) run on the worker pool from a coroutine; the
// awaiting coroutine resumes where it awaited (the UI thread for the items). A failure of the work
// fails the task.

#include <type_traits>
#include <utility>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"

namespace Rivulo::ViewModels {

template <typename F>
Platform::Task<std::invoke_result_t<F>> RunOnPool(F work) {
    co_await Platform::ResumeOn(Platform::PoolExecutor());
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        work();
    } else {
        co_return work();
    }
}

}  // namespace Rivulo::ViewModels
