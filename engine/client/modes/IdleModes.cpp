#include "engine/client/modes/IdleModes.h"

#include "engine/client/ClientEngine.h"
#include "engine/client/ConnectionManager.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/modes/HashingMode.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/client/peers/PeerId.h"
#include "engine/tracker/TrackerManager.h"

namespace Zelvano::Client {

void PausedMode::Tick(int32_t counter) {
    if (counter % 2 != 0) {
        return;
    }
    UpdateMonitor(counter);
    for (const auto& id : Manager().Peers().ConnectedPeers) {
        if (id && id->Connection()) {
            id->Monitor().Tick();
        }
    }
}

StoppingMode::StoppingMode(TorrentManager& manager)
    : Mode(manager), handle_(std::make_shared<WaitHandleGroup>()) {
    SetCanAcceptConnections(false);
    const auto engine = manager.Engine();
    started_ = engine ? engine->Clock().Now() : std::chrono::steady_clock::now();

    if (!manager.PendingForUnregister()) {
        if (auto hashing = std::dynamic_pointer_cast<HashingMode>(manager.Mode())) {
            handle_->AddHandle(hashing->HashingWaitHandle(), "Hashing");
        }
    }
    const auto current = manager.TrackerManager().CurrentTracker();
    if (current && current->Status() == Common::TrackerState::Ok) {
        announcing_ = manager.TrackerManager().Announce(Common::TorrentEvent::Stopped);
    }
    for (const auto& id : manager.Peers().ConnectedPeers) {
        if (id && id->Connection()) {
            id->Connection()->Dispose();
        }
    }
    manager.Peers().ClearAll();
    if (engine) {
        auto self = manager.shared_from_this();
        engine->DiskManager().CancelPendingOperations(self);
        handle_->AddHandle(engine->DiskManager().CloseFileStreams(self), "DiskManager");
    }
    manager.Monitor().Reset();
    manager.PieceManager().Reset();
    if (engine) {
        engine->ConnectionManager().CancelPendingConnects(manager);
    }
}

void StoppingMode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction) {
    if (id) {
        id->CloseConnection();
    }
}

void StoppingMode::Tick(int32_t) {
    const auto zero = std::chrono::milliseconds(0);
    if (handle_->Count() > 0 && !handle_->WaitFor(zero)) {
        return;
    }
    if (announcing_ && !announcing_->WaitFor(zero)) {
        const auto engine = Manager().Engine();
        const auto now = engine ? engine->Clock().Now() : std::chrono::steady_clock::now();
        if (now - started_ < AnnounceTimeout) {
            return;
        }
        // A tracker that never answers: the stop goes on. Its late reply still finds its handle.
    }
    handle_->Dispose();
    auto& manager = Manager();
    manager.SetMode(std::make_shared<StoppedMode>(manager));
}

StoppedMode::StoppedMode(TorrentManager& manager) : Mode(manager) {
    SetCanAcceptConnections(false);
    const auto engine = manager.Engine();
    if (!engine) {
        return;
    }
    std::weak_ptr<ClientEngine> weakEngine = engine;
    std::weak_ptr<TorrentManager> weakManager = manager.weak_from_this();
    if (manager.PendingForUnregister()) {
        ClientEngine::MainLoop().Queue([weakEngine, weakManager] {
            auto engine = weakEngine.lock();
            auto manager = weakManager.lock();
            if (engine && manager && manager->Engine() == engine &&
                manager->State() == Common::TorrentState::Stopped) {
                engine->Unregister(manager);
            }
        });
    }
    ClientEngine::MainLoop().Queue([weakEngine] {
        if (auto engine = weakEngine.lock(); engine && !engine->Disposed()) {
            engine->Stop();
        }
    });
}

void StoppedMode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction) {
    if (id) {
        id->CloseConnection();
    }
}

ErrorMode::ErrorMode(TorrentManager& manager) : Mode(manager) {
    SetCanAcceptConnections(false);
    CloseConnections();
}

void ErrorMode::Tick(int32_t) {
    Manager().Monitor().Reset();
    CloseConnections();
}

}  // namespace Zelvano::Client
