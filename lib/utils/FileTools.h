#pragma once

// What kind of content a file holds, judged by its extension alone. The kind tests take an
// extension with its dot and match it exactly (case-sensitive); the name tests take a file name or
// path and lower-case its extension first.

#include <string>
#include <string_view>

namespace Orvel::Utils {

class FileTools {
public:
    FileTools() = default;

    static bool IsAudio(std::string_view extension);
    static bool IsVideo(std::string_view extension);
    static bool IsImage(std::string_view extension);
    static bool IsDoc(std::string_view extension);
    static bool IsArchive(std::string_view extension);
    static bool IsPdf(std::string_view extension);

    // Audio or video.
    static bool IsStreamingSupported(std::string_view fileName);
    // Audio, video, image or document.
    static bool IsViewerSupported(std::string_view fileName);

    // The extension of the name's last component, dot included and lower-cased (ASCII); empty when
    // that component has no dot or ends with one.
    static std::string LowerExtension(std::string_view fileName);
};

}  // namespace Orvel::Utils
