#include "components/subtitles/SrtReader.h"

#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitle.h"

namespace Captivo {

namespace {

// \d+ at i, saturated.
bool Number(std::u32string_view t, std::size_t& i, std::int64_t& value) {
    const std::size_t begin = i;
    value = 0;
    while (i < t.size() && IsAsciiDigit(t[i])) {
        value = std::min(value * 10 + (t[i] - U'0'), kSrtNumberLimit);
        ++i;
    }
    return i > begin;
}

bool Literal(std::u32string_view t, std::size_t& i, std::u32string_view literal) {
    if (t.substr(i, literal.size()) != literal) {
        return false;
    }
    i += literal.size();
    return true;
}

// h:m:s[,.]ms
bool ClockTime(std::u32string_view t, std::size_t& i, std::int64_t& time) {
    std::int64_t h, m, s, ms;
    if (!Number(t, i, h) || !Literal(t, i, U":") || !Number(t, i, m) || !Literal(t, i, U":") || !Number(t, i, s)) {
        return false;
    }
    if (i >= t.size() || (t[i] != U',' && t[i] != U'.')) {
        return false;
    }
    ++i;
    if (!Number(t, i, ms)) {
        return false;
    }
    time = ((h * 3600 + m * 60 + s) * 1000 + ms) * kTicksPerMillisecond;
    return true;
}

bool MatchHeaderAt(std::u32string_view t, std::size_t i, SrtHeader& header) {
    std::int64_t number;
    if (!Number(t, i, number)) {
        return false;
    }
    if (!Literal(t, i, U"\r\n") && !Literal(t, i, U"\n")) {
        return false;
    }
    if (!ClockTime(t, i, header.Start) || !Literal(t, i, U" --> ") || !ClockTime(t, i, header.Stop)) {
        return false;
    }
    const std::size_t lf = t.find(U'\n', i);
    if (lf == std::u32string_view::npos) {
        return false;
    }
    header.End = lf + 1;
    return true;
}

}  // namespace

bool FindSrtHeader(std::u32string_view text, std::size_t from, SrtHeader& header) {
    std::size_t line = from;
    while (line < text.size()) {
        if (MatchHeaderAt(text, line, header)) {
            header.Begin = line;
            return true;
        }
        const std::size_t lf = text.find(U'\n', line);
        if (lf == std::u32string_view::npos) {
            return false;
        }
        line = lf + 1;
    }
    return false;
}

std::u32string_view StripSsaEventFields(std::u32string_view text) {
    std::size_t commas = 0;
    std::size_t pos = 0;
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
    SrtHeader header;
    if (!FindSrtHeader(text_, 0, header)) {
        return entries;
    }
    for (;;) {
        SrtHeader next;
        const bool more = FindSrtHeader(text_, header.End, next);
        const std::size_t textEnd = more ? next.Begin : text_.size();
        if (header.Start != header.Stop) {
            auto entry = CreateTextSubtitle(header.Start, header.Stop,
                                            std::u32string_view(text_).substr(header.End, textEnd - header.End),
                                            context);
            if (entry) {
                entries.emplace(header.Start, std::move(entry));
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
