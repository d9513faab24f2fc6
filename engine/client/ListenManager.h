#pragma once

// Stand-in for the listen manager until incoming handshakes are handled: it keeps the listeners
// registered with it and takes no connection from them.

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/client/Listener.h"

namespace Zelvano::Client {

class ClientEngine;

class ListenManager {
public:
    explicit ListenManager(ClientEngine& engine) : engine_(engine) {}

    ClientEngine& Engine() const noexcept { return engine_; }

    void Register(std::shared_ptr<PeerListener> listener) { listeners_.push_back(std::move(listener)); }
    void Unregister(const std::shared_ptr<PeerListener>& listener) { std::erase(listeners_, listener); }
    void Dispose() {}

    const std::vector<std::shared_ptr<PeerListener>>& Listeners() const noexcept { return listeners_; }

private:
    ClientEngine& engine_;
    std::vector<std::shared_ptr<PeerListener>> listeners_;
};

}  // namespace Zelvano::Client
