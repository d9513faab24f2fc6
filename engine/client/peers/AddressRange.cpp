/*
 * Turns endpoints into the signed ends of a range and prints a range as text.
 */
#include "engine/client/peers/AddressRange.h"

#include <fmt/format.h>

#include "engine/core/EndPoint.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

namespace {

int32_t ValueOf(const EndPoint& endPoint) {
    const auto bytes = endPoint.GetAddressBytes();
    if (bytes.size() < 4) {
        throw TorrentException(fmt::format("Invalid hostname: {0}", endPoint.HostName()));
    }
    return AddressValue(bytes[0], bytes[1], bytes[2], bytes[3]);
}

}  // namespace

// The ends are stored as given, without checking their order; BanList refuses a range whose start
// lies after its end.
AddressRange::AddressRange(const EndPoint& start, const EndPoint& end)
    : Start(ValueOf(start)), End(ValueOf(end)) {}

std::string AddressRange::ToString() const { return fmt::format("{0},{1}", Start, End); }

}  // namespace Zelvano::Client
