#pragma once
#include <map>
#include <string>
#include <vector>

#include "components/subtitles/SpuDecoder.h"
#include "components/subtitles/SubtitleReader.h"

namespace Captivo {

// A unit without a stop command is shown at most this long.
inline constexpr std::int64_t kMissingStopDuration = 5 * 10'000'000LL;

// The colours of an index without a "palette" line: the 16 grey levels DVD players start from
// (index i is grey i × 17).
const std::vector<Graphics::Color>& DefaultDvdPalette();

class VobSubReader final : public SubtitleReader {
public:
    // A malformed index value skips only its own line.
    class Skip {
    public:
        class SkipFailed {};
    };

    VobSubReader(std::u32string_view idx, std::vector<std::uint8_t> sub, std::u32string selectedTrack);

    Collection Load(const BuildContext& context) override;
    std::shared_ptr<ISubtitle> FromSample(std::int64_t start, std::int64_t end, std::span<const std::uint8_t> bytes,
                                          const BuildContext& context) override;

    // What the index set (for tests).
    float PictureWidth() const { return size_[0]; }
    float PictureHeight() const { return size_[1]; }
    const std::vector<Graphics::Color>& Palette() const { return palette_; }
    const std::vector<Graphics::Color>& CustomColors() const { return customColors_; }
    bool CustomColorsOn() const { return customOn_; }
    bool ForcedOnly() const { return forcedOnly_; }
    int HorizontalAlignment() const { return hAlign_; }
    int VerticalAlignment() const { return vAlign_; }
    float Opacity() const { return opacity_; }
    const std::map<std::int64_t, std::uint64_t>& Timestamps() const { return timestamps_; }

private:
    void ParseIdx(std::u32string_view idx);
    void ParseLine(std::u32string_view key, std::u32string_view value);
    // The entry of a decoded unit; endWithoutStop is used when the unit has no stop command.
    std::shared_ptr<ISubtitle> MakeEntry(SpuDecoder& decoder, std::int64_t start, std::int64_t endWithoutStop,
                                         const BuildContext& context) const;
    SpuDecoder NewDecoder() const;

    std::vector<std::uint8_t> sub_;
    std::u32string selected_;
    float size_[2] = {0, 0};
    float origin_[2] = {0, 0};
    float scale_[2] = {1.0f, 1.0f};
    float opacity_ = 1.0f;
    int hAlign_ = 0;
    int vAlign_ = 0;
    bool forcedOnly_ = false;
    std::vector<Graphics::Color> palette_;
    bool customOn_ = false;
    std::vector<Graphics::Color> customColors_;
    std::map<std::int64_t, std::uint64_t> timestamps_;
    // Index reading state.
    std::u32string currentTrack_;
    std::int64_t delay_ = 0;
};

}  // namespace Captivo
