/*
 * Builds the blocking calls of a port-mapping device from its asynchronous ones: each starts the
 * operation without a callback and hands the result straight to the matching End call, which waits
 * and returns or throws. The last-seen time is kept here too, behind a mutex.
 */
#include "engine/nat/INatDevice.h"

namespace Zelvano {

void AbstractNatDevice::CreatePortMap(const Mapping& mapping) {
    EndCreatePortMap(BeginCreatePortMap(mapping, nullptr, {}));
}

void AbstractNatDevice::DeletePortMap(const Mapping& mapping) {
    EndDeletePortMap(BeginDeletePortMap(mapping, nullptr, mapping));
}

std::vector<Mapping> AbstractNatDevice::GetAllMappings() {
    return EndGetAllMappings(BeginGetAllMappings(nullptr, {}));
}

std::string AbstractNatDevice::GetExternalIP() {
    return EndGetExternalIP(BeginGetExternalIP(nullptr, {}));
}

Mapping AbstractNatDevice::GetSpecificMapping(Protocol protocol, int32_t externalPort) {
    return EndGetSpecificMapping(BeginGetSpecificMapping(protocol, externalPort, nullptr, {}));
}

INatDevice::WallTime AbstractNatDevice::LastSeen() const {
    std::lock_guard lock(mutex_);
    return lastSeen_;
}

void AbstractNatDevice::SetLastSeen(WallTime value) {
    std::lock_guard lock(mutex_);
    lastSeen_ = value;
}

}  // namespace Zelvano
