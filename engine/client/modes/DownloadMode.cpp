#include "engine/client/modes/DownloadMode.h"

#include "engine/client/TorrentManager.h"

namespace Zelvano::Client {

DownloadMode::DownloadMode(TorrentManager& manager)
    : Mode(manager),
      state_(manager.Complete() ? Common::TorrentState::Seeding : Common::TorrentState::Downloading) {}

void DownloadMode::Tick(int32_t counter) { UpdateMonitor(counter); }

MetadataMode::MetadataMode(TorrentManager& manager, std::optional<std::filesystem::path> torrentFolder)
    : Mode(manager), torrentFolder_(std::move(torrentFolder)) {}

Common::TorrentState MetadataMode::State() const {
    return Manager().HasMetadata() ? Common::TorrentState::MetadataReady : Common::TorrentState::Metadata;
}

}  // namespace Zelvano::Client
