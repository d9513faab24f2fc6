/*
 * Maps a Guid to its symbolic name by scanning a table built from the same list that declares the
 * constants, so the two stay in step.
 */
#include "platform/media/MediaGuids.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Rivulo::Platform::Media {
namespace {

struct NamedGuid {
    Guid guid;
    const char* name;
};

// #name turns each list entry's identifier into its text; GUID_NULL is added by hand, being
// declared in Guid.h.
constexpr NamedGuid kNames[] = {
#define RIVULO_MEDIA_GUID(name, text) {name, #name},
#include "platform/media/MediaGuidList.inc"
#undef RIVULO_MEDIA_GUID
    {GUID_NULL, "GUID_NULL"},
};

}  // namespace

const char* KnownGuidName(const Guid& guid) noexcept {
    for (const auto& entry : kNames) {
        if (entry.guid == guid) {
            return entry.name;
        }
    }
    return nullptr;
}

std::string GuidName(const Guid& guid) {
    const char* name = KnownGuidName(guid);
    return name != nullptr ? std::string(name) : guid.ToString();
}

}  // namespace Rivulo::Platform::Media
