/*
 * Guards the text fields shared by pool threads and the engine loop: setters replace a string
 * under one lock, getters return a copy made under it. Raise methods run their handlers on the
 * calling thread, so a subscriber that needs the engine loop must queue itself there. Constructors
 * reject an empty address or a null tracker or state.
 */
#include "engine/tracker/Tracker.h"

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/VersionInfo.h"

namespace Zelvano::Client::Tracker {

// Cuts by the length of the normal client prefix, not by its text: with an 8-character prefix, a
// 20-character PeerId keeps its last 12. A PeerId no longer than the prefix yields the alternative
// prefix alone.
std::string AnnounceParameters::AltPeerId() const {
    const size_t prefix = VersionInfo::ClientVersion().size();
    std::string alt(VersionInfo::AltClientVersion);
    if (PeerId.size() > prefix) {
        alt += PeerId.substr(prefix);
    }
    return alt;
}

TrackerResponseEventArgs::TrackerResponseEventArgs(TrackerPtr tracker,
                                                   std::shared_ptr<TrackerConnectionID> state, bool successful)
    : tracker_(std::move(tracker)), id_(std::move(state)), successful_(successful) {
    // Tests the member, since the parameter has been moved from.
    if (!tracker_) {
        throw ArgumentNullException("tracker");
    }
    if (!id_) {
        throw ArgumentNullException("state");
    }
}

Tracker::Tracker(std::string uri) : uri_(std::move(uri)) {
    if (uri_.empty()) {
        throw ArgumentNullException("uri");
    }
}

std::string Tracker::FailureMessage() const {
    std::lock_guard lock(textLock_);
    return failureMessage_;
}

std::string Tracker::WarningMessage() const {
    std::lock_guard lock(textLock_);
    return warningMessage_;
}

void Tracker::SetFailureMessage(std::string value) {
    std::lock_guard lock(textLock_);
    failureMessage_ = std::move(value);
}

void Tracker::SetWarningMessage(std::string value) {
    std::lock_guard lock(textLock_);
    warningMessage_ = std::move(value);
}

std::string Tracker::ReadText(const std::string& text) const {
    std::lock_guard lock(textLock_);
    return text;
}

// The text must be a field that is otherwise touched only under this lock, which is not recursive.
void Tracker::WriteText(std::string& text, std::string value) {
    std::lock_guard lock(textLock_);
    text = std::move(value);
}

void Tracker::RaiseBeforeAnnounce() { BeforeAnnounce.Raise(*this, EmptyEventArgs{}); }
void Tracker::RaiseAnnounceComplete(const AnnounceResponseEventArgs& e) { AnnounceComplete.Raise(*this, e); }
void Tracker::RaiseBeforeScrape() { BeforeScrape.Raise(*this, EmptyEventArgs{}); }
void Tracker::RaiseScrapeComplete(const ScrapeResponseEventArgs& e) { ScrapeComplete.Raise(*this, e); }

}  // namespace Zelvano::Client::Tracker
