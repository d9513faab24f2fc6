/*
 * Builds the text keys under which thumbnail requests for the same file type and size meet.
 */
#include "lib/utils/ThumbnailRequests.h"

#include "lib/utils/Tools.h"

namespace Orvel::UI {

std::string ThumbnailExtension(std::string_view fileName) {
    std::string extension = Orvel::Utils::Tools::SplitFileName(fileName).second;
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

std::string ThumbnailKey(std::string_view fileName, uint32_t size) {
    // A name without an extension gives the size alone: "README" at 64 becomes "64".
    return ThumbnailExtension(fileName) + std::to_string(size);
}

}  // namespace Orvel::UI
