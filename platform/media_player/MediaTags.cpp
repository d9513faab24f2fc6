/*
 * Opens a local path as a byte stream, has libavformat recognise the container on top of it, and
 * copies what it finds into a MediaTags. The stream is opened first and handed to the format
 * context, so avformat_open_input gets no name to open. Opened holds both objects and releases
 * them on every return. Once the container is open nothing else fails the call: a value that
 * cannot be found stays at its default.
 */
#include "platform/media_player/MediaTags.h"

#include <memory>

#include "platform/media/MediaLog.h"
#include "platform/media_player/detail/Ffmpeg.h"

namespace Rivulo::Platform::Media::Playback {

namespace {

// A protocol list that names none.
constexpr const char* kNoProtocols = "none";

// libavformat calls this through io_open when a reader wants a further resource; the error makes
// that nested open fail while the main stream stays usable.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    MediaLog("media", "tags: refused a nested open of {}", url != nullptr ? url : "(null)");
    return AVERROR(EPERM);
}

// A tag of the container, else of its first stream that has it (Ogg and FLAC keep them there).
std::string Tag(const AVFormatContext* format, const char* key) {
    // With flags of 0 the key matches without regard to case, so "title" also finds "TITLE". An
    // entry with an empty value counts as found and ends the search.
    if (const AVDictionaryEntry* entry = av_dict_get(format->metadata, key, nullptr, 0)) {
        return entry->value;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (const AVDictionaryEntry* entry = av_dict_get(format->streams[i]->metadata, key, nullptr, 0)) {
            return entry->value;
        }
    }
    return {};
}

// The order matters: the format reads through io, so it is closed first. AVFMT_FLAG_CUSTOM_IO
// makes avformat_close_input leave pb alone, so io is closed here and only once.
struct Opened {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    ~Opened() {
        if (format != nullptr) avformat_close_input(&format);
        if (io != nullptr) avio_closep(&io);
    }
};

}  // namespace

std::optional<MediaTags> ReadMediaTags(const std::string& path) {
    Opened opened;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // "file:" keeps a name that looks like an address (or "-") a plain file name.
    int error = avio_open2(&opened.io, ("file:" + path).c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        MediaLog("media", "tags: cannot open {}: {}", path, detail::AvErrorText(error));
        return std::nullopt;
    }
    opened.format = avformat_alloc_context();
    if (opened.format == nullptr) return std::nullopt;
    opened.format->pb = opened.io;
    opened.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    opened.format->io_open = &RefuseNestedOpen;
    // Readers that open files of their own (concatenation lists) copy this list rather than io_open.
    AVDictionary* formatOptions = nullptr;
    av_dict_set(&formatOptions, "protocol_whitelist", kNoProtocols, 0);
    error = avformat_open_input(&opened.format, nullptr, nullptr, &formatOptions);
    av_dict_free(&formatOptions);
    if (error < 0) {
        opened.format = nullptr;  // freed by avformat_open_input
        MediaLog("media", "tags: no container recognised in {}: {}", path, detail::AvErrorText(error));
        return std::nullopt;
    }
    if (opened.format->duration == AV_NOPTS_VALUE || opened.format->duration <= 0) {
        // Some containers know their length only from their packets.
        (void)avformat_find_stream_info(opened.format, nullptr);
    }
    MediaTags tags;
    tags.Title = Tag(opened.format, "title");
    tags.Artist = Tag(opened.format, "artist");
    tags.Album = Tag(opened.format, "album");
    if (opened.format->duration != AV_NOPTS_VALUE && opened.format->duration > 0) {
        // AV_TIME_BASE is 1000000 ticks a second, so a duration of 2500000 becomes 2500000
        // microseconds, or 2.5 s.
        tags.Duration = std::chrono::microseconds(av_rescale(opened.format->duration, 1000000, AV_TIME_BASE));
    }
    for (unsigned i = 0; i < opened.format->nb_streams; ++i) {
        const AVStream* stream = opened.format->streams[i];
        if (stream->codecpar == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // Cover art is exposed as a video stream, so it is told apart first: a song with a 600x600
        // picture keeps Width and Height at 0. The first non-empty picture wins.
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            if (tags.Cover.empty() && stream->attached_pic.data != nullptr && stream->attached_pic.size > 0) {
                tags.Cover.assign(stream->attached_pic.data, stream->attached_pic.data + stream->attached_pic.size);
            }
        } else if (tags.Width == 0 && stream->codecpar->width > 0 && stream->codecpar->height > 0) {
            tags.Width = static_cast<uint32_t>(stream->codecpar->width);
            tags.Height = static_cast<uint32_t>(stream->codecpar->height);
        }
    }
    return tags;
}

}  // namespace Rivulo::Platform::Media::Playback
