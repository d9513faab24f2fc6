/*
 * Prints a Guid as fixed-width hex; each {{ or }} pair in the format string yields one literal
 * brace.
 */
#include "platform/media/Guid.h"

#include <fmt/format.h>

namespace Rivulo::Platform::Media {

std::string Guid::ToString() const {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", Data1, Data2,
                       Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
}

}  // namespace Rivulo::Platform::Media
