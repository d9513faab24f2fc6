/*
 * Decides under one lock whether an announcement passes, using a map from source and hash to the
 * last admission and a queue of the same admissions by age, both trimmed together before the
 * checks.
 */
#include "engine/client/LocalAnnouncementGate.h"

namespace Zelvano::Client {

bool LocalAnnouncementGate::Admit(const std::string& sourceAddress, const InfoHash& infoHash) {
    const auto now = clock_.Now();
    std::string key = sourceAddress;
    key += '/';
    key.append(reinterpret_cast<const char*>(infoHash.Hash().data()), infoHash.Hash().size());

    std::lock_guard lock(mutex_);
    // Forget what is older than the interval, then the oldest while the table is full.
    while (!byTime_.empty() && (now - byTime_.front().first >= SourceInterval || byTime_.size() >= MaxSources)) {
        const auto& [at, oldKey] = byTime_.front();
        // Erased only when the times agree, so a queue entry from an older admission cannot remove
        // a newer one of the same key.
        if (const auto it = lastAdmitted_.find(oldKey); it != lastAdmitted_.end() && it->second == at) {
            lastAdmitted_.erase(it);
        }
        byTime_.pop_front();
    }
    if (const auto it = lastAdmitted_.find(key); it != lastAdmitted_.end() && now - it->second < SourceInterval) {
        return false;
    }
    if (inSecond_ == 0 || now - secondStart_ >= std::chrono::seconds(1)) {
        secondStart_ = now;
        inSecond_ = 0;
    }
    // A refusal here records nothing, so the same source can pass once a new second begins.
    if (inSecond_ >= MaxPerSecond) {
        return false;
    }
    ++inSecond_;
    lastAdmitted_[key] = now;
    byTime_.emplace_back(now, std::move(key));
    return true;
}

size_t LocalAnnouncementGate::Sources() const {
    std::lock_guard lock(mutex_);
    return lastAdmitted_.size();
}

}  // namespace Zelvano::Client
