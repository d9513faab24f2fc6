#pragma once

// The pieces of the data-contract XML form that the app's list files use: the namespaces, the text
// forms of numbers, booleans, durations and date-times with offset, escaping, and a reader over
// pugixml that resolves namespaces (pugixml itself does not) and reads i:nil.
//
// The writer produces the bytes by hand: UTF-8, no declaration, no indentation, empty elements
// self-closed ("<a/>"). The reader is strict about values and tolerant about structure; every
// failure is a DataContractError. A document with a DOCTYPE is refused (no DTD is ever read).

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace Rivulo::Common {

// Durations and instants in 100 ns ticks, the resolution of the stored forms.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using UtcTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

// A date and time with its offset from UTC (positive east of Greenwich), in whole minutes.
struct DateTimeOffset {
    UtcTime Utc{};
    int16_t OffsetMinutes = 0;

    // The current time with the local offset.
    static DateTimeOffset Now();
    friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

class DataContractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace DataContract {

inline constexpr std::string_view NamespaceBase = "http://schemas.datacontract.org/2004/07/";
inline constexpr std::string_view InstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Text forms (XML Schema): decimal integers, "true"/"false", durations such as "P1DT2H" and
// "PT1.5S" (zero is "PT0S"), and UTC date-times with up to seven fraction digits ("...Z").
std::string FormatDuration(Ticks value);
std::string FormatUtc(UtcTime value);
void AppendEscaped(std::string& out, std::string_view text);

// Parsers; surrounding XML white space is allowed, anything else wrong throws DataContractError.
int64_t ParseInt64(std::string_view text);
int32_t ParseInt32(std::string_view text);
int16_t ParseInt16(std::string_view text);
bool ParseBoolean(std::string_view text);
Ticks ParseDuration(std::string_view text);
UtcTime ParseDateTime(std::string_view text);

// Parses a whole document. Not well-formed XML and a DOCTYPE fail.
void Load(pugi::xml_document& document, std::string_view bytes);

// The namespace URI of an element (by its prefix and the xmlns declarations in scope).
std::string NamespaceOf(const pugi::xml_node& element);
// The name without its prefix.
std::string_view LocalName(const pugi::xml_node& element);
// Whether the element has i:nil set to true (matched by the namespace, not by the prefix).
bool IsNil(const pugi::xml_node& element);
// The element's text content (character data and CDATA of its direct children).
std::string Text(const pugi::xml_node& element);
// Element children only, in document order.
template <typename F>
void ForEachElement(const pugi::xml_node& parent, F&& f) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            f(child);
        }
    }
}

}  // namespace DataContract
}  // namespace Rivulo::Common
