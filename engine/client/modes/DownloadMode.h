#pragma once

// The running modes: downloading or seeding a torrent whose metadata is known, fetching the
// metadata of a torrent added from a magnet link, and initial seeding.
//
// DownloadMode moves between Downloading, Seeding and Queued in place as the torrent completes
// and as the engine's limit on active torrents allows. A torrent counts as active while it
// downloads with traffic; a queued torrent resumes only when fewer than MaxActiveTorrents
// torrents ahead of it in the queue are active, and once resumed it counts as active for
// ResumeGrace even before its first bytes arrive, so that the torrents behind it do not resume
// on the same free place and then queue again.
//
// MetadataMode and InitialSeedingMode are stand-ins for now: they report the torrent's state,
// keep its traffic monitor going (initial seeding runs the base tick) and handle messages as the
// base does.

#include <chrono>
#include <filesystem>
#include <optional>

#include "engine/client/modes/Mode.h"

namespace Zelvano::Client {

class DownloadMode final : public Mode {
public:
    static constexpr std::chrono::seconds ResumeGrace{60};

    // Seeding when the torrent is complete, else Downloading.
    explicit DownloadMode(IModeTorrent& manager);

    Common::TorrentState State() const override { return state_; }
    bool Movable() const override { return state_ != Common::TorrentState::Seeding; }
    // More torrents are active than the engine allows (a limit of 0 is none).
    bool IsActiveLimitRiched() const;

    // Not to a seeder once the torrent is complete; to nobody while queued.
    bool ShouldConnect(const Peer& peer) override;
    // Closes the connection of a peer it should not have, then queues the opening bundle anyway.
    void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) override;
    void Tick(int32_t counter) override;

private:
    void ChangeState(Common::TorrentState state);
    void CloseFileStreams();

    Common::TorrentState state_;
    // When the torrent last left Queued.
    std::optional<TimePoint> resumedAt_;
};

class MetadataMode final : public Mode {
public:
    MetadataMode(IModeTorrent& manager, std::optional<std::filesystem::path> torrentFolder);

    // Metadata, or MetadataReady once the torrent's metainfo is known.
    Common::TorrentState State() const override;
    bool CanHashCheck() const override { return true; }
    // Only the traffic monitor.
    void Tick(int32_t counter) override { UpdateMonitor(counter); }

private:
    std::optional<std::filesystem::path> torrentFolder_;
};

class InitialSeedingMode final : public Mode {
public:
    using Mode::Mode;

    Common::TorrentState State() const override { return Common::TorrentState::Seeding; }
};

}  // namespace Zelvano::Client
