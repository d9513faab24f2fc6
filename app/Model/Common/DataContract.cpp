/*
 * Converts durations, date-times, numbers and booleans to and from their XML text forms, and reads
 * namespaces, nil marks and text from a pugixml tree. Parsers trim the text, check it strictly and
 * report any fault through `Fail`, which throws with the original text. Durations and instants are
 * counted in ticks of 100 ns, and both share the same fraction helpers, so at most seven digits
 * are read or written. `Load` has to fill the document first; the element helpers then work on its
 * nodes and look up prefixes through the ancestors.
 */
#include "app/Model/Common/DataContract.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>

namespace Rivulo::Common {

namespace {

constexpr int64_t TicksPerSecond = 10'000'000;
constexpr int64_t TicksPerMinute = 60 * TicksPerSecond;
constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
constexpr int64_t TicksPerDay = 24 * TicksPerHour;

// Quotes at most the first 64 characters, so a huge bad value does not end up whole in the
// message.
[[noreturn]] void Fail(std::string_view what, std::string_view text) {
    throw DataContractError("Invalid " + std::string(what) + " \"" + std::string(text.substr(0, 64)) + "\"");
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's text, not a copy, so it lives only as long as that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

template <typename T>
T ParseInteger(std::string_view original, std::string_view what) {
    std::string_view text = Trim(original);
    // `from_chars` takes a leading '-' but no '+', so the plus is dropped here. The check after it
    // refuses "+-5", which would otherwise read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            Fail(what, original);
        }
    }
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters as in "12a"; a value too large for T, such as
    // "40000" for int16_t, comes back as an error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        Fail(what, original);
    }
    return value;
}

// Digits only, at least one; value through `out`. False on overflow of int64.
bool Digits(std::string_view text, int64_t& out) {
    if (text.empty()) {
        return false;
    }
    // `from_chars` alone would accept a minus sign, so the characters are checked first.
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Up to seven fraction digits as ticks ("5" -> 5 000 000).
bool Fraction(std::string_view digits, int64_t& ticks) {
    if (digits.empty() || digits.size() > 7) {
        return false;
    }
    int64_t value = 0;
    if (!Digits(digits, value)) {
        return false;
    }
    // Fills up to seven places: "25" is 25 and gets five more zeros, giving 2 500 000 ticks, a
    // quarter of a second.
    for (size_t i = digits.size(); i < 7; ++i) {
        value *= 10;
    }
    ticks = value;
    return true;
}

void AppendTwo(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// Seven fraction digits without the trailing zeros, with the point; nothing for zero.
void AppendFraction(std::string& out, int64_t ticks) {
    if (ticks == 0) {
        return;
    }
    // Room for seven digits and the terminator, so `ticks` must be below one second.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(ticks));
    size_t length = 7;
    // 5 000 000 becomes "5000000" and then ".5"; the leading zeros of %07lld keep small fractions
    // in place, so 1 tick gives ".0000001".
    while (length > 0 && digits[length - 1] == '0') {
        --length;
    }
    out.push_back('.');
    out.append(digits, length);
}

// Adds count * unit to the total, testing both steps before doing them because signed overflow is
// undefined. The count must not be negative and the unit must be positive; on false the total is
// unchanged.
bool CheckedAdd(int64_t& total, int64_t count, int64_t unit) {
    if (count > std::numeric_limits<int64_t>::max() / unit) {
        return false;
    }
    int64_t part = count * unit;
    if (total > std::numeric_limits<int64_t>::max() - part) {
        return false;
    }
    total += part;
    return true;
}

}  // namespace

DateTimeOffset DateTimeOffset::Now() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    DateTimeOffset result;
    result.Utc = std::chrono::time_point_cast<Ticks>(now);
    // `tm_gmtoff` is in seconds: 19800 gives 330 minutes. The offset is only stored beside the
    // instant and does not shift `Utc`.
    result.OffsetMinutes = static_cast<int16_t>(local.tm_gmtoff / 60);
    return result;
}

namespace DataContract {

std::string FormatDuration(Ticks value) {
    int64_t ticks = value.count();
    std::string out;
    if (ticks < 0) {
        out.push_back('-');
        // The most negative count has no positive twin; it is far beyond any stored duration.
        ticks = ticks == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -ticks;
    }
    out.push_back('P');
    // Each remainder strips the larger units: 93 784.5 seconds split into 1 day, 2 hours, 3
    // minutes and 4.5 seconds, written "P1DT2H3M4.5S".
    int64_t days = ticks / TicksPerDay;
    int64_t hours = ticks % TicksPerDay / TicksPerHour;
    int64_t minutes = ticks % TicksPerHour / TicksPerMinute;
    int64_t seconds = ticks % TicksPerMinute / TicksPerSecond;
    int64_t fraction = ticks % TicksPerSecond;
    if (days != 0) {
        out += std::to_string(days) + "D";
    }
    // A "T" must have a part after it, so whole days end here as "P1D", and zero needs the
    // explicit "PT0S".
    if (hours == 0 && minutes == 0 && seconds == 0 && fraction == 0) {
        if (days == 0) {
            out += "T0S";
        }
        return out;
    }
    out.push_back('T');
    if (hours != 0) {
        out += std::to_string(hours) + "H";
    }
    if (minutes != 0) {
        out += std::to_string(minutes) + "M";
    }
    if (seconds != 0 || fraction != 0) {
        out += std::to_string(seconds);
        AppendFraction(out, fraction);
        out.push_back('S');
    }
    return out;
}

// Reads an optional minus and "P", then number and unit pairs, adding each to a tick total. Years
// and months are not accepted, since they have no fixed length; the sign is applied at the end.
Ticks ParseDuration(std::string_view original) {
    std::string_view text = Trim(original);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() != 'P') {
        Fail("duration", original);
    }
    text.remove_prefix(1);
    int64_t total = 0;
    bool any = false;
    bool inTime = false;
    int lastRank = -1;  // D=0, H=1, M=2, S=3: each at most once, in this order
    while (!text.empty()) {
        if (text.front() == 'T') {
            if (inTime) {
                Fail("duration", original);
            }
            inTime = true;
            text.remove_prefix(1);
            if (text.empty()) {
                Fail("duration", original);  // "T" needs a part after it
            }
            continue;
        }
        size_t n = 0;
        while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) {
            ++n;
        }
        // No digits before the unit, or a number with no unit after it.
        if (n == 0 || n == text.size()) {
            Fail("duration", original);
        }
        std::string_view number = text.substr(0, n);
        char unit = text[n];
        text.remove_prefix(n + 1);
        int rank = unit == 'D' && !inTime ? 0 : unit == 'H' && inTime ? 1 : unit == 'M' && inTime ? 2
                 : unit == 'S' && inTime ? 3 : -2;
        // A unit on the wrong side of "T" has rank -2, so "P1M" fails while "PT1M" is one minute.
        // The comparison with the last rank refuses repeats and wrong order, as in "PT1S1H".
        if (rank < 0 || rank <= lastRank) {
            Fail("duration", original);
        }
        lastRank = rank;
        int64_t whole = 0;
        int64_t fraction = 0;
        size_t point = number.find('.');
        if (point != std::string_view::npos) {
            // Only seconds may have a point, with digits on both sides: "PT1.5S" is 10 000 000 + 5
            // 000 000 ticks, while "PT.5S" and "PT1.S" fail.
            if (rank != 3 || !Digits(number.substr(0, point), whole) || !Fraction(number.substr(point + 1), fraction)) {
                Fail("duration", original);
            }
        } else if (!Digits(number, whole)) {
            Fail("duration", original);
        }
        static constexpr int64_t units[] = {TicksPerDay, TicksPerHour, TicksPerMinute, TicksPerSecond};
        if (!CheckedAdd(total, whole, units[rank]) || !CheckedAdd(total, fraction, 1)) {
            Fail("duration", original);
        }
        any = true;
    }
    if (!any) {
        Fail("duration", original);
    }
    // The total lies between 0 and the int64 maximum, so negating it cannot overflow.
    return Ticks(negative ? -total : total);
}

std::string FormatUtc(UtcTime value) {
    // Floor, not truncation, keeps `rest` non-negative before 1970: one tick before the epoch is
    // 1969-12-31 with 23:59:59.9999999 left over.
    auto day = std::chrono::floor<std::chrono::days>(value);
    std::chrono::year_month_day date(day);
    int64_t rest = (value - day).count();
    std::string out;
    int year = static_cast<int>(date.year());
    char head[16];
    std::snprintf(head, sizeof head, "%04d-", year);
    out += head;
    AppendTwo(out, static_cast<int>(static_cast<unsigned>(date.month())));
    out.push_back('-');
    AppendTwo(out, static_cast<int>(static_cast<unsigned>(date.day())));
    out.push_back('T');
    AppendTwo(out, static_cast<int>(rest / TicksPerHour));
    out.push_back(':');
    AppendTwo(out, static_cast<int>(rest % TicksPerHour / TicksPerMinute));
    out.push_back(':');
    AppendTwo(out, static_cast<int>(rest % TicksPerMinute / TicksPerSecond));
    AppendFraction(out, rest % TicksPerSecond);
    out.push_back('Z');
    return out;
}

UtcTime ParseDateTime(std::string_view original) {
    std::string_view text = Trim(original);
    // YYYY-MM-DDThh:mm:ss[.f{1,7}](Z|(+|-)hh:mm)?
    auto number = [&](size_t at, size_t length) -> int64_t {
        int64_t value = 0;
        // `substr` would quietly shorten a range that runs past the end, so without the length
        // check a cut-off text could pass as a shorter number.
        if (at + length > text.size() || !Digits(text.substr(at, length), value)) {
            Fail("date", original);
        }
        return value;
    };
    auto expect = [&](size_t at, char c) {
        if (at >= text.size() || text[at] != c) {
            Fail("date", original);
        }
    };
    int64_t year = number(0, 4);
    expect(4, '-');
    int64_t month = number(5, 2);
    expect(7, '-');
    int64_t dayOfMonth = number(8, 2);
    expect(10, 'T');
    int64_t hour = number(11, 2);
    expect(13, ':');
    int64_t minute = number(14, 2);
    expect(16, ':');
    int64_t second = number(17, 2);
    size_t at = 19;
    int64_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        if (!Fraction(text.substr(at + 1, end - at - 1), fraction)) {
            Fail("date", original);
        }
        at = end;
    }
    int64_t offsetMinutes = 0;
    // With no suffix the offset stays 0, so the time is taken as UTC. Both accepted forms must
    // reach exactly to the end of the text, which rules out trailing characters.
    if (at < text.size()) {
        if (text[at] == 'Z' && at + 1 == text.size()) {
            at += 1;
        } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size()) {
            int64_t oh = number(at + 1, 2);
            expect(at + 3, ':');
            int64_t om = number(at + 4, 2);
            if (oh > 14 || om > 59) {
                Fail("date", original);
            }
            offsetMinutes = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
            at += 6;
        } else {
            Fail("date", original);
        }
    }
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                     std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(dayOfMonth))};
    // `ok` refuses days such as February 30 but accepts year 0, hence the separate test. Second 60
    // is refused, so leap seconds do not parse.
    if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59) {
        Fail("date", original);
    }
    UtcTime value = std::chrono::time_point_cast<Ticks>(std::chrono::sys_days(date));
    value += Ticks(hour * TicksPerHour + minute * TicksPerMinute + second * TicksPerSecond + fraction);
    // Local time is UTC plus the offset, so the offset is taken away: 12:00:00+02:00 becomes
    // 10:00:00Z.
    value -= Ticks(offsetMinutes * TicksPerMinute);
    return value;
}

int64_t ParseInt64(std::string_view text) { return ParseInteger<int64_t>(text, "number"); }
int32_t ParseInt32(std::string_view text) { return ParseInteger<int32_t>(text, "number"); }
int16_t ParseInt16(std::string_view text) { return ParseInteger<int16_t>(text, "number"); }

// Matches exactly these lower-case forms, so "True" fails.
bool ParseBoolean(std::string_view original) {
    std::string_view text = Trim(original);
    if (text == "true" || text == "1") {
        return true;
    }
    if (text == "false" || text == "0") {
        return false;
    }
    Fail("boolean", original);
}

// Copies unescaped stretches in one piece; `start` marks the first byte not yet written. Quotes
// pass unchanged, so the result suits element text rather than quoted attribute values.
void AppendEscaped(std::string& out, std::string_view text) {
    size_t start = 0;
    char control[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        // As a signed char, UTF-8 bytes from 0x80 up would be negative and be taken for control
        // characters below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '\t':
            case '\n': break;
            default:
                // Other controls as character references (the reader's line-end handling keeps
                // "\r" that way too).
                if (c < 0x20) {
                    // "\r" becomes "&#xD;". The longest form, "&#x1F;", fits with its terminator,
                    // and `entity` points into this buffer until it is appended.
                    std::snprintf(control, sizeof control, "&#x%X;", c);
                    entity = control;
                }
                break;
        }
        if (entity != nullptr) {
            out.append(text.data() + start, i - start);
            out += entity;
            start = i + 1;
        }
    }
    out.append(text.data() + start, text.size() - start);
}

void Load(pugi::xml_document& document, std::string_view bytes) {
    // `parse_doctype` turns a DOCTYPE into a node, so the loop below can refuse it instead of the
    // parser skipping it. `parse_ws_pcdata_single` keeps white space that is an element's only
    // content, and without `parse_wconv_attribute` tabs and line ends in attribute values stay as
    // they are.
    unsigned options = (pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single) & ~pugi::parse_wconv_attribute;
    pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
    if (!result) {
        throw DataContractError(std::string("Not well-formed XML: ") + result.description() + " at offset " +
                                std::to_string(result.offset));
    }
    bool root = false;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            throw DataContractError("A document type declaration is not accepted");
        }
        if (node.type() == pugi::node_element) {
            root = true;
        }
    }
    if (!root) {
        throw DataContractError("The document has no root element");
    }
}

// The view points into the document's own name storage, so it must not outlive the node or a
// renaming of it.
std::string_view LocalName(const pugi::xml_node& element) {
    std::string_view name = element.name();
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// The URI bound to a prefix ("" for the default namespace) in the scope of `node`.
std::string ResolvePrefix(pugi::xml_node node, std::string_view prefix) {
    if (prefix == "xml") {
        return "http://www.w3.org/XML/1998/namespace";
    }
    std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // Walks outwards, so the nearest declaration wins, and stops at the document node, which is
    // not an element. An undeclared prefix gives an empty string, not an error.
    for (; node && node.type() == pugi::node_element; node = node.parent()) {
        if (pugi::xml_attribute a = node.attribute(attribute.c_str())) {
            return a.value();
        }
    }
    return {};
}

}  // namespace

std::string NamespaceOf(const pugi::xml_node& element) {
    std::string_view name = element.name();
    size_t colon = name.find(':');
    return ResolvePrefix(element, colon == std::string_view::npos ? std::string_view() : name.substr(0, colon));
}

bool IsNil(const pugi::xml_node& element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        size_t colon = name.find(':');
        // An attribute without a prefix is in no namespace, so a plain "nil" does not count.
        if (colon == std::string_view::npos || name.substr(colon + 1) != "nil") {
            continue;
        }
        std::string_view prefix = name.substr(0, colon);
        // Skips "xmlns:nil", which declares a prefix called nil and is not a nil mark.
        if (prefix == "xmlns" || ResolvePrefix(element, prefix) != InstanceNamespace) {
            continue;
        }
        return ParseBoolean(a.value());
    }
    return false;
}

// A comment or CDATA section can split the text into several nodes, so the pieces are joined. Text
// inside child elements is left out.
std::string Text(const pugi::xml_node& element) {
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

}  // namespace DataContract
}  // namespace Rivulo::Common
