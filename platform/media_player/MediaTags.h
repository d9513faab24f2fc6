#pragma once

// The tags of a media file (title, artist, album) and its duration, read by libavformat for the
// desktop's media controls. The file is opened as a local file only; references to other files or
// addresses inside it (playlists, concatenation lists) are refused, as the player's own source does.
//
// Threads: any; it blocks while it reads, so the UI thread hands it to the pool. A file that cannot
// be opened or that no container reader recognises gives nullopt. Tags the file lacks are empty; an
// unknown duration is zero.

#include <chrono>
#include <optional>
#include <string>

namespace Rivulo::Platform::Media::Playback {

struct MediaTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::chrono::microseconds Duration{0};
    bool operator==(const MediaTags&) const = default;
};

std::optional<MediaTags> ReadMediaTags(const std::string& path);

}  // namespace Rivulo::Platform::Media::Playback
