/*
 * Turns a torrent state into its name with a switch that has no default, so a compiler that warns
 * about unhandled enumerators can point out one added without a name.
 */
#include "engine/core/TorrentState.h"

namespace Zelvano::Common {

std::string_view ToString(TorrentState state) noexcept {
    switch (state) {
        case TorrentState::Stopped: return "Stopped";
        case TorrentState::Paused: return "Paused";
        case TorrentState::Downloading: return "Downloading";
        case TorrentState::Seeding: return "Seeding";
        case TorrentState::Hashing: return "Hashing";
        case TorrentState::Stopping: return "Stopping";
        case TorrentState::Error: return "Error";
        case TorrentState::Metadata: return "Metadata";
        case TorrentState::Queued: return "Queued";
        case TorrentState::MetadataReady: return "MetadataReady";
    }
    // Reached by a number cast to the enum, such as 10.
    return "Unknown";
}

}  // namespace Zelvano::Common
