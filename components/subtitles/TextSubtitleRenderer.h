#pragma once
// Owns one reader, keeps its entries by start time, places newly visible entries without overlap and
// draws the visible ones on a frame. The reader's text entries are laid out when first shown and kept
// in a bounded least-recently-used cache of layouts. Not thread-safe: the effect's lock serialises
// every call.
#include <map>
#include <memory>
#include <vector>

#include "components/subtitles/LayoutCache.h"
#include "components/subtitles/SubtitleReader.h"
#include "platform/media/HResult.h"

namespace Captivo {

using Rivulo::Platform::Media::HRESULT;

// A failed Cairo or Pango step, carrying the HRESULT that the operation reports.
class DirectXException {
public:
    explicit DirectXException(HRESULT hr) : hr_(hr) {}
    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

inline constexpr float kEdgeMargin = 20.0f;

class TextSubtitleRenderer {
public:
    struct Active {
        float X = 0;
        float Width = 0;
        float Height = 0;
        std::shared_ptr<ISubtitle> Entry;
    };
    using ActiveSet = std::multimap<float, Active>;

    explicit TextSubtitleRenderer(std::shared_ptr<SubtitleReader> reader);
    ~TextSubtitleRenderer();

    void ReleaseDeviceResources();
    HRESULT Initialize(std::uint32_t width, std::uint32_t height);
    // Draws the subtitles of time on the frame (already holding the picture).
    HRESULT ProcessFrame(std::uint8_t* scanline0, std::int32_t pitch, std::int64_t time);
    HRESULT AddSubtitle(std::span<const std::uint8_t> bytes, std::int64_t start, std::int64_t duration);

    const ActiveSet& ActiveEntries() const { return active_; }
    const SubtitleReader::Collection& Entries() const { return entries_; }
    const LayoutCache& Layouts() const { return *cache_; }
    void UpdateActiveSubtitles(std::int64_t time);

private:
    struct Pending {
        std::vector<std::uint8_t> Bytes;
        std::int64_t Start;
        std::int64_t Duration;
    };

    BuildContext Build();
    void PlaceSubtitle(const std::shared_ptr<ISubtitle>& entry);
    float FindFreeSpaceDown(float y0, float x, float w, float h) const;
    float FindFreeSpaceUp(float y0, float x, float w, float h) const;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::unique_ptr<Graphics::TextFactory> factory_;
    std::shared_ptr<LayoutCache> cache_ = std::make_shared<LayoutCache>();
    Graphics::Color textColor_{1, 1, 1, 1};
    Graphics::Color boxColor_{0, 0, 0, 0.3f};
    Graphics::TextFormat format_;
    std::shared_ptr<SubtitleReader> reader_;
    ActiveSet active_;
    SubtitleReader::Collection entries_;
    SubtitleReader::Collection::iterator cursor_;
    std::int64_t lastTime_ = 0;
    bool loaded_ = false;
    std::vector<Pending> pending_;
};

}  // namespace Captivo
