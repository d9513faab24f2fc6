/*
 * Turns the marked-up text of one cue into an entry that can be placed and drawn.
 * CreateTextSubtitle has PrepareCue strip override blocks, replace escapes and parse tags into a
 * tree whose root holds the visible text; it lays that text out, then ApplyFormatting walks the
 * tree and sets fonts, styles and colours on ranges of the layout. TextEntry takes the finished
 * layout and measures it. The tree's positions fit only the text as parsed, so replacements come
 * before parsing. The shared text format is altered only while the layout is created.
 */
#include "components/subtitles/TextSubtitle.h"

#include <algorithm>
#include <array>
#include <climits>

#include "components/subtitles/Text.h"

namespace Captivo {

namespace {

// Digits and spaces cannot start a name, so "<3" and "a < b" stay text.
bool IsNameStart(char32_t c) { return c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Gives 0 at or past the end, so callers may pass an index beyond the text.
std::size_t WordRun(std::u32string_view t, std::size_t i) {
    std::size_t e = i;
    while (e < t.size() && IsWordChar(t[e])) {
        ++e;
    }
    return e - i;
}

// The tags ApplyFormatting acts on; the two lists must match. ParseMarkup uses this to decide
// whether an unclosed tag is hidden or shown.
bool IsTableTag(std::u32string_view name) {
    return name == U"b" || name == U"i" || name == U"u" || name == U"s" || name == U"font";
}

// Name must be in lower case, because ParseColor lower-cases the value before comparing.
struct NamedColor {
    std::u32string_view Name;
    std::uint32_t Rgb;
};

constexpr std::array<NamedColor, 33> kNamedColors = {{
    {U"beige", 0xF5F5DC},     {U"black", 0x000000},   {U"blue", 0x0000FF},    {U"brown", 0xA52A2A},
    {U"chocolate", 0xD2691E}, {U"coral", 0xFF7F50},   {U"crimson", 0xDC143C}, {U"cyan", 0x00FFFF},
    {U"gold", 0xFFD700},      {U"gray", 0x808080},    {U"green", 0x008000},   {U"ivory", 0xFFFFF0},
    {U"lavender", 0xE6E6FA},  {U"lime", 0x00FF00},    {U"linen", 0xFAF0E6},   {U"magenta", 0xFF00FF},
    {U"maroon", 0x800000},    {U"navy", 0x000080},    {U"olive", 0x808000},   {U"orange", 0xFFA500},
    {U"pink", 0xFFC0CB},      {U"plum", 0xDDA0DD},    {U"purple", 0x800080},  {U"red", 0xFF0000},
    {U"salmon", 0xFA8072},    {U"silver", 0xC0C0C0},  {U"snow", 0xFFFAFA},    {U"tan", 0xD2B48C},
    {U"tomato", 0xFF6347},    {U"violet", 0xEE82EE},  {U"wheat", 0xF5DEB3},   {U"white", 0xFFFFFF},
    {U"yellow", 0xFFFF00},
}};

// Base-16 wcstol with a 32-bit long: white space, sign, optional 0x, saturating.
std::uint32_t ReadHex32(std::u32string_view t) {
    std::size_t i = 0;
    while (i < t.size() && IsSpace(t[i])) {
        ++i;
    }
    bool negative = false;
    if (i < t.size() && (t[i] == U'-' || t[i] == U'+')) {
        negative = t[i] == U'-';
        ++i;
    }
    // The length test asks for two remaining characters. Only a lower-case x is matched, which
    // suffices because ParseColor passes lower-cased text.
    if (i + 2 < t.size() + 1 && t.substr(i, 2) == U"0x") {
        ++i;
        ++i;
    }
    std::int64_t value = 0;
    while (i < t.size()) {
        const char32_t c = ToLower(t[i]);
        int digit;
        if (IsAsciiDigit(c)) {
            digit = static_cast<int>(c - U'0');
        } else if (c >= U'a' && c <= U'f') {
            digit = static_cast<int>(c - U'a') + 10;
        } else {
            break;
        }
        // Saturates at 0x7FFFFFFF, so the cast below fits with either sign. 80FF0000 would exceed
        // that and becomes 7FFFFFFF, which FromRgb turns into white.
        value = std::min<std::int64_t>(value * 16 + digit, INT32_MAX);
        ++i;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(negative ? -value : value));
}

Graphics::Color FromRgb(std::uint32_t rgb) {
    return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f};
}

// Linear in the text's length, however many occurrences it holds.
void Replace(std::u32string& text, std::u32string_view what, std::u32string_view with) {
    std::size_t pos = text.find(what);
    if (pos == std::u32string::npos) {
        return;
    }
    std::u32string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    // The search resumes after the match in the old text, so inserted text is not searched again.
    // The searched string must not be empty, or copied would stop advancing.
    for (; pos != std::u32string::npos; pos = text.find(what, copied)) {
        out.append(text, copied, pos - copied);
        out.append(with);
        copied = pos + what.size();
    }
    out.append(text, copied);
    text = std::move(out);
}

class TextEntry final : public ISubtitle {
public:
    TextEntry(std::int64_t start, std::int64_t end, std::unique_ptr<Graphics::TextLayout> layout, std::int32_t code,
              float margin)
        : start_(start), end_(end), layout_(std::move(layout)), code_(code), margin_(margin) {
        // Measured once, so formatting has to be complete before the entry is made.
        const Graphics::TextMetrics metrics = layout_->GetMetrics();
        left_ = metrics.Left;
        width_ = metrics.Width;
        height_ = metrics.Height;
    }

    std::int64_t GetStartTime() const override { return start_; }
    std::int64_t GetEndTime() const override { return end_; }
    std::pair<std::int32_t, std::int32_t> GetPlacement() const override { return {0, code_}; }
    std::pair<float, float> GetOrigin() const override { return {left_ + margin_, 0.0f}; }
    std::pair<float, float> GetSize() const override { return {width_, height_}; }
    void Draw(Graphics::Context& context, Graphics::Color text, Graphics::Color box, float x, float y) override {
        context.FillRectangle({x, y, width_, height_}, box);
        // The layout spans the frame between the margins and aligns the text inside itself, so it
        // is drawn from the margin and not from x. With a margin of 40 and a measured left of 620,
        // the text starts at 660, which is the x GetOrigin reports.
        context.DrawLayout(margin_, y, *layout_, text);
    }

private:
    std::int64_t start_;
    std::int64_t end_;
    std::unique_ptr<Graphics::TextLayout> layout_;
    std::int32_t code_;
    float left_ = 0;
    float margin_;
    float width_ = 0;
    float height_ = 0;
};

}  // namespace

// Removes {\an8}, {\word} and {Y:word}; other braces, such as {\pos(10,20)}, stay text. Returns
// what is left and the first alignment digit.
OverrideResult RemoveOverrideBlocks(std::u32string_view t) {
    OverrideResult result;
    std::size_t copied = 0;
    std::size_t i = 0;
    while ((i = t.find(U'{', i)) != std::u32string_view::npos) {
        std::size_t end = 0;  // one past the block
        std::optional<int> digit;
        if (i + 1 < t.size() && t[i + 1] == U'\\') {
            const std::size_t j = i + 2;
            // Tested before the general word form, which would also match {\an8} but lose the
            // digit. {\an10} falls through to it and is removed without an alignment.
            if (t.substr(j, 2) == U"an" && j + 3 < t.size() && IsAsciiDigit(t[j + 2]) && t[j + 3] == U'}') {
                end = j + 4;
                digit = static_cast<int>(t[j + 2] - U'0');
            } else if (const std::size_t w = WordRun(t, j); w > 0 && j + w < t.size() && t[j + w] == U'}') {
                end = j + w + 1;
            }
        } else if (t.substr(i + 1, 2) == U"Y:") {
            const std::size_t j = i + 3;
            if (const std::size_t w = WordRun(t, j); w > 0 && j + w < t.size() && t[j + w] == U'}') {
                end = j + w + 1;
            }
        }
        if (end == 0) {
            ++i;
            continue;
        }
        result.Text.append(t.substr(copied, i - copied));
        if (digit && !result.Alignment) {
            result.Alignment = digit;
        }
        copied = i = end;
    }
    result.Text.append(t.substr(copied));
    return result;
}

// A node's Text gathers its own characters and those of closed children; Position is where that
// text starts in the parent. Nothing is added to a parent while a child is open, so the size noted
// at opening stays right. "a<b>c</b>d" gives a root of "acd" and a node b with "c" at 1.
std::shared_ptr<SrtFormat> ParseMarkup(std::u32string_view t) {
    auto root = std::make_shared<SrtFormat>();
    SrtFormat* current = root.get();
    int depth = 0;
    // Names of the tags opened past the depth limit, innermost last: their closing tags stay text too.
    std::vector<std::u32string> literal;
    std::size_t copied = 0;
    std::size_t i = 0;
    while ((i = t.find(U'<', i)) != std::u32string_view::npos) {
        std::size_t end = 0;
        bool opening = false;
        std::u32string_view name;
        if (i + 1 < t.size() && IsNameStart(t[i + 1])) {
            // An opening tag runs to the next '>', wherever that is, so that attributes are
            // included; without one the '<' is text.
            const std::size_t close = t.find(U'>', i + 1);
            if (close != std::u32string_view::npos) {
                opening = true;
                name = t.substr(i + 1, 1 + WordRun(t, i + 2));
                end = close + 1;
            }
        } else if (i + 2 < t.size() && t[i + 1] == U'/' && IsNameStart(t[i + 2])) {
            const std::size_t w = 1 + WordRun(t, i + 3);
            if (i + 2 + w < t.size() && t[i + 2 + w] == U'>') {
                name = t.substr(i + 2, w);
                end = i + 3 + w;
            }
        }
        if (end == 0) {
            ++i;
            continue;
        }
        // The text before the tag has to be added first, since Position is taken from the size of
        // current->Text.
        current->Text.append(t.substr(copied, i - copied));
        const std::u32string_view match = t.substr(i, end - i);
        if (opening) {
            if (depth >= kMaxMarkupDepth) {
                current->Text.append(match);
                literal.push_back(ToLower(name));
            } else {
                auto node = std::make_shared<SrtFormat>();
                node->Name = ToLower(name);
                node->TagText = std::u32string(match);
                node->Position = static_cast<std::int32_t>(current->Text.size());
                node->Parent = current;
                current->Children.push_back(node);
                current = node.get();
                ++depth;
            }
        } else if (!literal.empty() && name == literal.back()) {
            current->Text.append(match);
            literal.pop_back();
        } else if (current != root.get() && name == current->Name) {
            current->Parent->Text.append(current->Text);
            current = current->Parent;
            --depth;
        } else {
            // A closing tag that does not match the innermost open tag is kept as text.
            current->Text.append(match);
        }
        copied = i = end;
    }
    current->Text.append(t.substr(copied));
    // Tags still open at the end are closed from the inside out, so each text is complete before
    // it joins its parent's.
    while (current != root.get()) {
        // An unknown tag that is never closed is shown again as written. In "x<q>y<b>z" the q node
        // becomes "<q>yz" and its child moves from 1 to 4.
        if (!IsTableTag(current->Name)) {
            current->Text.insert(0, current->TagText);
            for (auto& child : current->Children) {
                child->Position += static_cast<std::int32_t>(current->TagText.size());
            }
        }
        current->Parent->Text.append(current->Text);
        current = current->Parent;
    }
    return root;
}

// Gives a colour for whatever it is passed: names are tried first, then hex digits up to the first
// other character, so "teal", which is not in the table, reads as 0 and gives black.
Graphics::Color ParseColor(std::u32string_view value) {
    const std::u32string lower = ToLower(value);
    for (const NamedColor& named : kNamedColors) {
        if (named.Name == lower) {
            return FromRgb(named.Rgb);
        }
    }
    std::u32string_view digits = lower;
    if (!digits.empty() && digits.front() == U'#') {
        digits.remove_prefix(1);
    }
    return FromRgb(ReadHex32(digits));
}

namespace {

// Reads name=value pairs from the whole tag; the word "font" has no '=' after it and is passed
// over.
void ApplyFontAttributes(std::u32string_view tag, Graphics::TextLayout& layout, Graphics::TextRange range) {
    std::size_t i = 0;
    while (i < tag.size()) {
        if (!IsWordChar(tag[i])) {
            ++i;
            continue;
        }
        const std::size_t nameEnd = i + WordRun(tag, i);
        std::size_t j = nameEnd;
        while (j < tag.size() && IsSpace(tag[j])) {
            ++j;
        }
        if (j >= tag.size() || tag[j] != U'=') {
            i = nameEnd;
            continue;
        }
        ++j;
        while (j < tag.size() && IsSpace(tag[j])) {
            ++j;
        }
        std::u32string_view value;
        std::size_t end = 0;
        if (j < tag.size() && (tag[j] == U'\'' || tag[j] == U'"')) {
            const char32_t quote = tag[j];
            std::size_t k = j + 1;
            while (k < tag.size() && tag[k] != quote && tag[k] != U'\n') {
                ++k;
            }
            if (k < tag.size() && tag[k] == quote && k > j + 1) {
                value = tag.substr(j + 1, k - j - 1);
                end = k + 1;
            }
        } else {
            // '#' is not a word character, so it is stepped over before the run is measured, yet
            // kept in the value.
            const std::size_t v = j < tag.size() && tag[j] == U'#' ? j + 1 : j;
            const std::size_t w = WordRun(tag, v);
            if (w > 0) {
                value = tag.substr(j, v + w - j);
                end = v + w;
            }
        }
        if (end == 0) {
            // Goes on right after the name, so a later pair is still found when this value is
            // unusable.
            i = nameEnd;
            continue;
        }
        const std::u32string attribute = ToLower(tag.substr(i, nameEnd - i));
        if (attribute == U"face") {
            layout.SetFontFamilyName(range, ToUtf8(value));
        } else if (attribute == U"size") {
            const std::int64_t size = ReadDecimal(value, 1'000'000);
            // ReadDecimal gives 0 for a value without digits; such sizes, and negative ones, leave
            // the font size alone.
            if (size > 0) {
                layout.SetFontSize(range, std::clamp(static_cast<float>(size), kMinFontSize, kMaxFontSize));
            }
        } else if (attribute == U"color") {
            layout.SetForeground(range, ParseColor(value));
        }
        i = end;
    }
}

}  // namespace

// The offset is where node.Text starts in the whole text, and a child's Position adds to it. In
// "a<i>b<b>c</b></i>" b lies at 0 + 1 + 1 = 2. A node is applied before its children, so inner
// tags come last.
void ApplyFormatting(const SrtFormat& node, Graphics::TextLayout& layout, std::uint32_t offset) {
    const Graphics::TextRange range{offset, static_cast<std::uint32_t>(node.Text.size())};
    if (node.Name == U"b") {
        layout.SetFontWeight(range, Graphics::FontWeightBold);
    } else if (node.Name == U"i") {
        layout.SetFontStyle(range, Graphics::FontStyle::Italic);
    } else if (node.Name == U"u") {
        layout.SetUnderline(range, true);
    } else if (node.Name == U"s") {
        layout.SetStrikethrough(range, true);
    } else if (node.Name == U"font") {
        ApplyFontAttributes(node.TagText, layout, range);
    }
    for (const auto& child : node.Children) {
        ApplyFormatting(*child, layout, offset + static_cast<std::uint32_t>(std::max(child->Position, 0)));
    }
}

PreparedCue PrepareCue(std::u32string_view text) {
    PreparedCue cue;
    OverrideResult stripped = RemoveOverrideBlocks(text);
    cue.Alignment = stripped.Alignment;
    // Trimmed after the blocks are gone, which can expose spaces, and before \h is replaced, since
    // its U+00A0 counts as white space and would be cut at the ends.
    std::u32string body = Trim(stripped.Text);
    Replace(body, U"\\h", U"\u00A0");
    Replace(body, U"\\N", U"\r\n");
    cue.Markup = ParseMarkup(body);
    if (cue.Markup->Text.size() > kMaxCueCharacters) {
        // Past the cap the text is not laid out at all; the ranges of the tags are clipped to it.
        cue.Markup->Text.resize(kMaxCueCharacters);
        cue.Markup->Text.push_back(U'\u2026');
    }
    return cue;
}

std::shared_ptr<ISubtitle> CreateTextSubtitle(std::int64_t start, std::int64_t end, std::u32string_view text,
                                              const BuildContext& context) {
    if (context.Factory == nullptr || context.Format == nullptr) {
        return nullptr;
    }
    Graphics::TextFormat& format = *context.Format;
    const Graphics::TextAlignment remembered = format.Alignment;
    const PreparedCue cue = PrepareCue(text);
    std::int32_t code = PlaceBottom;
    if (cue.Alignment) {
        const int n = *cue.Alignment;
        // Digits follow a numeric keypad: 8 gives PlaceTop, and 8 % 3 = 2 gives Center.
        code = n < 4 ? PlaceBottom : n < 7 ? PlaceMiddle : PlaceTop;
        format.Alignment = n % 3 == 1   ? Graphics::TextAlignment::Leading
                           : n % 3 == 2 ? Graphics::TextAlignment::Center
                                        : Graphics::TextAlignment::Trailing;
    }
    const SrtFormat& root = *cue.Markup;
    // Signed 64-bit arithmetic, so that margins larger than the frame do not wrap the unsigned
    // width.
    const std::int64_t maxWidth =
        static_cast<std::int64_t>(context.Frame.Width) - 2 * static_cast<std::int64_t>(context.Margin.X);
    const std::int64_t maxHeight =
        static_cast<std::int64_t>(context.Frame.Height) - 2 * static_cast<std::int64_t>(context.Margin.Y);
    std::unique_ptr<Graphics::TextLayout> layout;
    try {
        layout = context.Factory->CreateTextLayout(ToUtf8(root.Text), format, static_cast<float>(maxWidth),
                                                   static_cast<float>(maxHeight));
    } catch (const std::exception&) {
        layout.reset();
    }
    // Restored before the null return as well, because other entries are built with the same
    // format.
    format.Alignment = remembered;
    if (!layout) {
        return nullptr;
    }
    ApplyFormatting(root, *layout, 0);
    return std::make_shared<TextEntry>(start, end, std::move(layout), code, static_cast<float>(context.Margin.X));
}

}  // namespace Captivo
