#include <gtest/gtest.h>

#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitle.h"

namespace Captivo {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TextDecodingTest, Utf8Windows1252AndByteOrderMark) {
    EXPECT_EQ(DecodeSubtitleText(Bytes("caf\xC3\xA9")), U"café");
    EXPECT_EQ(DecodeSubtitleText(Bytes("\xEF\xBB\xBF" "abc")), U"abc");
    EXPECT_EQ(DecodeSubtitleText(Bytes("\xEF\xBB\xBF")), U"");
    // Invalid UTF-8 is read as Windows-1252: é, the euro sign, and an undefined byte.
    EXPECT_EQ(DecodeSubtitleText(Bytes("caf\xE9 \x80 \x81")), U"café € \uFFFD");
    // Overlong forms and surrogates are not UTF-8.
    EXPECT_FALSE(IsValidUtf8(Bytes("\xC0\xAF")));
    EXPECT_FALSE(IsValidUtf8(Bytes("\xED\xA0\x80")));
    EXPECT_FALSE(IsValidUtf8(Bytes("\xE2\x82")));
    EXPECT_EQ(ToUtf8(U"café €"), "caf\xC3\xA9 \xE2\x82\xAC");
}

std::vector<SrtHeader> Headers(std::u32string_view text) {
    std::vector<SrtHeader> headers;
    SrtHeader h;
    std::size_t from = 0;
    while (FindSrtHeader(text, from, h)) {
        headers.push_back(h);
        from = h.End;
    }
    return headers;
}

struct Built {
    Graphics::TextFactory factory;
    Graphics::TextFormat format;
    BuildContext Context(std::uint32_t w = 640, std::uint32_t h = 360) {
        format.Size = 18;
        format.Alignment = Graphics::TextAlignment::Center;
        return BuildContext{{w, h}, {20, 20}, &factory, &format};
    }
};

struct Entry {
    std::int64_t Start;
    std::int64_t End;
};

std::vector<Entry> Load(std::string_view srt) {
    Built built;
    SrtReader reader(DecodeSubtitleText(Bytes(srt)));
    std::vector<Entry> out;
    for (const auto& [start, entry] : reader.Load(built.Context())) {
        EXPECT_EQ(start, entry->GetStartTime());
        out.push_back({entry->GetStartTime(), entry->GetEndTime()});
    }
    return out;
}

std::string Utf16(std::u32string_view text, bool little, bool bom) {
    std::string out;
    auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    };
    if (bom) {
        unit(0xFEFF);
    }
    for (char32_t c : text) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

template <typename Char>
std::basic_string<Char> Repeat(std::basic_string_view<Char> line, int times) {
    std::basic_string<Char> out;
    for (int i = 0; i < times; ++i) {
        out += line;
    }
    return out;
}
std::string Repeat(const char* line, int times) { return Repeat(std::string_view(line), times); }
std::u32string Repeat(const char32_t* line, int times) { return Repeat(std::u32string_view(line), times); }

TEST(TextDecodingTest, Utf16StrayBytesWindows1252AndLineEnds) {
    const std::u32string srt = U"1\r\n00:00:01,000 --> 00:00:02,000\r\nCafé \U0001F600 ☺\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string text;
    };
    const std::string cafe = Repeat("Caf\xC3\xA9 au lait\n", 80);  // 1 120 bytes, 80 multi-byte sequences
    const Case cases[] = {
        {"UTF-16 LE with a mark", Utf16(srt, true, true), srt},
        {"UTF-16 BE with a mark", Utf16(srt, false, true), srt},
        {"UTF-16 LE without a mark", Utf16(srt, true, false), srt},
        {"UTF-16 BE without a mark", Utf16(srt, false, false), srt},
        {"UTF-16 with a lone surrogate", Utf16(U"ab", true, true) + std::string("\x00\xD8", 2), U"ab\uFFFD"},
        // One stray byte in a UTF-8 file: that byte alone is replaced.
        {"UTF-8 with one stray byte", cafe + "\xFF" + cafe,
         Repeat(U"Café au lait\n", 80) + U"\uFFFD" + Repeat(U"Café au lait\n", 80)},
        {"UTF-8 with a broken sequence", cafe + "\xE2\x82" + cafe,
         Repeat(U"Café au lait\n", 80) + U"\uFFFD" + Repeat(U"Café au lait\n", 80)},
        // Too many bad bytes, or no valid multi-byte sequence: Windows-1252.
        {"Windows-1252 with accented letters", "Caf\xE9 cr\xE8me br\xFBl\xE9" "e\n", U"Café crème brûlée\n"},
        {"stray bytes too dense for UTF-8", "Caf\xC3\xA9 \xE9\xE8", U"CafÃ© éè"},
        // Line ends: CR LF and LF stay, a CR alone is a line end.
        {"LF", "a\nb\n", U"a\nb\n"},
        {"CR LF", "a\r\nb\r\n", U"a\r\nb\r\n"},
        {"CR", "a\rb\r", U"a\nb\n"},
        {"CR CR LF", "a\r\r\nb", U"a\n\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeSubtitleText(Bytes(c.bytes)), c.text);
    }
    // The files parse: one entry each, the same as the UTF-8 file.
    for (const Case& c : std::span(cases, 4)) {
        SCOPED_TRACE(c.name);
        Built built;
        SrtReader reader(DecodeSubtitleText(Bytes(c.bytes)));
        EXPECT_EQ(reader.Load(built.Context()).size(), 1u);
    }
    const std::string twoEntries = "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,500\nB\n";
    for (std::string_view end : {"\n", "\r\n", "\r"}) {
        std::string file;
        for (char ch : twoEntries) {
            file += ch == '\n' ? std::string(end) : std::string(1, ch);
        }
        const auto entries = Load(file);
        ASSERT_EQ(entries.size(), 2u) << end.size();
        EXPECT_EQ(entries[1].Start, 30'000'000);
        EXPECT_EQ(entries[1].End, 45'000'000);
    }
}

TEST(SrtTest, HeaderTimes) {
    const auto headers = Headers(U"1\n00:00:01.5 --> 00:00:02.250 X1:10\nHi\n");
    ASSERT_EQ(headers.size(), 1u);
    // A lone digit is milliseconds.
    EXPECT_EQ(headers[0].Start, 10'050'000);
    EXPECT_EQ(headers[0].Stop, 22'500'000);
    // Numbers saturate, so the time cannot overflow.
    const auto huge = Headers(U"7\n99999999999999999999:00:00,000 --> 1:2:3,4\n");
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0].Start, kSrtNumberLimit * 3600 * 1000 * kTicksPerMillisecond);
    EXPECT_EQ(huge[0].Stop, ((3600 + 120 + 3) * 1000 + 4) * kTicksPerMillisecond);
    // Not headers: no line feed after the time line, a missing arrow, a header not at a line start.
    EXPECT_TRUE(Headers(U"1\n00:00:01,000 --> 00:00:02,000").empty());
    EXPECT_TRUE(Headers(U"1\n00:00:01,000 -> 00:00:02,000\n").empty());
    EXPECT_TRUE(Headers(U"x1\n00:00:01,000 --> 00:00:02,000\n").empty());
}

TEST(SrtTest, EntriesOfAFile) {
    const auto crlf = Load("1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\ntwo\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nThree\r\n");
    const auto lf = Load("1\n00:00:01,000 --> 00:00:02,000\nOne\ntwo\n\n2\n00:00:03,000 --> 00:00:04,000\nThree\n");
    ASSERT_EQ(crlf.size(), 2u);
    ASSERT_EQ(lf.size(), 2u);
    EXPECT_EQ(crlf[1].Start, 30'000'000);
    EXPECT_EQ(lf[1].End, 40'000'000);
    // Equal start and end: missing; end before start: kept; equal starts: both, in file order.
    const auto odd = Load("junk before\n1\n00:00:05,000 --> 00:00:05,000\nzero\n\n2\n00:00:06,000 --> 00:00:01,000\nback\n\n"
                          "3\n00:00:07,000 --> 00:00:08,000\nfirst\n\n4\n00:00:07,000 --> 00:00:09,000\nsecond\n\n\n\n");
    ASSERT_EQ(odd.size(), 3u);
    EXPECT_EQ(odd[0].Start, 60'000'000);
    EXPECT_EQ(odd[1].End, 80'000'000);
    EXPECT_EQ(odd[2].End, 90'000'000);
    // A number line followed by a time line inside a text starts a new entry.
    EXPECT_EQ(Load("1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:02,000 --> 00:00:03,000\nB\n").size(), 2u);
    EXPECT_TRUE(Load("no headers at all\n").empty());
    EXPECT_TRUE(Load("").empty());
}

TEST(SrtTest, ByteOrderMarkAndWindows1252FilesParseLikeUtf8) {
    EXPECT_EQ(Load("\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nx\n").size(), 1u);
    Built built;
    SrtReader reader(DecodeSubtitleText(Bytes("1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n")));
    const auto entries = reader.Load(built.Context());
    ASSERT_EQ(entries.size(), 1u);
}

TEST(SrtTest, SsaEventFieldsAreStripped) {
    EXPECT_EQ(StripSsaEventFields(U"12,0,Default,,0,0,0,,Hello, world"), U"Hello, world");
    EXPECT_EQ(StripSsaEventFields(U"12,0,Default,,0,0,0,,"), U"");
    // Not events: the first two fields are not numbers, or too few commas.
    EXPECT_EQ(StripSsaEventFields(U"Well,0,a,b,c,d,e,f,g"), U"Well,0,a,b,c,d,e,f,g");
    EXPECT_EQ(StripSsaEventFields(U"1,2,three"), U"1,2,three");
    EXPECT_EQ(StripSsaEventFields(U",2,a,b,c,d,e,f,g"), U",2,a,b,c,d,e,f,g");
}

TEST(MarkupTest, OverrideBlocks) {
    struct Case {
        std::u32string_view Text;
        std::u32string_view Stripped;
        int Alignment;  // -1: none
    } cases[] = {
        {U"{\\an8}Top", U"Top", 8},
        {U"{\\an7}a{\\an1}b", U"ab", 7},
        {U"{\\b1}word", U"word", -1},
        {U"{\\pos(10,20)}word", U"{\\pos(10,20)}word", -1},
        {U"{\\an8\\b1}word", U"{\\an8\\b1}word", -1},
        {U"{Y:i}x{", U"x{", -1},
        {U"{\\an12}x", U"x", -1},
    };
    for (const Case& c : cases) {
        const OverrideResult r = RemoveOverrideBlocks(c.Text);
        EXPECT_EQ(r.Text, c.Stripped);
        EXPECT_EQ(r.Alignment.value_or(-1), c.Alignment);
    }
}

TEST(MarkupTest, TagTree) {
    auto root = ParseMarkup(U"a<b>bold <i>both</i></b> c");
    EXPECT_EQ(root->Text, U"abold both c");
    ASSERT_EQ(root->Children.size(), 1u);
    const auto& b = *root->Children[0];
    EXPECT_EQ(b.Name, U"b");
    EXPECT_EQ(b.Position, 1);
    EXPECT_EQ(b.Text, U"bold both");
    ASSERT_EQ(b.Children.size(), 1u);
    EXPECT_EQ(b.Children[0]->Position, 5);

    // An x tag closed vanishes; one left open stays as written; an unclosed i runs to the end.
    EXPECT_EQ(ParseMarkup(U"<x>plain</x>")->Text, U"plain");
    EXPECT_EQ(ParseMarkup(U"<x foo>open")->Text, U"<x foo>open");
    auto open = ParseMarkup(U"a <i>rest");
    EXPECT_EQ(open->Text, U"a rest");
    EXPECT_EQ(open->Children[0]->Text, U"rest");
    // Comparisons stay; /B does not close b.
    EXPECT_EQ(ParseMarkup(U"1 < 2 and 3 > 2")->Text, U"1 < 2 and 3 > 2");
    auto upper = ParseMarkup(U"<B>x</B>");
    EXPECT_EQ(upper->Children[0]->Name, U"b");
    EXPECT_EQ(upper->Text, U"x</B>");
    // Nesting stops at the depth limit: deeper tags stay as text.
    std::u32string deep;
    for (int i = 0; i < kMaxMarkupDepth + 2; ++i) {
        deep += U"<i>";
    }
    deep += U"z";
    auto nested = ParseMarkup(deep);
    EXPECT_EQ(nested->Text, U"<i><i>z");
    // ... and so do their closing tags, which stay inside the innermost styled node.
    std::u32string closed;
    for (int i = 0; i < kMaxMarkupDepth + 2; ++i) {
        closed += U"<b>";
    }
    closed += U"z";
    for (int i = 0; i < kMaxMarkupDepth + 2; ++i) {
        closed += U"</b>";
    }
    auto balanced = ParseMarkup(closed);
    EXPECT_EQ(balanced->Text, U"<b><b>z</b></b>");
    ASSERT_EQ(balanced->Children.size(), 1u);
    EXPECT_EQ(balanced->Children[0]->Text, U"<b><b>z</b></b>");
}

TEST(MarkupTest, LongCuesAreCappedAfterTheirMarkup) {
    const std::u32string ellipsis = U"\u2026";
    struct Case {
        const char* name;
        std::u32string text;
        std::u32string drawn;
    };
    const Case cases[] = {
        {"150 000 characters without a space", std::u32string(150000, U'x'),
         std::u32string(kMaxCueCharacters, U'x') + ellipsis},
        {"50 000 unclosed italic tags", Repeat(U"<i>", 50000),
         Repeat(U"<i>", 50000 - kMaxMarkupDepth).substr(0, kMaxCueCharacters) + ellipsis},
        // Tags do not count: 4 096 characters inside markup are drawn whole.
        {"a bold cue of exactly the cap", U"<b>" + std::u32string(kMaxCueCharacters, U'y') + U"</b>",
         std::u32string(kMaxCueCharacters, U'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrepareCue(c.text).Markup->Text, c.drawn);
    }
    // The entry of the long cue is laid out from the capped text: a box inside the frame.
    Built built;
    auto entry = CreateTextSubtitle(0, 10, cases[0].text, built.Context());
    ASSERT_TRUE(entry);
    const auto [w, h] = entry->GetSize();
    EXPECT_GT(w, 0.0f);
    EXPECT_LE(w, 600.0f);
    EXPECT_GT(h, 0.0f);
}

TEST(MarkupTest, Colors) {
    struct Case {
        std::u32string_view Value;
        float R, G, B;
    } cases[] = {
        {U"red", 1, 0, 0}, {U"RED", 1, 0, 0}, {U"#FF0000", 1, 0, 0}, {U"80", 0, 0, 128 / 255.0f},
        {U"navy", 0, 0, 128 / 255.0f}, {U"nonsense", 0, 0, 0}, {U"#00ff00", 0, 1, 0},
    };
    for (const Case& c : cases) {
        const Graphics::Color color = ParseColor(c.Value);
        EXPECT_FLOAT_EQ(color.R, c.R);
        EXPECT_FLOAT_EQ(color.G, c.G);
        EXPECT_FLOAT_EQ(color.B, c.B);
        EXPECT_FLOAT_EQ(color.A, 1.0f);
    }
}

}  // namespace
}  // namespace Captivo
