#pragma once

// Byte-stream handlers registered by the host: a file whose extension or content type matches is
// opened by the handler (activated by class id, given the configuration with SetProperties before
// its first BeginCreateObject); other files go to the libavformat source.

#include <string>

#include "platform/media/ByteStream.h"
#include "platform/media/MediaSource.h"
#include "platform/media/PropertySet.h"

namespace Rivulo::Platform::Media::Playback {

class MediaExtensionManager {
public:
    // extension with its dot (".mkv"), mime ("video/x-matroska"); either may be empty.
    static void RegisterByteStreamHandler(const std::string& activatableClassId, const std::string& extension,
                                          const std::string& mime, IPropertySet* configuration);
    static void UnregisterAll();

    // Opens stream with the handler registered for url's extension or mime, or with the libavformat
    // source when none is. Blocks until the source is open (or failed).
    static HRESULT CreateSource(IMFByteStream* stream, const std::string& url, const std::string& mime,
                                IMFMediaSource** source);
};

}  // namespace Rivulo::Platform::Media::Playback
