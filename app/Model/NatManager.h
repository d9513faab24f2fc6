#pragma once

// Keeps the engine's TCP listening port forwarded on every gateway that port-mapping discovery
// finds: one forwarding per gateway, public port = private port = Port, lease 0, described as
// "Rivulo: " + the local address through which that gateway was reached.
//
// Threads: Start, Stop and SetPort run on the caller's thread and never block on a gateway or
// throw; discovery events arrive on discovery's threads. Every change to gateways is one piece of
// work in a FIFO queue on the worker pool, and a piece starts only once the one before it has
// finished entirely, so a port change removes the old forwarding before it adds the new one, and
// Stop's removal runs after every add queued before it. Within a piece, the gateways are worked on
// in parallel; each device call blocks a pool thread until the gateway answers or its deadline
// passes. Gateway refusals and transport failures are dropped: the 10-minute check retries.
//
// While stopped, a gateway reported by discovery is only recorded; Start maps the port on every
// gateway recorded so far. The manager unsubscribes from discovery when it is destroyed; work
// already queued then runs on to its end on its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/nat/INatDevice.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Rivulo::Model {

class NatManager {
public:
    static constexpr auto CheckPeriod = std::chrono::minutes(10);

    // Records the port (nothing is mapped before Start). The clock drives the periodic check.
    explicit NatManager(int32_t port,
                        Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    ~NatManager();

    NatManager(const NatManager&) = delete;
    NatManager& operator=(const NatManager&) = delete;

    // Starts discovery, maps the port on every known gateway and starts the periodic check; nothing
    // when already started.
    void Start();
    // Removes the forwarding from every known gateway, stops discovery and the check.
    void Stop();
    bool IsStarted() const;

    int32_t Port() const;
    // Moves the forwarding when started; only records the port when stopped. The same port again
    // does nothing.
    void SetPort(int32_t port);

    // Finishes once every piece of work queued so far has finished.
    Rivulo::Platform::Task<void> WhenIdle() const;

    // This app's description of its forwarding on that gateway.
    static std::string Description(const Zelvano::INatDevice& device);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Rivulo::Model
