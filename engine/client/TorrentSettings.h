#pragma once

// The options of one torrent. Like EngineSettings, every field is safe to touch from any thread:
// atomics read without a lock; setters and Clone() take the record's lock. The checked setters
// throw an out-of-range error and leave the field as it was; the constructors store unchecked.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Zelvano::Client {

class TorrentSettings {
public:
    using Duration = std::chrono::steady_clock::duration;

    static constexpr int32_t DefaultDownloadSpeed = 0;
    static constexpr int32_t DefaultMaxConnections = 60;
    static constexpr int32_t DefaultUploadSlots = 4;
    static constexpr int32_t DefaultUploadSpeed = 0;
    static constexpr bool DefaultInitialSeedingEnabled = false;

    TorrentSettings();
    explicit TorrentSettings(int32_t uploadSlots);
    TorrentSettings(int32_t uploadSlots, int32_t maxConnections);
    TorrentSettings(int32_t uploadSlots, int32_t maxConnections, int32_t maxDownloadSpeed, int32_t maxUploadSpeed);
    TorrentSettings(int32_t uploadSlots, int32_t maxConnections, int32_t maxDownloadSpeed, int32_t maxUploadSpeed,
                    bool initialSeedingEnabled);

    TorrentSettings(const TorrentSettings& other);
    TorrentSettings& operator=(const TorrentSettings& other);

    bool EnablePeerExchange() const noexcept { return enablePeerExchange_.load(); }
    void SetEnablePeerExchange(bool value);
    bool InitialSeedingEnabled() const noexcept { return initialSeedingEnabled_.load(); }
    void SetInitialSeedingEnabled(bool value);
    // Bytes per second, 0 unlimited.
    int32_t MaxDownloadSpeed() const noexcept { return maxDownloadSpeed_.load(); }
    void SetMaxDownloadSpeed(int32_t value);
    int32_t MaxUploadSpeed() const noexcept { return maxUploadSpeed_.load(); }
    void SetMaxUploadSpeed(int32_t value);
    // 0 unlimited.
    int32_t MaxConnections() const noexcept { return maxConnections_.load(); }
    void SetMaxConnections(int32_t value);
    // At least 1: "You must use at least 1 upload slot".
    int32_t UploadSlots() const noexcept { return uploadSlots_.load(); }
    void SetUploadSlots(int32_t value);
    // Seconds.
    int32_t MinimumTimeBetweenReviews() const noexcept { return minimumTimeBetweenReviews_.load(); }
    void SetMinimumTimeBetweenReviews(int32_t value);
    // 0 to 100.
    int32_t PercentOfMaxRateToSkipReview() const noexcept { return percentOfMaxRateToSkipReview_.load(); }
    void SetPercentOfMaxRateToSkipReview(int32_t value);
    // Not negative.
    Duration TimeToWaitUntilIdle() const noexcept { return timeToWaitUntilIdle_.load(); }
    void SetTimeToWaitUntilIdle(Duration value);
    // Not negative.
    int64_t ConnectionRetentionFactor() const noexcept { return connectionRetentionFactor_.load(); }
    void SetConnectionRetentionFactor(int64_t value);
    bool UseDht() const noexcept { return useDht_.load(); }
    void SetUseDht(bool value);

    bool UnlimitedMaxConnections() const noexcept { return MaxConnections() == 0; }

    TorrentSettings Clone() const { return TorrentSettings(*this); }

    // Equal initial seeding, connections, speeds and upload slots.
    bool Equals(const TorrentSettings& other) const;
    bool operator==(const TorrentSettings& other) const { return Equals(other); }
    // Upload slots ^ connections ^ upload speed ^ download speed ^ (initial seeding ? 1 : 0).
    int32_t GetHashCode() const noexcept;

private:
    void CopyFrom(const TorrentSettings& other);

    mutable std::mutex mutex_;
    std::atomic<bool> enablePeerExchange_{true};
    std::atomic<bool> initialSeedingEnabled_{DefaultInitialSeedingEnabled};
    std::atomic<int32_t> maxDownloadSpeed_{DefaultDownloadSpeed};
    std::atomic<int32_t> maxUploadSpeed_{DefaultUploadSpeed};
    std::atomic<int32_t> maxConnections_{DefaultMaxConnections};
    std::atomic<int32_t> uploadSlots_{DefaultUploadSlots};
    std::atomic<int32_t> minimumTimeBetweenReviews_{30};
    std::atomic<int32_t> percentOfMaxRateToSkipReview_{90};
    std::atomic<Duration> timeToWaitUntilIdle_{std::chrono::minutes(10)};
    std::atomic<int64_t> connectionRetentionFactor_{1024};
    std::atomic<bool> useDht_{true};
};

}  // namespace Zelvano::Client
