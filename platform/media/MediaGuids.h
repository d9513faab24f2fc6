#pragma once

// The media type keys, major types, subtypes and sample keys of the contract (list in
// MediaGuidList.inc), with their symbolic names for diagnostics.

#include <string>

#include "platform/media/Guid.h"

namespace Rivulo::Platform::Media {

#define RIVULO_MEDIA_GUID(name, text) inline constexpr Guid name = MakeGuid(text);
#include "platform/media/MediaGuidList.inc"
#undef RIVULO_MEDIA_GUID

// The symbolic name of a listed GUID ("MF_MT_FRAME_SIZE"), or null.
const char* KnownGuidName(const Guid& guid) noexcept;
// The symbolic name, or the braced text of an unlisted GUID.
std::string GuidName(const Guid& guid);

}  // namespace Rivulo::Platform::Media
