/*
 * Carries a torrent through the states in which it moves no data. Entering the stop starts all the
 * shutdown work in the StoppingMode constructor, which stores the resulting handles; its Tick then
 * polls them and installs StoppedMode once nothing is left to wait for. StoppedMode leaves its
 * engine calls to the loop, because they must run after the mode switch has finished. Late
 * connections are closed in both stop modes.
 */
#include "engine/client/modes/IdleModes.h"

#include "engine/client/modes/ModeSupport.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/modes/HashingMode.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/peer/PeerId.h"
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

StoppingMode::StoppingMode(IModeTorrent& manager)
    : Mode(manager), handle_(std::make_shared<WaitHandleGroup>()) {
    SetCanAcceptConnections(false);
    const auto engine = manager.ModeEngine();
    started_ = engine ? engine->Clock().Now() : std::chrono::steady_clock::now();

    if (!manager.PendingForUnregister()) {
        // The running check can be found only because the manager still returns the mode being
        // left; after the switch, Mode() would give this object and the cast would fail.
        if (auto hashing = std::dynamic_pointer_cast<HashingMode>(manager.Mode())) {
            handle_->AddHandle(hashing->HashingWaitHandle(), "Hashing");
        }
    }
    const auto current = manager.TrackerManager().CurrentTracker();
    // Without a current tracker in the Ok state, announcing_ stays null and Tick has no announce
    // to wait for.
    if (current && current->Status() == Common::TrackerState::Ok) {
        announcing_ = manager.TrackerManager().Announce(Common::TorrentEvent::Stopped);
    }
    // Connections are disposed while the list still names them; ClearAll then empties it.
    for (const auto& id : manager.Peers().ConnectedPeers) {
        if (id && id->Connection()) {
            id->Connection()->Dispose();
        }
    }
    manager.Peers().ClearAll();
    if (engine) {
        auto self = manager.SharedManager();
        engine->DiskManager().CancelPendingOperations(self);
        handle_->AddHandle(engine->DiskManager().CloseFileStreams(self), "DiskManager");
    }
    manager.Monitor().Reset();
    manager.PieceManager().Reset();
    if (engine) {
        engine->CancelPendingConnects(*manager.SharedManager());
    }
}

void StoppingMode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction) {
    if (id) {
        id->CloseConnection();
    }
}

void StoppingMode::Tick(int32_t) {
    const auto zero = std::chrono::milliseconds(0);
    // An empty group counts as done, which is the case with no engine and no hash check.
    if (handle_->Count() > 0 && !handle_->WaitFor(zero)) {
        return;
    }
    if (announcing_ && !announcing_->WaitFor(zero)) {
        const auto engine = Manager().ModeEngine();
        const auto now = engine ? engine->Clock().Now() : std::chrono::steady_clock::now();
        // With a start at 100 s, a tick at 109 s still waits and one at 110 s goes on.
        if (now - started_ < AnnounceTimeout) {
            return;
        }
        // A tracker that never answers: the stop goes on. Its late reply still finds its handle.
    }
    handle_->Dispose();
    auto& manager = Manager();
    // This may release the current mode, so no member is touched afterwards.
    manager.SetMode(std::make_shared<StoppedMode>(manager));
}

StoppedMode::StoppedMode(IModeTorrent& manager) : Mode(manager) {
    SetCanAcceptConnections(false);
    const auto engine = manager.ModeEngine();
    if (!engine) {
        return;
    }
    std::weak_ptr<IModeEngine> weakEngine = engine;
    std::weak_ptr<IModeTorrent> weakManager = manager.WeakView();
    if (manager.PendingForUnregister()) {
        EngineLoop().Queue([weakEngine, weakManager] {
            auto engine = weakEngine.lock();
            auto manager = weakManager.lock();
            // Checked when the call runs, not when it is queued: by then the torrent may have left
            // this engine or been started again.
            if (engine && manager && manager->ModeEngine() == engine &&
                manager->State() == Common::TorrentState::Stopped) {
                engine->Unregister(manager->SharedManager());
            }
        });
    }
    EngineLoop().Queue([weakEngine] {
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

ErrorMode::ErrorMode(IModeTorrent& manager) : Mode(manager) {
    SetCanAcceptConnections(false);
    CloseConnections();
}

void ErrorMode::Tick(int32_t) {
    Manager().Monitor().Reset();
    CloseConnections();
}

}  // namespace Zelvano::Client
