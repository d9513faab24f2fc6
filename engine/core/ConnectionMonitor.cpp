/*
 * Sorts reported byte counts into four speed monitors, one per direction and transfer type, and
 * answers totals and speeds from them. A single mutex covers all four, so a reader sees a tick or
 * reset whole or not at all. Two separate getter calls can still fall on either side of one.
 */
#include "engine/core/ConnectionMonitor.h"

#include "engine/core/Saturate.h"

namespace Zelvano::Client {

ConnectionMonitor::ConnectionMonitor(Clock& clock)
    : ConnectionMonitor(Common::SpeedMonitor::DefaultAveragePeriod, clock) {}

ConnectionMonitor::ConnectionMonitor(int32_t averagingPeriod, Clock& clock)
    : dataDown_(averagingPeriod, clock),
      dataUp_(averagingPeriod, clock),
      protocolDown_(averagingPeriod, clock),
      protocolUp_(averagingPeriod, clock) {}

// Whatever is not Data is counted as protocol traffic.
void ConnectionMonitor::BytesReceived(int64_t count, TransferType type) {
    std::lock_guard lock(locker_);
    (type == TransferType::Data ? dataDown_ : protocolDown_).AddDelta(count);
}

void ConnectionMonitor::BytesSent(int64_t count, TransferType type) {
    std::lock_guard lock(locker_);
    (type == TransferType::Data ? dataUp_ : protocolUp_).AddDelta(count);
}

int64_t ConnectionMonitor::DataBytesDownloaded() const {
    std::lock_guard lock(locker_);
    return dataDown_.Total();
}

int64_t ConnectionMonitor::DataBytesUploaded() const {
    std::lock_guard lock(locker_);
    return dataUp_.Total();
}

int64_t ConnectionMonitor::ProtocolBytesDownloaded() const {
    std::lock_guard lock(locker_);
    return protocolDown_.Total();
}

int64_t ConnectionMonitor::ProtocolBytesUploaded() const {
    std::lock_guard lock(locker_);
    return protocolUp_.Total();
}

int64_t ConnectionMonitor::DownloadSpeed() const {
    std::lock_guard lock(locker_);
    // Both rates are read under one lock and so belong to the same tick. A plain + on two int64_t
    // values could overflow, which is undefined for signed integers.
    return SaturatingAdd(protocolDown_.Rate(), dataDown_.Rate());
}

int64_t ConnectionMonitor::UploadSpeed() const {
    std::lock_guard lock(locker_);
    return SaturatingAdd(protocolUp_.Rate(), dataUp_.Rate());
}

// Advancing all four under one lock keeps DownloadSpeed and UploadSpeed from adding a ticked
// monitor to an unticked one.
void ConnectionMonitor::Tick() {
    std::lock_guard lock(locker_);
    dataDown_.Tick();
    dataUp_.Tick();
    protocolDown_.Tick();
    protocolUp_.Tick();
}

void ConnectionMonitor::Reset() {
    std::lock_guard lock(locker_);
    dataDown_.Reset();
    dataUp_.Reset();
    protocolDown_.Reset();
    protocolUp_.Reset();
}

}  // namespace Zelvano::Client
