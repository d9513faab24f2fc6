/*
 * Lets tests of the model run without real DHT traffic and wait for what other threads do. Event
 * handlers change test data through Signal, which applies the change under its mutex and wakes
 * waiters whose conditions read that data. The listener counts its starts and stops, while the DHT
 * engine keeps the start arguments and can park a save so that a test catches it half done.
 */
#pragma once

// Fakes of the model's tests: a DHT engine that records what it is given and a UDP listener that
// binds nothing, plus waits on conditions fed by events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/Model/TorrentsManager.h"
#include "engine/client/Listener.h"
#include "engine/dht/IDhtEngine.h"

namespace ModelTest {

// A condition that test threads wait on and event handlers feed.
class Signal {
public:
    // The change is made under the mutex, so it cannot slip in between a waiter's test of its
    // condition and its going to sleep, which would lose the wake-up.
    template <typename F>
    void Update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        cv_.notify_all();
    }
    // The condition runs with the mutex held: it may read the guarded data directly but must not
    // lock Mutex() again. False means it was still unmet at the limit.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, condition);
    }
    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

class RecordingListener final : public Zelvano::Client::Listener {
public:
    using Listener::Listener;
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

class RecordingDht final : public Zelvano::IDhtEngine {
public:
    StateChangedEvent& StateChanged() override { return stateChanged_; }
    PeersFoundEvent& PeersFound() override { return peersFound_; }
    Zelvano::DhtState State() const override { return Zelvano::DhtState::NotReady; }
    bool Disposed() const override { return disposed; }
    int32_t NodesCount() const override { return 0; }
    void Add(const Zelvano::BEncoding::BEncodedList&) override {}
    void Announce(const Zelvano::InfoHash&, int32_t) override {}
    void GetPeers(const Zelvano::InfoHash&) override {}
    std::vector<uint8_t> SaveNodes() override {
        std::unique_lock lock(mutex);
        // Count first, then wake a test waiting on entered, then park. To let the save go, clear
        // holdSaves under mutex and notify released.
        ++saves;
        entered.notify_all();
        released.wait(lock, [this] { return !holdSaves; });
        return nodes;
    }
    void Start() override {
        std::lock_guard lock(mutex);
        startBytes.emplace_back(std::nullopt);
    }
    void Start(const std::vector<uint8_t>& initialNodes) override {
        std::lock_guard lock(mutex);
        startBytes.emplace_back(initialNodes);
    }
    void Stop() override { ++stops; }
    void Dispose() override { disposed = true; }

    void RaisePeersFound() {
        peersFound_.Raise(*this, Zelvano::PeersFoundEventArgs(Zelvano::InfoHash(Zelvano::InfoHash::Bytes{}), {}));
    }

    std::mutex mutex;
    std::condition_variable entered;
    std::condition_variable released;
    bool holdSaves = false;
    int saves = 0;
    std::vector<uint8_t> nodes{'d', '5', ':', 'n', 'o', 'd', 'e', 's', '0', ':', 'e'};
    // nullopt stands for the Start without nodes, which keeps it apart from a Start with an empty
    // vector.
    std::vector<std::optional<std::vector<uint8_t>>> startBytes;
    std::atomic<int> stops{0};
    std::atomic<bool> disposed{false};

private:
    StateChangedEvent stateChanged_;
    PeersFoundEvent peersFound_;
};

}  // namespace ModelTest
