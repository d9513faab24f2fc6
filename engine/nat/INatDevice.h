#pragma once

// The device contract of every port-mapping protocol, and the records of discovery.
//
//  - Begin forms start an operation and return its AsyncResult at once; the completion (and the
//    caller's callback) runs on an I/O or pool thread. End forms wait for the result and return
//    the outcome or throw the operation's failure (MappingException for a gateway's refusal).
//  - The synchronous forms call Begin then End: they block their caller, so never call them on a
//    thread the completion needs (an I/O thread). Every transport has deadlines, so they end.

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/AsyncResult.h"
#include "engine/nat/Mapping.h"

namespace Zelvano {

using AsyncResult = Common::AsyncResult;
using IAsyncResult = Common::IAsyncResult;
using AsyncCallback = Common::AsyncCallback;

class INatDevice {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;

    virtual ~INatDevice() = default;

    virtual void CreatePortMap(const Mapping& mapping) = 0;
    virtual void DeletePortMap(const Mapping& mapping) = 0;
    virtual std::vector<Mapping> GetAllMappings() = 0;
    virtual std::string GetExternalIP() = 0;
    virtual Mapping GetSpecificMapping(Protocol protocol, int32_t externalPort) = 0;

    virtual std::shared_ptr<IAsyncResult> BeginCreatePortMap(const Mapping& mapping, AsyncCallback callback,
                                                             std::any state) = 0;
    virtual std::shared_ptr<IAsyncResult> BeginDeletePortMap(const Mapping& mapping, AsyncCallback callback,
                                                             std::any state) = 0;
    virtual std::shared_ptr<IAsyncResult> BeginGetAllMappings(AsyncCallback callback, std::any state) = 0;
    virtual std::shared_ptr<IAsyncResult> BeginGetExternalIP(AsyncCallback callback, std::any state) = 0;
    virtual std::shared_ptr<IAsyncResult> BeginGetSpecificMapping(Protocol protocol, int32_t externalPort,
                                                                  AsyncCallback callback, std::any state) = 0;

    virtual void EndCreatePortMap(const std::shared_ptr<IAsyncResult>& result) = 0;
    virtual void EndDeletePortMap(const std::shared_ptr<IAsyncResult>& result) = 0;
    virtual std::vector<Mapping> EndGetAllMappings(const std::shared_ptr<IAsyncResult>& result) = 0;
    virtual std::string EndGetExternalIP(const std::shared_ptr<IAsyncResult>& result) = 0;
    virtual Mapping EndGetSpecificMapping(const std::shared_ptr<IAsyncResult>& result) = 0;

    virtual WallTime LastSeen() const = 0;
    virtual void SetLastSeen(WallTime value) = 0;
    // The address the device was discovered through (canonical numeric text).
    virtual std::string LocalAddress() const = 0;

    // Same gateway (each protocol's own rule).
    virtual bool Equals(const INatDevice& other) const = 0;
    virtual std::string ToString() const = 0;
};

// Storage for LastSeen and LocalAddress, and the synchronous forms.
class AbstractNatDevice : public INatDevice {
public:
    void CreatePortMap(const Mapping& mapping) override;
    void DeletePortMap(const Mapping& mapping) override;
    std::vector<Mapping> GetAllMappings() override;
    std::string GetExternalIP() override;
    Mapping GetSpecificMapping(Protocol protocol, int32_t externalPort) override;

    WallTime LastSeen() const override;
    void SetLastSeen(WallTime value) override;
    std::string LocalAddress() const override { return localAddress_; }

protected:
    explicit AbstractNatDevice(std::string localAddress, WallTime lastSeen = {})
        : localAddress_(std::move(localAddress)), lastSeen_(lastSeen) {}

    std::string localAddress_;

private:
    mutable std::mutex mutex_;
    WallTime lastSeen_;
};

struct DeviceEventArgs {
    std::shared_ptr<INatDevice> Device;
};

using NatDeviceCallback = std::function<void(const std::shared_ptr<INatDevice>& device)>;

}  // namespace Zelvano
