/*
 * Turns a host into one canonical text, so that endpoints compare by plain string equality, and
 * reads the service text back as a port number.
 */
#include "engine/nat/NatEndPoint.h"

#include <algorithm>
#include <cctype>

#include "platform/net/InterfaceAddresses.h"

namespace Zelvano {

EndPoint::EndPoint(std::string host, std::string service) : service_(std::move(service)) {
    if (auto canonical = Rivulo::Platform::Net::CanonicalAddress(host)) {
        host_ = std::move(*canonical);
    } else {
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        host_ = std::move(host);
    }
}

uint16_t EndPoint::Port() const noexcept {
    // At most five digits keep value at 99999 or less, so it cannot overflow; "70000" still gives
    // 0 and "00080" gives 80.
    if (service_.empty() || service_.size() > 5) {
        return 0;
    }
    unsigned value = 0;
    for (const char c : service_) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 65535 ? 0 : static_cast<uint16_t>(value);
}

}  // namespace Zelvano
