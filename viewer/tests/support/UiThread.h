#pragma once

// The viewer's tests run their entries on a ThreadExecutor standing for the UI thread: OnUi runs a
// function there and gives its result, so awaits made in it come back to that thread.

#include <future>
#include <type_traits>

#include "platform/core/Executor.h"

namespace Orvel::UI::Viewer::Testing {

template <typename F>
auto OnUi(Rivulo::Platform::ThreadExecutor& ui, F fn) {
    using R = decltype(fn());
    std::promise<R> promise;
    auto future = promise.get_future();
    ui.Post([&] {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

}  // namespace Orvel::UI::Viewer::Testing
