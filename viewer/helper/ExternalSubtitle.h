#pragma once

// The two subtitle records of the viewer: a subtitle found beside a video (ExternalSubtitle, found by
// SubtitleTools) and a subtitle track inside the media (InternalSubtitles, built by the viewer).
// Plain values: copy them freely between threads.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Orvel::UI::Controls::ViewerControl {

class ExternalSubtitle {
public:
    enum class TypeEnum { Srt = 0, VobSub = 1 };

    ExternalSubtitle() = default;
    ExternalSubtitle(TypeEnum type, std::string id, std::string title, std::vector<std::filesystem::path> files)
        : Type(type), Id(std::move(id)), Title(std::move(title)), files_(std::move(files)) {}

    TypeEnum Type = TypeEnum::Srt;
    std::string Id;
    std::string Title;
    // SRT: the one ".srt" file; VobSub: the ".idx" file, then the ".sub" file.
    const std::vector<std::filesystem::path>& Files() const noexcept { return files_; }

    bool operator==(const ExternalSubtitle&) const = default;

private:
    std::vector<std::filesystem::path> files_;
};

// An embedded subtitle track: its menu text and the renderer's track kind ("srt" or "vobsub").
struct InternalSubtitles {
    std::string Title;
    std::string Type;

    bool operator==(const InternalSubtitles&) const = default;
};

}  // namespace Orvel::UI::Controls::ViewerControl
