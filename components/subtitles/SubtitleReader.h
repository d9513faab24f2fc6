#pragma once
// The shared abstractions of the subtitle readers: the entry interface, the start-ordered entry
// collection and the reader base.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "platform/graphics/Context.h"
#include "platform/graphics/Text.h"

namespace Captivo {

namespace Graphics = Rivulo::Platform::Graphics;

// Times are 100-ns units.
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;

struct FrameSize {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

struct Margins {
    std::int32_t X = 0;
    std::int32_t Y = 0;
};

class LayoutCache;

// What a reader needs to build entries: the renderer's text factory and its shared default format
// (which CreateTextSubtitle may change and restores). With a layout cache, a reader may hand out
// entries that are laid out only when first placed or drawn, through the cache; the factory and the
// format must then live as long as those entries (the renderer owns all of them).
struct BuildContext {
    FrameSize Frame;
    Margins Margin;
    Graphics::TextFactory* Factory = nullptr;
    Graphics::TextFormat* Format = nullptr;
    std::shared_ptr<LayoutCache> Cache = nullptr;
};

enum PlacementCode : std::int32_t { PlaceAtOrigin = 0, PlaceTop = 1, PlaceMiddle = 2, PlaceBottom = 3 };

class SubtitleReader {
public:
    class ISubtitle {
    public:
        virtual std::int64_t GetStartTime() const = 0;
        virtual std::int64_t GetEndTime() const = 0;
        virtual std::pair<std::int32_t, std::int32_t> GetPlacement() const = 0;
        virtual std::pair<float, float> GetOrigin() const = 0;
        virtual std::pair<float, float> GetSize() const = 0;
        virtual void Draw(Graphics::Context& context, Graphics::Color text, Graphics::Color box, float x,
                          float y) = 0;

    protected:
        ~ISubtitle() = default;
    };

    // Equal start times keep their insertion order (std::multimap inserts after equal keys).
    using Collection = std::multimap<std::int64_t, std::shared_ptr<ISubtitle>>;

    virtual ~SubtitleReader() = default;
    virtual Collection Load(const BuildContext& context) = 0;
    // One entry from a subtitle sample's payload, or null.
    virtual std::shared_ptr<ISubtitle> FromSample(std::int64_t start, std::int64_t end,
                                                  std::span<const std::uint8_t> bytes,
                                                  const BuildContext& context) = 0;
};

using ISubtitle = SubtitleReader::ISubtitle;

}  // namespace Captivo
