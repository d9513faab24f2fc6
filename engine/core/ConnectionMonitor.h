#pragma once

// Bytes sent and received on one connection (or summed over one torrent), payload and protocol
// overhead apart, with their current speeds. Peer I/O reports transfers from completion threads
// while the engine loop ticks and reads, so every member takes the monitor's lock.

#include <cstdint>
#include <mutex>

#include "engine/core/SpeedMonitor.h"

namespace Zelvano::Client {

enum class TransferType { Data = 0, Protocol = 1 };

class ConnectionMonitor {
public:
    using Clock = Rivulo::Platform::IClock;

    explicit ConnectionMonitor(Clock& clock = Rivulo::Platform::SystemClock::Instance());
    // The averaging period of the four speed monitors, in ticks of the owner (one a second).
    explicit ConnectionMonitor(int32_t averagingPeriod, Clock& clock = Rivulo::Platform::SystemClock::Instance());

    void BytesReceived(int64_t count, TransferType type);
    void BytesSent(int64_t count, TransferType type);

    int64_t DataBytesDownloaded() const;
    int64_t DataBytesUploaded() const;
    int64_t ProtocolBytesDownloaded() const;
    int64_t ProtocolBytesUploaded() const;

    // Payload and protocol rates added, in bytes per second.
    int64_t DownloadSpeed() const;
    int64_t UploadSpeed() const;

    void Tick();
    void Reset();

private:
    Common::SpeedMonitor dataDown_;
    Common::SpeedMonitor dataUp_;
    mutable std::mutex locker_;
    Common::SpeedMonitor protocolDown_;
    Common::SpeedMonitor protocolUp_;
};

}  // namespace Zelvano::Client
