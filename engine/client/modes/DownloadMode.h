#pragma once

// The running modes: downloading or seeding a torrent whose metadata is known, fetching the
// metadata of a torrent added from a magnet link, and initial seeding. These are stand-ins until
// the peer modes are built: they report the state the torrent is in and keep its traffic
// monitor going, and transfer nothing themselves.

#include <filesystem>
#include <optional>

#include "engine/client/modes/Mode.h"

namespace Zelvano::Client {

class DownloadMode final : public Mode {
public:
    // Seeding when the torrent is complete, else Downloading.
    explicit DownloadMode(TorrentManager& manager);

    Common::TorrentState State() const override { return state_; }
    bool Movable() const override { return state_ != Common::TorrentState::Seeding; }
    void Tick(int32_t counter) override;

private:
    Common::TorrentState state_;
};

class MetadataMode final : public Mode {
public:
    MetadataMode(TorrentManager& manager, std::optional<std::filesystem::path> torrentFolder);

    // Metadata, or MetadataReady once the torrent's metainfo is known.
    Common::TorrentState State() const override;
    bool CanHashCheck() const override { return true; }

private:
    std::optional<std::filesystem::path> torrentFolder_;
};

class InitialSeedingMode final : public Mode {
public:
    using Mode::Mode;

    Common::TorrentState State() const override { return Common::TorrentState::Seeding; }
};

}  // namespace Zelvano::Client
