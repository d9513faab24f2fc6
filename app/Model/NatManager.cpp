#include "app/Model/NatManager.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/nat/NatUtility.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Delay.h"
#include "platform/core/Executor.h"

namespace Rivulo::Model {

using Rivulo::Platform::Task;
using Zelvano::INatDevice;
using Zelvano::Mapping;
using Zelvano::NatUtility;
using Zelvano::Protocol;
using DevicePtr = std::shared_ptr<INatDevice>;

namespace {

// Continues on a pool thread, always through a post, so that queueing work never runs it on the
// thread that queues it (which may hold a lock, or be a discovery thread).
struct PostToPool {
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
        try {
            return Rivulo::Platform::PoolExecutor().Post([h] { Rivulo::Platform::detail::ResumeHere(h); });
        } catch (...) {
            return false;  // the pool refused: go on here
        }
    }
    void await_resume() const noexcept {}
};

Task<void> RunOnPool(std::function<void()> action) {
    co_await PostToPool{};
    action();
}

// Waits for every task, whatever its outcome.
Task<void> WhenAllFinished(std::vector<Task<void>> tasks) {
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
        }
    }
}

Mapping WantedMapping(int32_t port) {
    Mapping mapping(Protocol::Tcp, port, port);
    mapping.Lifetime = 0;
    return mapping;
}

}  // namespace

struct NatManager::State : std::enable_shared_from_this<NatManager::State> {
    explicit State(Rivulo::Platform::IClock& c) : clock(c) {}

    Rivulo::Platform::IClock& clock;

    // Start and Stop one at a time, discovery calls included (never taken by the work or the
    // discovery handlers).
    std::mutex controlMutex;

    mutable std::mutex mutex;  // guards what follows, up to the device list
    int32_t port = 0;
    bool started = false;  // the check loop runs
    std::optional<Rivulo::Platform::CancellationTokenSource> checkLoop;
    // The check loops started so far that may not have ended (under mutex).
    std::vector<Task<void>> checkLoops;
    Task<void> currentTask;  // the last piece of queued work

    mutable std::mutex devicesMutex;
    std::vector<DevicePtr> devices;

    Zelvano::NatUtility::DeviceEvent::Token foundToken = 0;
    Zelvano::NatUtility::DeviceEvent::Token lostToken = 0;

    std::vector<DevicePtr> CopyDevices() const {
        std::lock_guard lock(devicesMutex);
        return devices;
    }

    // ---- The work queue ------------------------------------------------------------------------

    static Task<void> RunAfter(Task<void> previous, std::function<Task<void>()> work) {
        try {
            co_await previous;
        } catch (...) {
        }
        previous = Task<void>();
        co_await PostToPool{};
        try {
            co_await work();
        } catch (...) {
            // Dropped: the next check retries.
        }
    }

    // Queues work behind everything queued before; `mutex` must be held.
    void ScheduleTask(std::function<Task<void>()> work) {
        Task<void> previous = currentTask.Valid() ? currentTask : Rivulo::Platform::CompletedTask();
        currentTask = RunAfter(std::move(previous), std::move(work));
    }

    // ---- Elementary steps (each on a pool thread; failures dropped) -----------------------------

    static Task<void> CreatePortMapAsync(DevicePtr device, int32_t port) {
        return RunOnPool([device, port] {
            Mapping mapping = WantedMapping(port);
            try {
                mapping.Description = Description(*device);
                device->CreatePortMap(mapping);
            } catch (...) {
                // A refusal or a transport failure: the next check retries.
            }
        });
    }

    static Task<void> RemovePortMapAsync(DevicePtr device, Mapping mapping) {
        return RunOnPool([device, mapping] {
            try {
                device->DeletePortMap(mapping);
            } catch (...) {
            }
        });
    }

    static std::vector<Mapping> GetAllMappings(INatDevice& device) {
        try {
            return device.GetAllMappings();
        } catch (...) {
            return {};
        }
    }

    static Task<void> RunForDevice(std::function<Task<void>(DevicePtr)> action, DevicePtr device) {
        co_await PostToPool{};
        co_await action(std::move(device));
    }

    // Runs the action for every known gateway in parallel and finishes when all have finished.
    Task<void> ForEachDevice(const std::function<Task<void>(DevicePtr)>& action) const {
        std::vector<Task<void>> tasks;
        for (auto& device : CopyDevices()) {
            tasks.push_back(RunForDevice(action, device));
        }
        return WhenAllFinished(std::move(tasks));
    }

    Task<void> AddMappingAsync(int32_t port) const {
        return ForEachDevice([port](DevicePtr device) { return CreatePortMapAsync(std::move(device), port); });
    }

    Task<void> RemoveMappingAsync(int32_t port) const {
        return ForEachDevice(
            [port](DevicePtr device) { return RemovePortMapAsync(std::move(device), WantedMapping(port)); });
    }

    // ---- Operations ---------------------------------------------------------------------------------

    // A forwarding counts as ours only when it is exactly the one we would create.
    static bool IsOurs(const Mapping& mapping, const INatDevice& device, int32_t port) {
        return mapping.Protocol == Protocol::Tcp && mapping.PublicPort == port && mapping.PrivatePort == port &&
               mapping.Description == Description(device);
    }

    void CheckMappings() {
        std::lock_guard lock(mutex);
        if (!started) {
            return;  // a tick that raced with Stop
        }
        const int32_t wanted = port;
        auto self = shared_from_this();
        ScheduleTask([self, wanted] {
            return self->ForEachDevice([wanted](DevicePtr device) -> Task<void> {
                const auto mappings = GetAllMappings(*device);
                const bool present = std::any_of(mappings.begin(), mappings.end(),
                                                 [&](const Mapping& m) { return IsOurs(m, *device, wanted); });
                if (!present) {
                    co_await CreatePortMapAsync(device, wanted);
                }
            });
        });
    }

    static Task<void> CheckLoop(std::weak_ptr<State> weak, Rivulo::Platform::IClock& clock,
                                Rivulo::Platform::CancellationToken token) {
        // The next wait is set before the check is queued, so a clock moved right after a tick
        // still finds the loop waiting.
        auto next = Rivulo::Platform::Delay(clock, CheckPeriod, token);
        for (;;) {
            try {
                co_await next;
            } catch (...) {
                co_return;  // stopped
            }
            next = Rivulo::Platform::Delay(clock, CheckPeriod, token);
            if (auto self = weak.lock()) {
                try {
                    self->CheckMappings();
                } catch (...) {
                }
            } else {
                co_return;
            }
        }
    }

    void OnDeviceFound(const DevicePtr& device) {
        if (!device) {
            return;
        }
        {
            std::lock_guard lock(devicesMutex);
            devices.push_back(device);
        }
        std::lock_guard lock(mutex);
        if (!started) {
            return;  // recorded only: Start maps it
        }
        const int32_t wanted = port;
        ScheduleTask([device, wanted]() -> Task<void> {
            // Forwardings this app left on the gateway (an earlier run, an earlier port) go first.
            const std::string ours = Description(*device);
            for (const auto& mapping : GetAllMappings(*device)) {
                if (mapping.Description == ours) {
                    co_await RemovePortMapAsync(device, mapping);
                }
            }
            co_await CreatePortMapAsync(device, wanted);
        });
    }

    void OnDeviceLost(const DevicePtr& device) {
        if (!device) {
            return;
        }
        std::lock_guard lock(devicesMutex);
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const DevicePtr& known) { return known == device || known->Equals(*device); });
        if (it != devices.end()) {
            devices.erase(it);
        }
    }
};

NatManager::NatManager(int32_t port, Rivulo::Platform::IClock& clock) : state_(std::make_shared<State>(clock)) {
    state_->port = port;
    std::weak_ptr<State> weak = state_;
    state_->foundToken = NatUtility::DeviceFound().Add([weak](Zelvano::ISearcher&, const Zelvano::DeviceEventArgs& args) {
        if (auto self = weak.lock()) {
            try {
                self->OnDeviceFound(args.Device);
            } catch (...) {
            }
        }
    });
    state_->lostToken = NatUtility::DeviceLost().Add([weak](Zelvano::ISearcher&, const Zelvano::DeviceEventArgs& args) {
        if (auto self = weak.lock()) {
            try {
                self->OnDeviceLost(args.Device);
            } catch (...) {
            }
        }
    });
}

NatManager::~NatManager() {
    try {
        NatUtility::DeviceFound().Remove(state_->foundToken);
        NatUtility::DeviceLost().Remove(state_->lostToken);
    } catch (...) {
    }
    std::vector<Task<void>> loops;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->checkLoop) {
            state_->checkLoop->Cancel();
        }
        loops = std::move(state_->checkLoops);
    }
    // A cancelled loop ends at once, but may resume on another thread; it reads the clock, which
    // its owner may destroy right after this.
    for (const auto& loop : loops) {
        try {
            loop.Wait();
        } catch (...) {
        }
    }
}

void NatManager::Start() {
    try {
        std::lock_guard control(state_->controlMutex);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->started) {
                return;
            }
            state_->started = true;
            const int32_t wanted = state_->port;
            auto self = state_;
            state_->ScheduleTask([self, wanted] { return self->AddMappingAsync(wanted); });
            state_->checkLoop.emplace();
            std::erase_if(state_->checkLoops, [](const Task<void>& loop) { return loop.IsCompleted(); });
            state_->checkLoops.push_back(State::CheckLoop(state_, state_->clock, state_->checkLoop->Token()));
        }
        // Outside the state lock: a searcher may report a gateway from inside Start.
        NatUtility::StartDiscovery();
    } catch (...) {
    }
}

void NatManager::Stop() {
    try {
        std::lock_guard control(state_->controlMutex);
        {
            std::lock_guard lock(state_->mutex);
            const int32_t wanted = state_->port;
            auto self = state_;
            state_->ScheduleTask([self, wanted] { return self->RemoveMappingAsync(wanted); });
            state_->started = false;
            if (state_->checkLoop) {
                state_->checkLoop->Cancel();
                state_->checkLoop.reset();
            }
        }
        NatUtility::StopDiscovery();
    } catch (...) {
    }
}

bool NatManager::IsStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

int32_t NatManager::Port() const {
    std::lock_guard lock(state_->mutex);
    return state_->port;
}

void NatManager::SetPort(int32_t port) {
    try {
        std::lock_guard lock(state_->mutex);
        if (state_->port == port) {
            return;
        }
        const int32_t old = std::exchange(state_->port, port);
        if (!state_->started) {
            return;  // taken up by the next Start
        }
        auto self = state_;
        state_->ScheduleTask([self, old, port]() -> Task<void> {
            co_await self->RemoveMappingAsync(old);
            co_await self->AddMappingAsync(port);
        });
    } catch (...) {
    }
}

Task<void> NatManager::WhenIdle() const {
    std::lock_guard lock(state_->mutex);
    return state_->currentTask.Valid() ? state_->currentTask : Rivulo::Platform::CompletedTask();
}

std::string NatManager::Description(const INatDevice& device) {
    return "Rivulo: " + device.LocalAddress();
}

}  // namespace Rivulo::Model
