/*
 * Reads a text ban list from a stream and yields its address ranges one at a time. Parse only
 * stores the stream; the first iterator detects the encoding from the byte order mark, and each
 * step decodes lines until one gives ranges. The sequence and its iterators share one state, so
 * the text is consumed once and a second pass goes on where the first stopped.
 */
#include "engine/client/peers/BanListParser.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/core/Log.h"

namespace Zelvano::Client {

namespace {

constexpr Rivulo::Platform::Logger log{"BanListParser"};

enum class Encoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The longest run of up to three digits at i; 0 when there is none.
size_t Digits(std::string_view s, size_t i) {
    size_t n = 0;
    while (n < 3 && i + n < s.size() && IsDigit(s[i + n])) {
        ++n;
    }
    return n;
}

struct Found {
    uint32_t octets[4];
};

// The match of ([0-9]{1,3}\.){3}[0-9]{1,3} that starts at i, as a regular expression search would take
// it (each group greedy; a group of digits must be followed by its dot), giving its end.
std::optional<size_t> MatchAt(std::string_view s, size_t i, Found& found) {
    size_t at = i;
    for (int group = 0; group < 4; ++group) {
        const size_t n = Digits(s, at);
        if (n == 0) {
            return std::nullopt;
        }
        uint32_t value = 0;
        for (size_t k = 0; k < n; ++k) {
            value = value * 10 + static_cast<uint32_t>(s[at + k] - '0');
        }
        found.octets[group] = value;
        at += n;
        if (group < 3) {
            // There is no need to retry with fewer digits, because a shorter group would be
            // followed by a digit and not a dot. In "1234.5.6.7" the try at 1 fails here, and the
            // next one finds 234.5.6.7.
            if (at >= s.size() || s[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
    }
    return at;
}

}  // namespace

std::vector<AddressRange> BanListParser::ParseLine(std::string_view line, size_t lineNumber,
                                                   const Report& report) {
    std::vector<Found> addresses;
    // Searching goes on after the end of a match, so addresses do not overlap, and other text such
    // as a name before the range is passed over.
    for (size_t i = 0; i < line.size();) {
        Found found{};
        if (const auto end = MatchAt(line, i, found)) {
            addresses.push_back(found);
            if (addresses.size() > 2) {
                return {};  // three or more: not a range
            }
            i = *end;
        } else {
            ++i;
        }
    }
    if (addresses.empty()) {
        return {};
    }
    // Used where a line looks like a range but is unusable. Lines with no address or with more
    // than two are left out without a report.
    auto skip = [&](const std::string& reason) {
        if (report) {
            report(lineNumber, reason);
        } else {
            log.Write("line {0} skipped: {1}", lineNumber, reason);
        }
        return std::vector<AddressRange>{};
    };
    // Two places are enough, as the loop above returns at a third address.
    uint32_t values[2];
    for (size_t a = 0; a < addresses.size(); ++a) {
        const auto& o = addresses[a].octets;
        // The match accepts up to 999 per group, and a larger value than 255 would spill into the
        // neighbouring byte when shifted.
        if (o[0] > 255 || o[1] > 255 || o[2] > 255 || o[3] > 255) {
            return skip("an address holds a number above 255");
        }
        values[a] = (o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
    }
    const uint32_t first = values[0];
    const uint32_t last = addresses.size() == 2 ? values[1] : values[0];
    if (last < first) {
        return skip("the range ends before it starts");
    }
    constexpr uint32_t kSignBit = 0x80000000u;
    if (first < kSignBit && last >= kSignBit) {
        return {AddressRange(static_cast<int32_t>(first), static_cast<int32_t>(kSignBit - 1)),
                AddressRange(static_cast<int32_t>(kSignBit), static_cast<int32_t>(last))};
    }
    return {AddressRange(static_cast<int32_t>(first), static_cast<int32_t>(last))};
}

struct BanListParser::State {
    // Not owned: the caller keeps the stream alive for as long as ranges are read.
    std::istream* stream = nullptr;
    Report report;
    bool started = false;
    bool done = false;
    Encoding encoding = Encoding::Utf8;
    size_t lineNumber = 0;
    // Holds two ranges at most, the halves of a split line, because Fill stops as soon as there is
    // one.
    std::deque<AddressRange> pending;

    std::vector<char> buffer = std::vector<char>(64 * 1024);
    size_t position = 0;
    size_t length = 0;
    bool exhausted = false;
    // The character read after a "\r" that turned out to start the next line.
    std::optional<char> pushedBack;

    // Keeps at least `want` unread bytes in the buffer unless the stream ends first.
    void Ensure(size_t want) {
        if (length - position >= want || exhausted) {
            return;
        }
        // Unread bytes move to the front to make room behind them, so a unit cut by the end of the
        // buffer is completed by the next read.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(position),
                  buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.begin());
        length -= position;
        position = 0;
        while (length < want && !exhausted) {
            stream->read(buffer.data() + length, static_cast<std::streamsize>(buffer.size() - length));
            const auto got = static_cast<size_t>(stream->gcount());
            length += got;
            if (got == 0 || !*stream) {
                // A short read at the end of the stream is normal and its bytes count. A real read
                // error throws, so that a partial list is not taken for a whole one.
                if (stream->bad()) {
                    throw std::ios_base::failure("The ban list could not be read.");
                }
                exhausted = true;
            }
        }
    }

    bool Byte(unsigned& b) {
        Ensure(1);
        if (position == length) {
            return false;
        }
        b = static_cast<unsigned char>(buffer[position++]);
        return true;
    }

    // One character; characters outside ASCII become '?', which no address holds.
    bool NextChar(char& c) {
        if (pushedBack) {
            c = *pushedBack;
            pushedBack.reset();
            return true;
        }
        unsigned b0 = 0, b1 = 0, b2 = 0, b3 = 0;
        switch (encoding) {
        case Encoding::Utf8:
            if (!Byte(b0)) return false;
            // UTF-8 bytes pass unchanged. Those of a character outside ASCII are 0x80 or above, so
            // none looks like a digit, a dot or a line end.
            c = static_cast<char>(b0);
            return true;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            // An incomplete unit at the end of the stream is dropped and counts as the end.
            if (!Byte(b0) || !Byte(b1)) return false;
            const unsigned unit = encoding == Encoding::Utf16Le ? (b1 << 8 | b0) : (b0 << 8 | b1);
            c = unit < 0x80 ? static_cast<char>(unit) : '?';
            return true;
        }
        case Encoding::Utf32Le:
        case Encoding::Utf32Be: {
            if (!Byte(b0) || !Byte(b1) || !Byte(b2) || !Byte(b3)) return false;
            const uint32_t unit = encoding == Encoding::Utf32Le
                                      ? (b3 << 24 | b2 << 16 | b1 << 8 | b0)
                                      : (b0 << 24 | b1 << 16 | b2 << 8 | b3);
            c = unit < 0x80 ? static_cast<char>(unit) : '?';
            return true;
        }
        }
        return false;
    }

    void DetectEncoding() {
        Ensure(4);
        const size_t got = length - position;
        const auto u = [&](size_t i) {
            // A byte past the end reads as 0x100, which equals no byte of a mark, so very short
            // input is handled by the same tests.
            return i < got ? static_cast<unsigned>(static_cast<unsigned char>(buffer[position + i])) : 0x100u;
        };
        // Has to come before the UTF-16 test, because this mark begins with the UTF-16
        // little-endian one, FF FE.
        if (u(0) == 0xFF && u(1) == 0xFE && u(2) == 0 && u(3) == 0) {
            encoding = Encoding::Utf32Le, position += 4;
        } else if (u(0) == 0 && u(1) == 0 && u(2) == 0xFE && u(3) == 0xFF) {
            encoding = Encoding::Utf32Be, position += 4;
        } else if (u(0) == 0xFF && u(1) == 0xFE) {
            encoding = Encoding::Utf16Le, position += 2;
        } else if (u(0) == 0xFE && u(1) == 0xFF) {
            encoding = Encoding::Utf16Be, position += 2;
        } else if (u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
            position += 3;
        }
    }

    // Reads lines until one gives ranges or the stream ends. A line ends at "\n", "\r" or "\r\n".
    void Fill() {
        if (!started) {
            started = true;
            DetectEncoding();
        }
        std::string line;
        while (pending.empty() && !done) {
            line.clear();
            char c = 0;
            // Tells an empty line, which is counted, from the end of the stream. A last line
            // without a line end is still parsed.
            bool any = false;
            while (NextChar(c)) {
                any = true;
                if (c == '\n') {
                    break;
                }
                if (c == '\r') {
                    char next = 0;
                    // The "\n" of a "\r\n" pair is swallowed here, or it would count as an extra
                    // line and shift the reported numbers.
                    if (NextChar(next) && next != '\n') {
                        pushedBack = next;
                    }
                    break;
                }
                line.push_back(c);
            }
            if (!any) {
                done = true;
                break;
            }
            ++lineNumber;
            for (const auto& r : ParseLine(line, lineNumber, report)) {
                pending.push_back(r);
            }
        }
    }
};

BanListParser::Sequence BanListParser::Parse(std::istream& stream, Report report) {
    auto state = std::make_shared<State>();
    state->stream = &stream;
    state->report = std::move(report);
    return Sequence(std::move(state));
}

// Reads ahead at once, so begin() may already block on the stream or throw. If ranges are still
// pending, Fill leaves them in place.
BanListParser::Iterator::Iterator(std::shared_ptr<State> state) : state_(std::move(state)) {
    state_->Fill();
}

// Fill returns with nothing pending only at the end of the stream, so an empty queue is enough to
// tell.
bool BanListParser::Iterator::AtEnd() const { return !state_ || state_->pending.empty(); }

// The reference holds until the iterator is advanced, and there must be a range pending.
const AddressRange& BanListParser::Iterator::operator*() const { return state_->pending.front(); }

BanListParser::Iterator& BanListParser::Iterator::operator++() {
    // The pop comes first, because Fill reads nothing while a range is pending.
    state_->pending.pop_front();
    state_->Fill();
    return *this;
}

BanListParser::Iterator BanListParser::Sequence::begin() { return Iterator(state_); }

// Collects what has not been read yet and uses up the sequence.
std::vector<AddressRange> BanListParser::Sequence::ToVector() {
    std::vector<AddressRange> out;
    for (const auto& r : *this) {
        out.push_back(r);
    }
    return out;
}

}  // namespace Zelvano::Client
