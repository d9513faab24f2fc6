/*
 * Splits SRT text into entries keyed by start time. Load walks from header to header, and the body
 * of an entry is whatever lies between its time line and the next number line. With a cache in the
 * context, entries keep only an offset and length into the shared UTF-8 text and build their
 * layout through the cache on first use; without one, each is built at once. FromSample skips the
 * header search, because its caller supplies the times.
 */
#include "components/subtitles/SrtReader.h"

#include <algorithm>

#include "components/subtitles/LayoutCache.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitle.h"

namespace Captivo {

namespace {

template <typename Char>
using View = std::basic_string_view<Char>;

template <typename Char>
bool IsDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

// \d+ at i, saturated.
template <typename Char>
bool Number(View<Char> t, std::size_t& i, std::int64_t& value) {
    const std::size_t begin = i;
    value = 0;
    while (i < t.size() && IsDigit(t[i])) {
        // Clamping at each step keeps the product small however many digits follow: once at
        // 999,999 the value stays there while the remaining digits are still consumed.
        value = std::min<std::int64_t>(value * 10 + (t[i] - Char('0')), kSrtNumberLimit);
        ++i;
    }
    return i > begin;
}

// Moves i only on a full match, so a caller can try another literal at the same place, as the
// line-end test in MatchHeaderAt does.
template <typename Char>
bool Literal(View<Char> t, std::size_t& i, std::string_view literal) {
    if (t.size() - std::min(i, t.size()) < literal.size()) {
        return false;
    }
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (t[i + k] != static_cast<Char>(literal[k])) {
            return false;
        }
    }
    i += literal.size();
    return true;
}

// h:m:s[,.]ms
template <typename Char>
bool ClockTime(View<Char> t, std::size_t& i, std::int64_t& time) {
    std::int64_t h, m, s, ms;
    if (!Number(t, i, h) || !Literal(t, i, ":") || !Number(t, i, m) || !Literal(t, i, ":") || !Number(t, i, s)) {
        return false;
    }
    if (i >= t.size() || (t[i] != Char(',') && t[i] != Char('.'))) {
        return false;
    }
    ++i;
    if (!Number(t, i, ms)) {
        return false;
    }
    // 00:01:02,500 gives 62,500 ms, or 625,000,000 ticks. Minutes and seconds are not held below
    // 60, and the last field counts whole milliseconds, so ",5" means 5 ms.
    time = ((h * 3600 + m * 60 + s) * 1000 + ms) * kTicksPerMillisecond;
    return true;
}

// The number must fill its line, but its value is not used, so numbering may repeat or jump. On
// failure header may be partly written; Begin is left to FindHeader.
template <typename Char>
bool MatchHeaderAt(View<Char> t, std::size_t i, SrtHeader& header) {
    std::int64_t number;
    if (!Number(t, i, number)) {
        return false;
    }
    if (!Literal(t, i, "\r\n") && !Literal(t, i, "\n")) {
        return false;
    }
    if (!ClockTime(t, i, header.Start) || !Literal(t, i, " --> ") || !ClockTime(t, i, header.Stop)) {
        return false;
    }
    // Anything after the stop time up to the line end is skipped. A time line that ends the text
    // without LF is no header.
    const std::size_t lf = t.find(Char('\n'), i);
    if (lf == View<Char>::npos) {
        return false;
    }
    header.End = lf + 1;
    return true;
}

// Tries each line start in turn, so from must itself be one. Dialogue that is just a number is not
// taken for a header unless a time line comes next.
template <typename Char>
bool FindHeader(View<Char> text, std::size_t from, SrtHeader& header) {
    std::size_t line = from;
    while (line < text.size()) {
        if (MatchHeaderAt(text, line, header)) {
            header.Begin = line;
            return true;
        }
        const std::size_t lf = text.find(Char('\n'), line);
        if (lf == View<Char>::npos) {
            return false;
        }
        line = lf + 1;
    }
    return false;
}

// What the text of one entry needs to be laid out later.
struct LazySource {
    std::shared_ptr<const std::string> Text;
    BuildContext Context;
};

// An entry whose layout is made when it is first placed or drawn, and kept in the renderer's cache.
class LazyTextEntry final : public ISubtitle {
public:
    LazyTextEntry(std::int64_t start, std::int64_t end, std::size_t offset, std::size_t length,
                  std::shared_ptr<const LazySource> source)
        : start_(start), end_(end), offset_(offset), length_(length), source_(std::move(source)) {}
    LazyTextEntry(const LazyTextEntry&) = delete;
    LazyTextEntry& operator=(const LazyTextEntry&) = delete;
    // The cache is given the entry's address as its key, and a later entry may get the same
    // address, so the layout has to go with the entry.
    ~LazyTextEntry() { source_->Context.Cache->Forget(this); }

    std::int64_t GetStartTime() const override { return start_; }
    std::int64_t GetEndTime() const override { return end_; }
    std::pair<std::int32_t, std::int32_t> GetPlacement() const override {
        const auto built = Built();
        // An entry whose layout could not be made sits at the bottom with zero size and draws
        // nothing.
        return built ? built->GetPlacement() : std::pair<std::int32_t, std::int32_t>{0, PlaceBottom};
    }
    std::pair<float, float> GetOrigin() const override {
        const auto built = Built();
        return built ? built->GetOrigin() : std::pair<float, float>{0, 0};
    }
    std::pair<float, float> GetSize() const override {
        const auto built = Built();
        return built ? built->GetSize() : std::pair<float, float>{0, 0};
    }
    void Draw(Graphics::Context& context, Graphics::Color text, Graphics::Color box, float x, float y) override {
        if (const auto built = Built()) {
            built->Draw(context, text, box, x, y);
        }
    }

private:
    // Returns an owning pointer, so callers hold the layout for the length of their call. Offsets
    // are bytes of the UTF-8 text, so the slice is cut first and decoded afterwards.
    std::shared_ptr<ISubtitle> Built() const {
        return source_->Context.Cache->Get(this, [this] {
            const std::u32string text = FromUtf8(std::string_view(*source_->Text).substr(offset_, length_));
            return CreateTextSubtitle(start_, end_, text, source_->Context);
        });
    }

    std::int64_t start_;
    std::int64_t end_;
    std::size_t offset_;
    std::size_t length_;
    std::shared_ptr<const LazySource> source_;
};

}  // namespace

bool FindSrtHeader(std::u32string_view text, std::size_t from, SrtHeader& header) {
    return FindHeader(text, from, header);
}

bool FindSrtHeader(std::string_view text, std::size_t from, SrtHeader& header) {
    return FindHeader(text, from, header);
}

SrtReader::SrtReader(std::u32string_view text) : text_(std::make_shared<const std::string>(ToUtf8(text))) {}

SrtReader::SrtReader(std::string utf8) : text_(std::make_shared<const std::string>(std::move(utf8))) {}

std::u32string_view StripSsaEventFields(std::u32string_view text) {
    std::size_t commas = 0;
    std::size_t pos = 0;
    // Only text whose first two fields are non-empty runs of digits counts as an event line;
    // otherwise dialogue with commas could lose its beginning.
    for (int field = 0; field < 2; ++field) {
        const std::size_t comma = text.find(U',', pos);
        if (comma == std::u32string_view::npos || comma == pos) {
            return text;
        }
        for (std::size_t k = pos; k < comma; ++k) {
            if (!IsAsciiDigit(text[k])) {
                return text;
            }
        }
        pos = comma + 1;
        ++commas;
    }
    // Eight commas precede the text, and later ones belong to it: "12,0,Default,,0,0,0,,Hi, you"
    // gives "Hi, you".
    while (commas < 8) {
        const std::size_t comma = text.find(U',', pos);
        if (comma == std::u32string_view::npos) {
            return text;
        }
        pos = comma + 1;
        ++commas;
    }
    return text.substr(pos);
}

SubtitleReader::Collection SrtReader::Load(const BuildContext& context) {
    Collection entries;
    const std::string_view text = *text_;
    std::shared_ptr<const LazySource> source;
    if (context.Cache) {
        source = std::make_shared<const LazySource>(LazySource{text_, context});
    }
    SrtHeader header;
    if (!FindSrtHeader(text, 0, header)) {
        return entries;
    }
    for (;;) {
        SrtHeader next;
        const bool more = FindSrtHeader(text, header.End, next);
        const std::size_t textEnd = more ? next.Begin : text.size();
        if (header.Start != header.Stop) {
            std::shared_ptr<ISubtitle> entry;
            if (source) {
                entry = std::make_shared<LazyTextEntry>(header.Start, header.Stop, header.End, textEnd - header.End,
                                                        source);
            } else {
                entry = CreateTextSubtitle(header.Start, header.Stop,
                                           FromUtf8(text.substr(header.End, textEnd - header.End)), context);
            }
            if (entry) {
                // The hint makes insertion cheap for files in time order; an entry out of order
                // still goes to its sorted place, after equal start times.
                entries.emplace_hint(entries.end(), header.Start, std::move(entry));
            }
        }
        if (!more) {
            break;
        }
        header = next;
    }
    return entries;
}

std::shared_ptr<ISubtitle> SrtReader::FromSample(std::int64_t start, std::int64_t end,
                                                 std::span<const std::uint8_t> bytes, const BuildContext& context) {
    const std::u32string text = DecodeSubtitleText(bytes);
    return CreateTextSubtitle(start, end, StripSsaEventFields(text), context);
}

}  // namespace Captivo
