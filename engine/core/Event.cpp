#include "engine/core/Event.h"

#include "engine/core/ExceptionText.h"
#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"

namespace Zelvano::Common::Toolbox::Detail {

namespace {
constexpr Rivulo::Platform::Logger log{"Events"};
}  // namespace

void PostEventWork(std::function<void()> work) {
    // The pool logs work it can no longer take.
    Rivulo::Platform::WorkerPool::Shared().Post(std::move(work));
}

void LogHandlerFailure(std::exception_ptr failure) {
    log.Write("an event handler failed: {}", DescribeException(failure));
}

}  // namespace Zelvano::Common::Toolbox::Detail
