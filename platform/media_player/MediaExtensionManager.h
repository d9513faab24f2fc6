#pragma once

// Byte-stream handlers registered by the host: a file whose extension or content type matches is
// opened by the handler (activated by class id, given the configuration with SetProperties before
// its first BeginCreateObject); other files go to the libavformat source.
//
// Each manager keeps its own registrations, so two viewers each open their media with their own
// handler and configuration (a player uses the manager it was given, else Default()). The first
// matching registration wins. Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/ByteStream.h"
#include "platform/media/MediaSource.h"
#include "platform/media/PropertySet.h"

namespace Rivulo::Platform::Media::Playback {

class MediaExtensionManager {
public:
    MediaExtensionManager();
    ~MediaExtensionManager();
    MediaExtensionManager(const MediaExtensionManager&) = delete;
    MediaExtensionManager& operator=(const MediaExtensionManager&) = delete;

    // The process's manager, for players given none.
    static MediaExtensionManager& Default();

    // extension with its dot (".mkv"), mime ("video/x-matroska"); either may be empty.
    void RegisterByteStreamHandler(const std::string& activatableClassId, const std::string& extension,
                                   const std::string& mime, IPropertySet* configuration);
    void UnregisterAll();

    // Opens stream with the handler registered for url's extension or mime, or with the libavformat
    // source when none is. Blocks until the source is open (or failed).
    HRESULT CreateSource(IMFByteStream* stream, const std::string& url, const std::string& mime,
                         IMFMediaSource** source);

    struct Registration;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace Rivulo::Platform::Media::Playback
