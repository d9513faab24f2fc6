#pragma once

// The shared enumerations of the engine core: a torrent's state (its mode's), the event a torrent
// announces to its trackers and the side that opened a connection.

#include <cstdint>
#include <string_view>

namespace Zelvano::Common {

enum class TorrentState : int32_t {
    Stopped = 0,
    Paused = 1,
    Downloading = 2,
    Seeding = 3,
    Hashing = 4,
    Stopping = 5,
    Error = 6,
    Metadata = 7,
    Queued = 8,
    MetadataReady = 9,
};

// The value's name ("Downloading"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TorrentState state) noexcept;

enum class TorrentEvent : int32_t {
    None = 0,
    Started = 1,
    Stopped = 2,
    Completed = 3,
};

enum class Direction : int32_t {
    None = 0,
    Incoming = 1,
    Outgoing = 2,
};

}  // namespace Zelvano::Common
