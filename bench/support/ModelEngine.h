#pragma once

// The model's engine as the benches run it, off the network but for loopback: listening on
// 127.0.0.1, no local peer discovery, no UPnP, and a DHT that never opens a socket.

#include <memory>
#include <utility>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "engine/client/Listener.h"
#include "engine/client/NullDhtEngine.h"
#include "engine/dht/IDhtEngine.h"

namespace RivuloBench {

class QuietListener final : public Zelvano::Client::Listener {
public:
    using Listener::Listener;
    void Start() override {}
    void Stop() override {}
};

// DHT and UPnP off.
inline void QuietSettings(Rivulo::Model::SettingsManager& settings) {
    settings.SetIsDhtEnabled(false);
    settings.SetIsEnabledUPNP(false);
}

// A manager over the settings (give them QuietSettings first), not started yet.
inline std::unique_ptr<Rivulo::Model::TorrentsManager> MakeManager(Rivulo::Model::SettingsManager& settings) {
    Rivulo::Model::TorrentsManager::Options options;
    options.ListenHost = "127.0.0.1";
    options.Engine.LocalPeerDiscovery = false;
    options.Dht.MakeListener = [](Zelvano::Client::EndPoint e) { return std::make_shared<QuietListener>(std::move(e)); };
    options.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
        return std::make_shared<Zelvano::Client::NullDhtEngine>();
    };
    return std::make_unique<Rivulo::Model::TorrentsManager>(settings, options);
}

}  // namespace RivuloBench
