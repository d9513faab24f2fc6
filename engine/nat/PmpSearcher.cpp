/*
 * Sends NAT-PMP public-address requests to a fixed set of gateways and raises a device event for
 * each successful reply. Create connects the socket to Handle after construction, because the
 * handler needs a weak pointer to a finished object. Start plans the next pass before it sends,
 * and a good reply in Handle replaces that plan. The mutex guards the timeout and the next search
 * time, and is released before any send or event.
 */
#include "engine/nat/PmpSearcher.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/nat/NatUtility.h"
#include "platform/net/InterfaceAddresses.h"

namespace Zelvano {

std::shared_ptr<PmpSearcher> PmpSearcher::Create(std::shared_ptr<IDatagramTransport> socket,
                                                 std::vector<std::string> gateways, Pmp::PmpConfig device) {
    std::shared_ptr<PmpSearcher> searcher(new PmpSearcher(std::move(socket), std::move(gateways), std::move(device)));
    std::weak_ptr<PmpSearcher> weak = searcher;
    // The handler holds a weak pointer because the searcher owns the socket; a strong one could
    // tie both into a cycle, and the destructor that closes the socket would not run.
    searcher->socket_->Start([weak](const NatDatagram& datagram) {
        if (auto self = weak.lock()) {
            self->Handle(datagram.LocalAddress, datagram.Bytes,
                         EndPoint(datagram.SenderAddress, std::to_string(datagram.SenderPort)));
        }
    });
    return searcher;
}

PmpSearcher::PmpSearcher(std::shared_ptr<IDatagramTransport> socket, std::vector<std::string> gateways,
                         Pmp::PmpConfig device)
    : socket_(std::move(socket)), device_(std::move(device)), nextSearch_(device_.Clock->WallNow()) {
    for (auto& gateway : gateways) {
        // Handle compares gateways with the sender's host as plain text, so they are stored in
        // canonical form; text that has none is kept as given.
        gateways_.push_back(Rivulo::Platform::Net::CanonicalAddress(gateway).value_or(gateway));
    }
}

PmpSearcher::~PmpSearcher() {
    socket_->Close();
}

void PmpSearcher::Start() {
    const auto now = device_.Clock->WallNow();
    {
        std::lock_guard lock(mutex_);
        // The wait uses the timeout before doubling: the first pass waits 250 ms and leaves 500.
        // The ninth unanswered pass turns 64000 into 128000 and takes the reset branch.
        nextSearch_ = now + std::chrono::milliseconds(timeout_);
        timeout_ *= 2;
        if (timeout_ >= 128000) {
            timeout_ = 250;
            nextSearch_ = now + std::chrono::minutes(10);
            return;
        }
    }
    for (const auto& gateway : gateways_) {
        for (int i = 0; i < 3; ++i) {
            socket_->Send(PublicAddressRequest(), gateway, Pmp::PmpConstants::ServerPortNumber, [](std::error_code) {});
        }
    }
}

void PmpSearcher::Handle(const std::string&, std::span<const uint8_t> response, const EndPoint& endpoint) {
    if (std::find(gateways_.begin(), gateways_.end(), endpoint.HostName()) == gateways_.end() ||
        endpoint.Port() != Pmp::PmpConstants::ServerPortNumber) {
        return;
    }
    if (response.size() != 12 || response[0] != 0 || response[1] != Pmp::PmpConstants::ServerNoop) {
        return;
    }
    const int resultCode = response[2] << 8 | response[3];
    if (resultCode != Pmp::PmpConstants::ResultCodeSuccess) {
        // A gateway that refuses is no device of ours.
        NatUtility::Log("Non zero error: {0}", resultCode);
        return;
    }
    const std::string publicAddress = fmt::format("{0}.{1}.{2}.{3}", response[8], response[9], response[10], response[11]);
    {
        // The lock ends before the event is raised, so a handler may call NextSearch or Timeout
        // without deadlock.
        std::lock_guard lock(mutex_);
        nextSearch_ = device_.Clock->WallNow() + std::chrono::minutes(5);
        timeout_ = 250;
    }
    auto device = std::make_shared<Pmp::PmpNatDevice>(endpoint.HostName(), publicAddress, device_);
    try {
        deviceFound_.Raise(*this, DeviceEventArgs{device});
    } catch (...) {
        // A failing handler is the subscriber's business.
    }
}

PmpSearcher::WallTime PmpSearcher::NextSearch() const {
    std::lock_guard lock(mutex_);
    return nextSearch_;
}

int32_t PmpSearcher::Timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

}  // namespace Zelvano
