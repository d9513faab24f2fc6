/*
 * Stores, copies and compares the options of one torrent. The shorter constructors fill in
 * defaults and end in the five-argument one; fields without a parameter keep the initial values
 * given in the class. Setters and assignment lock mutex_, and CopyFrom locks its source, so a copy
 * never catches an assignment half done. A getter loads one atomic without the lock, so code that
 * needs several fields from the same moment should take a copy first, as Equals does.
 */
#include "engine/client/TorrentSettings.h"

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

TorrentSettings::TorrentSettings()
    : TorrentSettings(DefaultUploadSlots, DefaultMaxConnections, DefaultDownloadSpeed, DefaultUploadSpeed,
                      DefaultInitialSeedingEnabled) {}

TorrentSettings::TorrentSettings(int32_t uploadSlots)
    : TorrentSettings(uploadSlots, DefaultMaxConnections, DefaultDownloadSpeed, DefaultUploadSpeed,
                      DefaultInitialSeedingEnabled) {}

TorrentSettings::TorrentSettings(int32_t uploadSlots, int32_t maxConnections)
    : TorrentSettings(uploadSlots, maxConnections, DefaultDownloadSpeed, DefaultUploadSpeed,
                      DefaultInitialSeedingEnabled) {}

TorrentSettings::TorrentSettings(int32_t uploadSlots, int32_t maxConnections, int32_t maxDownloadSpeed,
                                 int32_t maxUploadSpeed)
    : TorrentSettings(uploadSlots, maxConnections, maxDownloadSpeed, maxUploadSpeed, DefaultInitialSeedingEnabled) {}

// Values are stored as given; the range check in SetUploadSlots does not run here.
TorrentSettings::TorrentSettings(int32_t uploadSlots, int32_t maxConnections, int32_t maxDownloadSpeed,
                                 int32_t maxUploadSpeed, bool initialSeedingEnabled)
    : initialSeedingEnabled_(initialSeedingEnabled),
      maxDownloadSpeed_(maxDownloadSpeed),
      maxUploadSpeed_(maxUploadSpeed),
      maxConnections_(maxConnections),
      uploadSlots_(uploadSlots) {}

// Fields first get their in-class defaults and are then overwritten by CopyFrom. The mutex is not
// copied: each object has its own.
TorrentSettings::TorrentSettings(const TorrentSettings& other) { CopyFrom(other); }

TorrentSettings& TorrentSettings::operator=(const TorrentSettings& other) {
    if (this != &other) {
        TorrentSettings copy(other);  // snapshot first: never hold both locks
        // If two threads ran a = b and b = a while holding both locks, each could wait for the
        // other forever. The copy constructor has already released other's lock by now.
        std::lock_guard lock(mutex_);
        enablePeerExchange_ = copy.enablePeerExchange_.load();
        initialSeedingEnabled_ = copy.initialSeedingEnabled_.load();
        maxDownloadSpeed_ = copy.maxDownloadSpeed_.load();
        maxUploadSpeed_ = copy.maxUploadSpeed_.load();
        maxConnections_ = copy.maxConnections_.load();
        uploadSlots_ = copy.uploadSlots_.load();
        minimumTimeBetweenReviews_ = copy.minimumTimeBetweenReviews_.load();
        percentOfMaxRateToSkipReview_ = copy.percentOfMaxRateToSkipReview_.load();
        timeToWaitUntilIdle_ = copy.timeToWaitUntilIdle_.load();
        connectionRetentionFactor_ = copy.connectionRetentionFactor_.load();
        useDht_ = copy.useDht_.load();
    }
    return *this;
}

// Locks only the source, as its caller is a constructor whose object no other thread can see yet.
// A new field must be added both here and in operator=, or copies will lose it.
void TorrentSettings::CopyFrom(const TorrentSettings& other) {
    std::lock_guard lock(other.mutex_);
    enablePeerExchange_ = other.enablePeerExchange_.load();
    initialSeedingEnabled_ = other.initialSeedingEnabled_.load();
    maxDownloadSpeed_ = other.maxDownloadSpeed_.load();
    maxUploadSpeed_ = other.maxUploadSpeed_.load();
    maxConnections_ = other.maxConnections_.load();
    uploadSlots_ = other.uploadSlots_.load();
    minimumTimeBetweenReviews_ = other.minimumTimeBetweenReviews_.load();
    percentOfMaxRateToSkipReview_ = other.percentOfMaxRateToSkipReview_.load();
    timeToWaitUntilIdle_ = other.timeToWaitUntilIdle_.load();
    connectionRetentionFactor_ = other.connectionRetentionFactor_.load();
    useDht_ = other.useDht_.load();
}

// The field is atomic, so the lock is not there for the store itself. It keeps the change from
// landing in the middle of a copy, and the other setters lock for the same reason.
void TorrentSettings::SetEnablePeerExchange(bool value) {
    std::lock_guard lock(mutex_);
    enablePeerExchange_ = value;
}

void TorrentSettings::SetInitialSeedingEnabled(bool value) {
    std::lock_guard lock(mutex_);
    initialSeedingEnabled_ = value;
}

void TorrentSettings::SetMaxDownloadSpeed(int32_t value) {
    std::lock_guard lock(mutex_);
    maxDownloadSpeed_ = value;
}

void TorrentSettings::SetMaxUploadSpeed(int32_t value) {
    std::lock_guard lock(mutex_);
    maxUploadSpeed_ = value;
}

void TorrentSettings::SetMaxConnections(int32_t value) {
    std::lock_guard lock(mutex_);
    maxConnections_ = value;
}

void TorrentSettings::SetUploadSlots(int32_t value) {
    // Checked before the lock is taken, so a rejected value changes nothing.
    if (value < 1) {
        throw ArgumentOutOfRangeException("value", "You must use at least 1 upload slot");
    }
    std::lock_guard lock(mutex_);
    uploadSlots_ = value;
}

void TorrentSettings::SetMinimumTimeBetweenReviews(int32_t value) {
    std::lock_guard lock(mutex_);
    minimumTimeBetweenReviews_ = value;
}

void TorrentSettings::SetPercentOfMaxRateToSkipReview(int32_t value) {
    // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is above 100.
    // Both 0 and 100 are accepted.
    if (static_cast<uint32_t>(value) > 100) {
        throw ArgumentOutOfRangeException("value");
    }
    std::lock_guard lock(mutex_);
    percentOfMaxRateToSkipReview_ = value;
}

void TorrentSettings::SetTimeToWaitUntilIdle(Duration value) {
    // Zero is allowed.
    if (value < Duration::zero()) {
        throw ArgumentOutOfRangeException("value");
    }
    std::lock_guard lock(mutex_);
    timeToWaitUntilIdle_ = value;
}

void TorrentSettings::SetConnectionRetentionFactor(int64_t value) {
    if (value < 0) {
        throw ArgumentOutOfRangeException("value");
    }
    std::lock_guard lock(mutex_);
    connectionRetentionFactor_ = value;
}

void TorrentSettings::SetUseDht(bool value) {
    std::lock_guard lock(mutex_);
    useDht_ = value;
}

bool TorrentSettings::Equals(const TorrentSettings& other) const {
    // Two objects that differ only in another option, such as UseDht, still compare equal.
    if (this == &other) {
        return true;
    }
    // Each copy is taken under its own object's lock, one after the other, so every side is
    // consistent in itself and the two locks are never held together.
    const TorrentSettings mine(*this);
    const TorrentSettings theirs(other);
    return mine.InitialSeedingEnabled() == theirs.InitialSeedingEnabled() &&
           mine.MaxConnections() == theirs.MaxConnections() && mine.MaxDownloadSpeed() == theirs.MaxDownloadSpeed() &&
           mine.MaxUploadSpeed() == theirs.MaxUploadSpeed() && mine.UploadSlots() == theirs.UploadSlots();
}

// Uses the same five fields as Equals, so equal settings hash alike. With the defaults, 4 ^ 60 ^ 0
// ^ 0 ^ 0 gives 56. The fields are read one by one, so a change made meanwhile can mix old and new
// values.
int32_t TorrentSettings::GetHashCode() const noexcept {
    return UploadSlots() ^ MaxConnections() ^ MaxUploadSpeed() ^ MaxDownloadSpeed() ^
           (InitialSeedingEnabled() ? 1 : 0);
}

}  // namespace Zelvano::Client
