#pragma once

// The NAT-PMP searcher: asks the gateways its caller gives it for their public address and
// reports each gateway that answers with result code 0 as a PmpNatDevice. It keeps no device list
// and never reports a loss. NatUtility does not register it.
//
//  - Start runs one search pass: timeout doubles from 250 ms on every pass without an answer; at
//    128 s it goes back to 250 ms, NextSearch moves 10 minutes ahead and nothing is sent.
//  - Only a 12-byte public-address reply (version 0, opcode 128) from a given gateway's address
//    and port 5351 counts.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/nat/ISearcher.h"
#include "engine/nat/NatTransports.h"
#include "engine/nat/PmpNatDevice.h"

namespace Zelvano {

class PmpSearcher final : public ISearcher, public std::enable_shared_from_this<PmpSearcher> {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;

    // A searcher sending through the socket to the gateways; devices use the device config.
    static std::shared_ptr<PmpSearcher> Create(std::shared_ptr<IDatagramTransport> socket,
                                               std::vector<std::string> gateways, Pmp::PmpConfig device = {});
    ~PmpSearcher() override;

    DeviceEvent& DeviceFound() override { return deviceFound_; }
    DeviceEvent& DeviceLost() override { return deviceLost_; }

    void Start() override;
    void Stop() override {}
    void Handle(const std::string& localAddress, std::span<const uint8_t> response,
                const EndPoint& endpoint) override;

    WallTime NextSearch() const;
    int32_t Timeout() const;

    // The 2-byte public address request.
    static std::vector<uint8_t> PublicAddressRequest() { return {0, 0}; }

private:
    PmpSearcher(std::shared_ptr<IDatagramTransport> socket, std::vector<std::string> gateways, Pmp::PmpConfig device);

    std::shared_ptr<IDatagramTransport> socket_;
    std::vector<std::string> gateways_;
    Pmp::PmpConfig device_;
    DeviceEvent deviceFound_;
    DeviceEvent deviceLost_;
    mutable std::mutex mutex_;
    int32_t timeout_ = 250;
    WallTime nextSearch_;
};

}  // namespace Zelvano
