// Any text either parses as a magnet link or fails with UnsupportedMangetLinkException; a parsed hash
// survives its hex and URL forms.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/metainfo/MagnetLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        Zelvano::MagnetLink link(text);
        if (link.InfoHash()) {
            const Zelvano::InfoHash& hash = *link.InfoHash();
            if (Zelvano::InfoHash::FromHex(hash.ToHex()) != hash ||
                Zelvano::InfoHash::UrlDecode(hash.UrlEncode()) != hash) {
                std::abort();
            }
        }
        for (const std::string& url : link.AnnounceUrls()) {
            (void)url;
        }
    } catch (const Zelvano::UnsupportedMangetLinkException&) {
    }
    return 0;
}
