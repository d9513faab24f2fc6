/*
 * Maps ports by exchanging small big-endian packets with one gateway. Begin wraps the request in a
 * result record, Run posts it to the worker pool, and CreatePortMap does the blocking exchange
 * there; the granted mapping or the failure goes into the record, and End waits for it and
 * rethrows a failure. The external address needs no exchange: it was given at construction, so
 * that operation completes inside its Begin call. Its Begin and End must be paired, because only
 * one may be open at a time.
 */
#include "engine/nat/PmpNatDevice.h"

#include <condition_variable>

#include <fmt/format.h>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "platform/core/WorkerPool.h"
#include "platform/net/InterfaceAddresses.h"

namespace Zelvano::Pmp {

namespace {

uint8_t OperationCode(Protocol protocol) {
    return protocol == Protocol::Tcp ? PmpConstants::OperationCodeTcp : PmpConstants::OperationCodeUdp;
}

// Writes the high byte first and drops bits above 16: 5351 (0x14E7) becomes 0x14, 0xE7. The vector
// must already reach at + 1.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

uint32_t Get16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint32_t>(in[at]) << 8 | in[at + 1];
}

// Joins two big-endian halves: bytes 00 00 0E 10 give 0x0E10, or 3600.
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
    return Get16(in, at) << 16 | Get16(in, at + 2);
}

}  // namespace

// Bytes 2 and 3 stay zero. A TCP create for port 6881 on both sides with 3600 s gives 00 02 00 00
// 1A E1 1A E1 00 00 0E 10.
std::vector<uint8_t> MappingRequest(const Mapping& mapping, bool create, int32_t lifetime) {
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = PmpConstants::Version;
    bytes[1] = OperationCode(mapping.Protocol);
    Put16(bytes, 4, static_cast<uint16_t>(mapping.PrivatePort));
    Put16(bytes, 6, create ? static_cast<uint16_t>(mapping.PublicPort) : 0);
    const uint32_t seconds = create ? static_cast<uint32_t>(lifetime) : 0;
    Put16(bytes, 8, seconds >> 16);
    Put16(bytes, 10, seconds & 0xFFFF);
    return bytes;
}

// The gateway is kept in canonical text because CreatePortMap compares it as a string with the
// sender address of each reply. The base is initialised first, so config.Clock is read before
// config is moved.
PmpNatDevice::PmpNatDevice(std::string gatewayAddress, std::string publicAddress, PmpConfig config)
    : AbstractNatDevice(Rivulo::Platform::Net::CanonicalAddress(gatewayAddress).value_or(gatewayAddress),
                        config.Clock->WallNow()),
      config_(std::move(config)),
      publicAddress_(std::move(publicAddress)) {}

std::optional<Mapping> PmpNatDevice::CreatePortMap(const Mapping& mapping, bool create) {
    // A lease of 0 would ask the gateway to delete.
    const int32_t lifetime = mapping.Lifetime > 0 ? mapping.Lifetime : PmpConstants::RecommendedLeaseTime;
    const auto request = MappingRequest(mapping, create, lifetime);
    // A reply carries the request's opcode plus 128: 130 for TCP, 129 for UDP.
    const uint8_t expectedCode = static_cast<uint8_t>(PmpConstants::ServerNoop + request[1]);
    const std::string gateway = localAddress_;

    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<std::vector<uint8_t>> reply;
    };
    // Shared with the receiver, which runs on a transport thread, so the state lives as long as
    // either side uses it.
    auto shared = std::make_shared<Shared>();
    auto socket = config_.SocketFactory();
    // Receiving starts before the first send, so an early reply is not missed.
    socket->Start([shared, gateway, expectedCode](const NatDatagram& datagram) {
        // Only the gateway's own answer to this request counts.
        if (datagram.SenderAddress != gateway || datagram.SenderPort != PmpConstants::ServerPortNumber ||
            datagram.Bytes.size() < 16 || datagram.Bytes[0] != PmpConstants::Version ||
            datagram.Bytes[1] != expectedCode) {
            return;
        }
        std::lock_guard lock(shared->mutex);
        // The first accepted reply wins; repeated answers to resent requests leave it unchanged.
        if (!shared->reply) {
            shared->reply = datagram.Bytes;
        }
        shared->cv.notify_all();
    });

    auto& clock = *config_.Clock;
    auto delay = std::chrono::milliseconds(PmpConstants::RetryDelayMilliseconds);
    std::optional<std::vector<uint8_t>> reply;
    for (int attempt = 0; attempt < PmpConstants::RetryAttempts && !reply; ++attempt) {
        socket->Send(request, gateway, PmpConstants::ServerPortNumber, [](std::error_code) {});
        // Doubled before use, so the waits are 500 ms, 1 s, 2 s and so on; after the ninth, 255.5
        // s have passed without a reply.
        delay *= 2;
        const auto deadline = clock.Now() + delay;
        std::unique_lock lock(shared->mutex);
        // Checks the reply before waiting, since it may have come before the lock was taken, and
        // again after each wake-up, since a wake-up alone proves nothing.
        while (!shared->reply && clock.Now() < deadline) {
            clock.WaitUntil(lock, shared->cv, deadline);
        }
        reply = shared->reply;
    }
    socket->Close();

    const auto failed = [&] {
        return MappingException(fmt::format("Failed to {0} portmap (protocol={1}, private port={2}",
                                            create ? "create" : "delete", ProtocolName(mapping.Protocol),
                                            mapping.PrivatePort));
    };
    // Bytes 2 and 3 hold the result code. Silence and refusal end in the same exception.
    if (!reply || Get16(*reply, 2) != PmpConstants::ResultCodeSuccess) {
        throw failed();
    }
    const uint32_t granted = Get32(*reply, 12);
    // A granted lifetime of 0 means that no mapping remains, as after a delete.
    if (granted == 0) {
        return std::nullopt;
    }
    Mapping result = mapping;
    // The gateway may grant another public port than the one asked for, so the reply's value
    // replaces it.
    result.PublicPort = static_cast<int32_t>(Get16(*reply, 10));
    // Masking off the reply bit restores the request's opcode: 130 becomes 2, TCP.
    result.Protocol = ((*reply)[1] & 0x7F) == PmpConstants::OperationCodeUdp ? Protocol::Udp : Protocol::Tcp;
    // Counts from the lease the gateway granted, which may differ from the one requested.
    result.Expiration = clock.WallNow() + std::chrono::seconds(granted);
    return result;
}

// The posted work holds both the device and the record, so the caller may let go of either before
// it finishes.
std::shared_ptr<IAsyncResult> PmpNatDevice::Run(std::shared_ptr<PortMapAsyncResult> result) {
    auto self = shared_from_this();
    const bool posted = Rivulo::Platform::WorkerPool::Shared().Post([self, result] {
        try {
            auto granted = self->CreatePortMap(result->Mapping, result->Create);
            if (granted) {
                // Stored before Complete, so whoever waits on the record sees the granted port
                // once the wait ends.
                result->Mapping = *granted;
            }
            result->Complete(nullptr);
        } catch (...) {
            result->Complete(std::current_exception());
        }
    });
    if (!posted) {
        // Nothing will run the work now, so the record is completed here; otherwise End would wait
        // forever.
        result->Complete(std::make_exception_ptr(MappingException("The worker pool has shut down")));
    }
    return result;
}

std::shared_ptr<IAsyncResult> PmpNatDevice::BeginCreatePortMap(const Mapping& mapping, AsyncCallback callback,
                                                               std::any state) {
    // Rebuilt with the recommended lease, so the caller's own Lifetime and Expiration have no
    // effect on the request.
    Mapping asked(mapping.Protocol, mapping.PrivatePort, mapping.PublicPort, PmpConstants::RecommendedLeaseTime,
                  *config_.Clock);
    asked.Description = mapping.Description;
    return Run(std::make_shared<PortMapAsyncResult>(std::move(asked), true, std::move(callback), std::move(state)));
}

std::shared_ptr<IAsyncResult> PmpNatDevice::BeginDeletePortMap(const Mapping& mapping, AsyncCallback callback,
                                                               std::any state) {
    // The mapping's lifetime does not matter here, because MappingRequest writes 0 for a delete.
    return Run(std::make_shared<PortMapAsyncResult>(mapping, false, std::move(callback), std::move(state)));
}

void PmpNatDevice::End(const std::shared_ptr<IAsyncResult>& result, bool create) {
    if (!result) {
        throw ArgumentNullException("result");
    }
    auto record = std::dynamic_pointer_cast<PortMapAsyncResult>(result);
    // Rejects a record of another kind, and a create record passed to the delete form or the
    // reverse.
    if (!record || record->Create != create) {
        throw ArgumentException("Invalid AsyncResult", "result");
    }
    record->AsyncWaitHandle()->WaitOne();
    if (auto failure = record->SavedException()) {
        ThrowStoredFailure(failure);
    }
}

void PmpNatDevice::EndCreatePortMap(const std::shared_ptr<IAsyncResult>& result) {
    End(result, true);
}

void PmpNatDevice::EndDeletePortMap(const std::shared_ptr<IAsyncResult>& result) {
    End(result, false);
}

std::shared_ptr<IAsyncResult> PmpNatDevice::BeginGetExternalIP(AsyncCallback callback, std::any state) {
    std::shared_ptr<AsyncResult> result;
    {
        std::lock_guard lock(externalMutex_);
        // The flag stays set until EndGetExternalIP clears it, so a second Begin throws even
        // though the first has already completed.
        if (pendingOp_) {
            throw InvalidOperationException("Can only have one simultaenous async operation");
        }
        pendingOp_ = true;
        result = std::make_shared<AsyncResult>(std::move(callback), std::move(state));
        externalIpResult_ = result;
    }
    result->SetCompletedSynchronously(true);
    // Called after the lock is released, so a callback that calls EndGetExternalIP can take
    // externalMutex_.
    result->Complete(nullptr);
    return result;
}

std::string PmpNatDevice::EndGetExternalIP(const std::shared_ptr<IAsyncResult>& result) {
    if (!result) {
        throw ArgumentNullException("result");
    }
    {
        std::lock_guard lock(externalMutex_);
        // Only the very record from the open Begin is accepted; with none open, any record is
        // refused.
        if (result != std::static_pointer_cast<IAsyncResult>(externalIpResult_) || !externalIpResult_) {
            throw ArgumentException("Supplied IAsyncResult does not match the stored result", "result");
        }
    }
    result->AsyncWaitHandle()->WaitOne();
    std::lock_guard lock(externalMutex_);
    if (auto failure = externalIpResult_->SavedException()) {
        // The slot is freed before the throw, so a failed operation does not block the next Begin.
        pendingOp_ = false;
        externalIpResult_.reset();
        ThrowStoredFailure(failure);
    }
    pendingOp_ = false;
    externalIpResult_.reset();
    return publicAddress_;
}

std::shared_ptr<IAsyncResult> PmpNatDevice::BeginGetAllMappings(AsyncCallback, std::any) {
    throw NotSupportedException();
}

std::shared_ptr<IAsyncResult> PmpNatDevice::BeginGetSpecificMapping(Protocol, int32_t, AsyncCallback, std::any) {
    throw NotSupportedException();
}

std::vector<Mapping> PmpNatDevice::EndGetAllMappings(const std::shared_ptr<IAsyncResult>&) {
    throw NotSupportedException();
}

Mapping PmpNatDevice::EndGetSpecificMapping(const std::shared_ptr<IAsyncResult>&) {
    throw NotSupportedException();
}

bool PmpNatDevice::Equals(const INatDevice& other) const {
    // The cast gives null for another device type, which then compares unequal.
    const auto* device = dynamic_cast<const PmpNatDevice*>(&other);
    return device != nullptr && device->publicAddress_ == publicAddress_;
}

std::string PmpNatDevice::ToString() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(LastSeen().time_since_epoch()).count();
    return fmt::format("PmpNatDevice - Local Address: {0}, Public IP: {1}, Last Seen: {2}", localAddress_,
                       publicAddress_, seconds);
}

}  // namespace Zelvano::Pmp
