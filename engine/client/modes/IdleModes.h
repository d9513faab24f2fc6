#pragma once

// The modes of a torrent that transfers nothing: paused with its connections kept, on its way to
// stopped, stopped, and failed.

#include <chrono>
#include <memory>

#include "engine/core/WaitHandleGroup.h"
#include "engine/client/modes/Mode.h"

namespace Zelvano::Client {

class PausedMode final : public Mode {
public:
    using Mode::Mode;

    Common::TorrentState State() const override { return Common::TorrentState::Paused; }
    // Once a second: the torrent's and each connected peer's traffic monitor; nothing else.
    void Tick(int32_t counter) override;
};

// Announces the stop, closes the connections and the files, and hands over to StoppedMode once
// they are done. A running hash check and the closing of the files are always waited for; the
// stop announce for at most AnnounceTimeout, so a tracker that never answers cannot keep the
// torrent here.
class StoppingMode final : public Mode {
public:
    static constexpr std::chrono::seconds AnnounceTimeout{10};

    // Runs while the torrent's mode is still the previous one.
    explicit StoppingMode(IModeTorrent& manager);

    Common::TorrentState State() const override { return Common::TorrentState::Stopping; }
    void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) override;
    // Blocks that still arrive are dropped: the files are being closed.
    void HandlePieceMessage(PeerId&, Messages::Standard::PieceMessage&) override {}
    // Never blocks: polls the handles.
    void Tick(int32_t counter) override;

    // "Hashing" and "DiskManager" (the stop announce is kept apart, under AnnouncingHandle).
    const std::shared_ptr<WaitHandleGroup>& Handle() const noexcept { return handle_; }
    const std::shared_ptr<WaitHandleGroup>& AnnouncingHandle() const noexcept { return announcing_; }

private:
    std::shared_ptr<WaitHandleGroup> handle_;
    std::shared_ptr<WaitHandleGroup> announcing_;
    std::chrono::steady_clock::time_point started_;
};

class StoppedMode final : public Mode {
public:
    // With an engine: queues the unregistration of a torrent that asked for it, then the engine's
    // Stop, both after the current loop step.
    explicit StoppedMode(IModeTorrent& manager);

    Common::TorrentState State() const override { return Common::TorrentState::Stopped; }
    bool CanHashCheck() const override { return true; }
    void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) override;
    void Tick(int32_t) override {}
};

class ErrorMode final : public Mode {
public:
    // Closes the connections.
    explicit ErrorMode(IModeTorrent& manager);

    Common::TorrentState State() const override { return Common::TorrentState::Error; }
    bool CanHashCheck() const override { return true; }
    bool Movable() const override { return false; }
    // Resets the traffic monitor and closes any connection that appeared meanwhile.
    void Tick(int32_t counter) override;
};

}  // namespace Zelvano::Client
