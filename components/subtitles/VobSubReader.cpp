/*
 * Builds bitmap subtitles from a text index and a block of binary picture data. The constructor
 * reads the index line by line into settings and a table from start time to byte position, keeping
 * the positions of the selected track only. Load then decodes the picture at each position, while
 * FromSample decodes one delivered separately; both use the same colours and finish in MakeEntry,
 * which scales the picture to the frame and settles its end time. Line order matters in the index:
 * a track or delay line affects the timestamps that follow it.
 */
#include "components/subtitles/VobSubReader.h"

#include <algorithm>

#include "components/subtitles/Text.h"

namespace Captivo {

namespace {

using SkipFailed = VobSubReader::Skip::SkipFailed;

// Applied after each digit in Decimal, so long digit runs cannot overflow.
constexpr std::int64_t kIdxNumberLimit = 999'999;

// A value read as a character stream.
class Values {
public:
    // Holds a view only, so the text must outlive this object.
    explicit Values(std::u32string_view text) : t_(text) {}

    void SkipSpace() {
        while (i_ < t_.size() && IsSpace(t_[i_])) {
            ++i_;
        }
    }
    // Reads an optional sign and at least one digit, with no space between them. Digits beyond the
    // limit are still consumed, so 12345678 yields 999999 and reading goes on after the 8.
    std::int64_t Decimal() {
        SkipSpace();
        bool negative = false;
        if (i_ < t_.size() && (t_[i_] == U'-' || t_[i_] == U'+')) {
            negative = t_[i_] == U'-';
            ++i_;
        }
        const std::size_t begin = i_;
        std::int64_t value = 0;
        while (i_ < t_.size() && IsAsciiDigit(t_[i_])) {
            value = std::min(value * 10 + (t_[i_] - U'0'), kIdxNumberLimit);
            ++i_;
        }
        if (i_ == begin) {
            throw SkipFailed();
        }
        return negative ? -value : value;
    }
    // The 0x prefix is optional, but a digit must follow it. A value too large for 64 bits stays
    // at the maximum instead of wrapping round.
    std::uint64_t Hex() {
        SkipSpace();
        if (t_.substr(i_, 2) == U"0x" || t_.substr(i_, 2) == U"0X") {
            i_ += 2;
        }
        const std::size_t begin = i_;
        std::uint64_t value = 0;
        while (i_ < t_.size()) {
            const char32_t c = ToLower(t_[i_]);
            std::uint64_t digit;
            if (IsAsciiDigit(c)) {
                digit = c - U'0';
            } else if (c >= U'a' && c <= U'f') {
                digit = c - U'a' + 10;
            } else {
                break;
            }
            value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | digit;
            ++i_;
        }
        if (i_ == begin) {
            throw SkipFailed();
        }
        return value;
    }
    // Ends at white space only, so a comma directly after the word becomes part of it.
    std::u32string Word() {
        SkipSpace();
        const std::size_t begin = i_;
        while (i_ < t_.size() && !IsSpace(t_[i_])) {
            ++i_;
        }
        if (i_ == begin) {
            throw SkipFailed();
        }
        return std::u32string(t_.substr(begin, i_ - begin));
    }
    // Matches exactly and skips no white space; callers use SkipSpace first where a gap is
    // allowed.
    void Literal(std::u32string_view literal) {
        if (t_.substr(i_, literal.size()) != literal) {
            throw SkipFailed();
        }
        i_ += literal.size();
    }

private:
    std::u32string_view t_;
    std::size_t i_ = 0;
};

// Fields are not held to clock ranges, so 90 minutes simply counts as 5,400,000 ms. 1:02:03:004 is
// 3,723,004 ms before the conversion to ticks.
std::int64_t Time(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t ms) {
    return (h * 3'600'000 + m * 60'000 + s * 1000 + ms) * kTicksPerMillisecond;
}

// Milliseconds are also set off by a colon, not by a comma or a full stop.
std::int64_t ReadClock(Values& v) {
    const std::int64_t h = v.Decimal();
    v.Literal(U":");
    const std::int64_t m = v.Decimal();
    v.Literal(U":");
    const std::int64_t s = v.Decimal();
    v.Literal(U":");
    const std::int64_t ms = v.Decimal();
    return Time(h, m, s, ms);
}

// Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; higher bits are
// ignored. 0xFF0000 is pure red.
Graphics::Color RgbColor(std::uint64_t value, float alpha) {
    return {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f, (value & 0xFF) / 255.0f, alpha};
}

// A decoded picture with a fixed rectangle in frame pixels. It reports that rectangle as its
// origin and size, so the renderer can keep other entries clear of it.
class BitmapEntry final : public ISubtitle {
public:
    BitmapEntry(Graphics::Bitmap bitmap, std::int64_t start, std::int64_t end, Graphics::RectF rect, float opacity)
        : bitmap_(std::move(bitmap)), start_(start), end_(end), rect_(rect), opacity_(opacity) {}

    std::int64_t GetStartTime() const override { return start_; }
    std::int64_t GetEndTime() const override { return end_; }
    std::pair<std::int32_t, std::int32_t> GetPlacement() const override { return {0, PlaceAtOrigin}; }
    std::pair<float, float> GetOrigin() const override { return {rect_.X, rect_.Y}; }
    std::pair<float, float> GetSize() const override { return {rect_.Width, rect_.Height}; }
    // The colours and the position handed in are ignored: the picture has its own pixels, and
    // rect_ already says where it goes.
    void Draw(Graphics::Context& context, Graphics::Color, Graphics::Color, float, float) override {
        context.DrawBitmap(bitmap_, rect_, opacity_, Graphics::Interpolation::Linear);
    }

private:
    Graphics::Bitmap bitmap_;
    std::int64_t start_;
    std::int64_t end_;
    Graphics::RectF rect_;
    float opacity_;
};

}  // namespace

// The selected track has to be stored before parsing, because timestamp lines are compared with it
// as they are read.
VobSubReader::VobSubReader(std::u32string_view idx, std::vector<std::uint8_t> sub, std::u32string selectedTrack)
    : sub_(std::move(sub)), selected_(std::move(selectedTrack)) {
    ParseIdx(idx);
}

void VobSubReader::ParseIdx(std::u32string_view idx) {
    std::size_t pos = 0;
    // The last line needs no line feed: lf becomes the size, and pos then passes it, which ends
    // the loop.
    while (pos <= idx.size()) {
        std::size_t lf = idx.find(U'\n', pos);
        if (lf == std::u32string_view::npos) {
            lf = idx.size();
        }
        const std::u32string line = Trim(idx.substr(pos, lf - pos));
        pos = lf + 1;
        if (line.empty() || line.front() == U'#') {
            continue;
        }
        // Only the first colon separates key and value, so the colons of a clock time stay in the
        // value.
        const std::size_t colon = line.find(U':');
        if (colon == std::u32string::npos) {
            continue;
        }
        try {
            ParseLine(ToLower(std::u32string_view(line).substr(0, colon)), std::u32string_view(line).substr(colon + 1));
        } catch (const SkipFailed&) {
            // Only this line is skipped.
        }
    }
}

// Each branch reads all its values before it changes a field, so a line that fails with SkipFailed
// leaves the settings as they were. Keys arrive in lower case, values as written; unknown keys are
// ignored.
void VobSubReader::ParseLine(std::u32string_view key, std::u32string_view value) {
    Values v(value);
    if (key == U"size") {
        const std::int64_t w = v.Decimal();
        v.Literal(U"x");
        const std::int64_t h = v.Decimal();
        size_[0] = static_cast<float>(w);
        size_[1] = static_cast<float>(h);
    } else if (key == U"org") {
        const std::int64_t x = v.Decimal();
        v.Literal(U",");
        const std::int64_t y = v.Decimal();
        origin_[0] = static_cast<float>(x);
        origin_[1] = static_cast<float>(y);
    } else if (key == U"scale") {
        // One percentage serves both axes, two separated by a comma set them one by one:
        // "50%,100%" gives 0.5 and 1.
        if (value.find(U',') == std::u32string_view::npos) {
            const std::int64_t s = v.Decimal();
            v.Literal(U"%");
            scale_[0] = scale_[1] = static_cast<float>(s) / 100.0f;
        } else {
            const std::int64_t sx = v.Decimal();
            v.Literal(U"%,");
            const std::int64_t sy = v.Decimal();
            v.Literal(U"%");
            scale_[0] = static_cast<float>(sx) / 100.0f;
            scale_[1] = static_cast<float>(sy) / 100.0f;
        }
    } else if (key == U"alpha") {
        const std::int64_t a = v.Decimal();
        v.Literal(U"%");
        opacity_ = static_cast<float>(a) / 100.0f;
    } else if (key == U"align") {
        const std::u32string on = v.Word();
        v.SkipSpace();
        v.Literal(U"at");
        const std::u32string horizontal = v.Word();
        const std::u32string vertical = v.Word();
        // 1, 2 and 3 put the start, middle or end of the picture at the origin. 0 makes MakeEntry
        // use the position stored with the picture.
        hAlign_ = vAlign_ = 0;
        if (on == U"on" || on == U"1") {
            hAlign_ = horizontal == U"left" ? 1 : horizontal == U"center" ? 2 : horizontal == U"right" ? 3 : 0;
            vAlign_ = vertical == U"top" ? 1 : vertical == U"center" ? 2 : vertical == U"bottom" ? 3 : 0;
        }
    } else if (key == U"forced subs") {
        const std::u32string word = ToLower(v.Word());
        forcedOnly_ = word == U"on" || word == U"1";
    } else if (key == U"palette") {
        std::vector<Graphics::Color> colors;
        for (int k = 0; k < 16; ++k) {
            if (k > 0) {
                v.Literal(U",");
            }
            colors.push_back(RgbColor(v.Hex(), 1.0f));
        }
        palette_.insert(palette_.end(), colors.begin(), colors.end());
    } else if (key == U"custom colors") {
        const std::size_t comma = value.find(U',');
        if (comma == std::u32string_view::npos) {
            throw SkipFailed();
        }
        // Cut at the comma rather than read with Word, which would take the comma along.
        const std::u32string word = ToLower(Trim(value.substr(0, comma)));
        Values rest(value.substr(comma));
        rest.Literal(U",");
        rest.SkipSpace();
        rest.Literal(U"tridx:");
        const std::uint64_t tridx = rest.Hex();
        rest.Literal(U",");
        rest.SkipSpace();
        rest.Literal(U"colors:");
        std::vector<Graphics::Color> colors;
        for (int k = 0; k < 4; ++k) {
            if (k > 0) {
                rest.Literal(U",");
            }
            // Each of the four hexadecimal digits carries the flag of one colour in its lowest
            // bit, the first colour in the leftmost digit. 0010 therefore makes the third colour
            // transparent.
            const bool transparent = ((tridx >> (12 - 4 * k)) & 1) != 0;
            colors.push_back(RgbColor(rest.Hex(), transparent ? 0.0f : 1.0f));
        }
        customOn_ = word == U"on" || word == U"1";
        customColors_.insert(customColors_.end(), colors.begin(), colors.end());
    } else if (key == U"id") {
        const std::size_t at = value.find(U"index:");
        if (at != std::u32string_view::npos) {
            // 6 is the length of "index:". Without that part the current track stays, but the
            // delay is still cleared.
            currentTrack_ = Trim(value.substr(at + 6));
        }
        delay_ = 0;
    } else if (key == U"delay") {
        // The sign is taken off and applied to the whole time. Left to Decimal it would affect the
        // hours alone, and -00:00:01:000 would come out as plus one second.
        const std::size_t sign = value.find_first_of(U"-+");
        Values d(sign == std::u32string_view::npos ? value : value.substr(sign + 1));
        const std::int64_t time = ReadClock(d);
        delay_ = sign != std::u32string_view::npos && value[sign] == U'-' ? -time : time;
    } else if (key == U"timestamp") {
        const std::int64_t time = ReadClock(v);
        v.Literal(U",");
        v.SkipSpace();
        v.Literal(U"filepos:");
        const std::uint64_t position = v.Hex();
        // Lines of other tracks are parsed but not stored. If two lines give the same time after
        // the delay, the later position replaces the earlier.
        if (currentTrack_ == selected_) {
            timestamps_[time + delay_] = position;
        }
    }
}

// Sixteen greys from black to white in steps of 17/255, built on the first call and shared
// afterwards.
const std::vector<Graphics::Color>& DefaultDvdPalette() {
    static const std::vector<Graphics::Color> palette = [] {
        std::vector<Graphics::Color> grey;
        for (int i = 0; i < 16; ++i) {
            const float level = static_cast<float>(i * 17) / 255.0f;
            grey.push_back({level, level, level, 1.0f});
        }
        return grey;
    }();
    return palette;
}

// Custom colours come first when switched on, then the palette of the index, then the greys. A new
// decoder is made for each picture, so nothing carries over from the one before.
SpuDecoder VobSubReader::NewDecoder() const {
    SpuDecoder decoder;
    decoder.Colors = customOn_ ? customColors_ : palette_.empty() ? DefaultDvdPalette() : palette_;
    decoder.CustomMode = customOn_;
    return decoder;
}

// Expects a decoder that has already decoded its picture. Returns null for an unforced picture
// when only forced ones are wanted, and for an empty frame, where the scale below could become
// 0/0.
std::shared_ptr<ISubtitle> VobSubReader::MakeEntry(SpuDecoder& d, std::int64_t start, std::int64_t endWithoutStop,
                                                   const BuildContext& context) const {
    if (forcedOnly_ && !d.Forced) {
        return nullptr;
    }
    if (context.Frame.Width == 0 || context.Frame.Height == 0) {
        return nullptr;
    }
    // Without a "size" line the picture is the video the entry is drawn on.
    const float pictureWidth = size_[0] > 0 ? size_[0] : static_cast<float>(context.Frame.Width);
    const float pictureHeight = size_[1] > 0 ? size_[1] : static_cast<float>(context.Frame.Height);
    const float w = static_cast<float>(d.Width()) * scale_[0];
    const float h = static_cast<float>(d.Height()) * scale_[1];
    // extent is already scaled, and the origin is used as given; only the stored position is
    // multiplied by scale. Centred on 360, an extent of 200 starts at 260.
    auto place = [](int alignment, float origin, float extent, float areaStart, float scale, float& a0) {
        switch (alignment) {
            case 1: a0 = origin; break;
            case 2: a0 = origin - extent * 0.5f; break;
            case 3: a0 = origin - extent; break;
            default: a0 = areaStart * scale; break;
        }
    };
    float x0 = 0;
    float y0 = 0;
    place(hAlign_, origin_[0], w, static_cast<float>(d.Left), scale_[0], x0);
    place(vAlign_, origin_[1], h, static_cast<float>(d.Top), scale_[1], y0);
    // Converts picture units to frame pixels: a 720 wide picture on a 1440 wide frame gives 2, so
    // x = 100 becomes 200.
    const float fx = static_cast<float>(context.Frame.Width) / pictureWidth;
    const float fy = static_cast<float>(context.Frame.Height) / pictureHeight;
    const Graphics::RectF rect{x0 * fx, y0 * fy, w * fx, h * fy};
    Graphics::Bitmap bitmap(static_cast<int>(d.Width()), static_cast<int>(d.Height()));
    // Copies one unbroken run of 32-bit pixels, so the bitmap's rows must follow each other
    // without padding.
    std::copy(d.Pixels.begin(), d.Pixels.end(), reinterpret_cast<std::uint32_t*>(bitmap.Pixels()));
    // The picture's own stop delay, in milliseconds from the start, takes precedence over the
    // fallback end.
    const std::int64_t end = d.HasStop ? start + d.StopDelay * kTicksPerMillisecond : endWithoutStop;
    return std::make_shared<BitmapEntry>(std::move(bitmap), start, end, rect, opacity_);
}

// Decodes all stored positions at once; one that fails is left out and the rest still load.
SubtitleReader::Collection VobSubReader::Load(const BuildContext& context) {
    Collection entries;
    for (auto it = timestamps_.begin(); it != timestamps_.end(); ++it) {
        SpuDecoder decoder = NewDecoder();
        if (!DecodeSpu(decoder, sub_, it->second)) {
            continue;
        }
        const auto next = std::next(it);
        std::int64_t endWithoutStop = it->first + kMissingStopDuration;
        if (next != timestamps_.end()) {
            // A picture with no stop gives way to the next timestamp, even if that one yields no
            // entry.
            endWithoutStop = std::min(endWithoutStop, next->first);
        }
        if (auto entry = MakeEntry(decoder, it->first, endWithoutStop, context)) {
            entries.emplace(it->first, std::move(entry));
        }
    }
    return entries;
}

std::shared_ptr<ISubtitle> VobSubReader::FromSample(std::int64_t start, std::int64_t end,
                                                    std::span<const std::uint8_t> bytes, const BuildContext& context) {
    SpuDecoder decoder = NewDecoder();
    // The length is tested before the four bytes are read, so a short sample is taken as a bare
    // unit.
    const bool packed = bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0xBA;
    const auto unit = packed ? ReadSpuPacket(bytes, 0) : ReadBareSpu(bytes);
    if (!unit || !DecodeSpu(decoder, *unit)) {
        return nullptr;
    }
    // A length of one tick or less counts as unknown and gets the default duration.
    const std::int64_t endWithoutStop = end - start > 1 ? end : start + kMissingStopDuration;
    return MakeEntry(decoder, start, endWithoutStop, context);
}

}  // namespace Captivo
