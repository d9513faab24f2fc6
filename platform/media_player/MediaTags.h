#pragma once

// The tags of a media file (title, artist, album), its duration, the frame size of its first video
// stream and its attached cover picture (encoded, as stored), read by libavformat for the desktop's
// media controls and the file items. The file is opened as a local file only; references to other files or
// addresses inside it (playlists, concatenation lists) are refused, as the player's own source does.
//
// Threads: any; it blocks while it reads, so the UI thread hands it to the pool. A file that cannot
// be opened or that no container reader recognises gives nullopt. Tags the file lacks are empty; an
// unknown duration is zero.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Rivulo::Platform::Media::Playback {

struct MediaTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::chrono::microseconds Duration{0};
    uint32_t Width = 0;   // 0 without a video stream
    uint32_t Height = 0;
    std::vector<uint8_t> Cover;  // empty without one
    bool operator==(const MediaTags&) const = default;
};

std::optional<MediaTags> ReadMediaTags(const std::string& path);

}  // namespace Rivulo::Platform::Media::Playback
