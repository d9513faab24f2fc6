#pragma once

// NAT-PMP (RFC 6886): the constants, the device that maps ports on one gateway, and the request
// and reply bytes.
//
//  - Create and delete run on a pool thread: a socket of their own sends the 12-byte request to
//    the gateway's port 5351 at 0, 0.5, 1.5, 3.5 ... 127.5 s (9 attempts, waits on the configured
//    clock) until a reply is accepted: from the gateway's address and port 5351, at least 16 bytes,
//    version 0 and opcode 128 + the request's. A reply with a non-zero result code is a failure.
//  - A create asks for the mapping's private port, its public port and a lease of 3600 s; a
//    delete asks for lifetime 0 and public port 0.
//  - The table queries are not supported.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/nat/INatDevice.h"
#include "engine/nat/NatTransports.h"

namespace Zelvano::Pmp {

struct PmpConstants {
    static constexpr uint8_t Version = 0;
    static constexpr uint8_t OperationCodeUdp = 1;
    static constexpr uint8_t OperationCodeTcp = 2;
    static constexpr uint8_t OperationCodePublicAddress = 0;
    static constexpr uint8_t ServerNoop = 128;
    static constexpr const char* ServerPort = "5351";
    static constexpr uint16_t ServerPortNumber = 5351;
    static constexpr int32_t RecommendedLeaseTime = 3600;
    static constexpr uint16_t ResultCodeSuccess = 0;
    static constexpr uint16_t ResultCodeUnsupportedVersion = 1;
    static constexpr uint16_t ResultCodeNotAuthorized = 2;
    static constexpr uint16_t ResultCodeNetworkFailure = 3;
    static constexpr uint16_t ResultCodeOutOfResources = 4;
    static constexpr uint16_t ResultCodeUnsupportedOperationCode = 5;
    static constexpr int RetryDelayMilliseconds = 250;
    static constexpr int RetryAttempts = 9;
};

// The 12-byte mapping request (create: the mapping's ports and the lifetime; delete: public port
// and lifetime 0).
std::vector<uint8_t> MappingRequest(const Mapping& mapping, bool create, int32_t lifetime);

struct PmpConfig {
    // A fresh socket for each mapping request.
    std::function<std::shared_ptr<IDatagramTransport>()> SocketFactory = MakeUdpTransport;
    Rivulo::Platform::IClock* Clock = &Rivulo::Platform::SystemClock::Instance();
};

class PortMapAsyncResult final : public AsyncResult {
public:
    PortMapAsyncResult(Zelvano::Mapping mapping, bool create, AsyncCallback callback, std::any state)
        : AsyncResult(std::move(callback), std::move(state)), Mapping(std::move(mapping)), Create(create) {}
    PortMapAsyncResult(Zelvano::Protocol protocol, int32_t port, int32_t lifetime, AsyncCallback callback, std::any state)
        : PortMapAsyncResult(Zelvano::Mapping(protocol, port, port, lifetime), true, std::move(callback),
                             std::move(state)) {}

    Zelvano::Mapping Mapping;
    const bool Create;
};

class PmpNatDevice final : public AbstractNatDevice, public std::enable_shared_from_this<PmpNatDevice> {
public:
    PmpNatDevice(std::string gatewayAddress, std::string publicAddress, PmpConfig config = {});

    const std::string& PublicAddress() const noexcept { return publicAddress_; }

    std::string GetExternalIP() override { return publicAddress_; }

    std::shared_ptr<IAsyncResult> BeginCreatePortMap(const Mapping& mapping, AsyncCallback callback,
                                                     std::any state) override;
    std::shared_ptr<IAsyncResult> BeginDeletePortMap(const Mapping& mapping, AsyncCallback callback,
                                                     std::any state) override;
    std::shared_ptr<IAsyncResult> BeginGetAllMappings(AsyncCallback callback, std::any state) override;
    std::shared_ptr<IAsyncResult> BeginGetExternalIP(AsyncCallback callback, std::any state) override;
    std::shared_ptr<IAsyncResult> BeginGetSpecificMapping(Protocol protocol, int32_t externalPort,
                                                          AsyncCallback callback, std::any state) override;

    void EndCreatePortMap(const std::shared_ptr<IAsyncResult>& result) override;
    void EndDeletePortMap(const std::shared_ptr<IAsyncResult>& result) override;
    std::vector<Mapping> EndGetAllMappings(const std::shared_ptr<IAsyncResult>& result) override;
    std::string EndGetExternalIP(const std::shared_ptr<IAsyncResult>& result) override;
    Mapping EndGetSpecificMapping(const std::shared_ptr<IAsyncResult>& result) override;

    // The worker of create and delete: blocks until a reply is accepted or the attempts run out.
    // Returns the mapping as granted (none after a delete); a MappingException when it failed.
    std::optional<Mapping> CreatePortMap(const Mapping& mapping, bool create);
    using AbstractNatDevice::CreatePortMap;

    // Same public address.
    bool Equals(const INatDevice& other) const override;
    std::string ToString() const override;

private:
    std::shared_ptr<IAsyncResult> Run(std::shared_ptr<PortMapAsyncResult> result);
    void End(const std::shared_ptr<IAsyncResult>& result, bool create);

    PmpConfig config_;
    std::string publicAddress_;
    std::mutex externalMutex_;
    bool pendingOp_ = false;
    std::shared_ptr<AsyncResult> externalIpResult_;
};

}  // namespace Zelvano::Pmp
