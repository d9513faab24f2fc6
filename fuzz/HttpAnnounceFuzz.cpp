// An HTTP tracker's answer must never crash the tracker or let anything but the system's own
// failures escape, whatever its body holds. A body that is applied leaves the intervals within
// their bounds; one that fails leaves every field as it was.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/tracker/HTTPTracker.h"

using Zelvano::Client::Tracker::HTTPTracker;

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}


struct Fields {
    explicit Fields(const HTTPTracker& t)
        : update(t.UpdateInterval()), minimum(t.MinUpdateInterval()), complete(t.Complete()),
          incomplete(t.Incomplete()), downloaded(t.Downloaded()), failure(t.FailureMessage()),
          warning(t.WarningMessage()), trackerId(t.TrackerId()) {}
    bool operator==(const Fields&) const = default;
    HTTPTracker::Duration update, minimum;
    int32_t complete, incomplete, downloaded;
    std::string failure, warning, trackerId;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HTTPTracker tracker("http://127.0.0.1:6969/announce");
    std::shared_ptr<Zelvano::BEncoding::BEncodedDictionary> dict;
    try {
        dict = HTTPTracker::DecodeResponse(std::span<const uint8_t>(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const Fields before(tracker);
    HTTPTracker::PeerList peers;
    try {
        tracker.HandleAnnounce(*dict, peers);
    } catch (const std::exception&) {
        Check(Fields(tracker) == before);
        Check(peers.empty());
        return 0;
    }
    using namespace std::chrono_literals;
    Check(tracker.UpdateInterval() >= 60s && tracker.UpdateInterval() <= 24h);
    Check(tracker.MinUpdateInterval() >= 60s && tracker.MinUpdateInterval() <= 24h);
    for (const auto& peer : peers) {
        Check(peer && !peer->ToString().empty());
    }
    return 0;
}
