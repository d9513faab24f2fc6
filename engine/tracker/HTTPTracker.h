#pragma once

// A tracker spoken to over HTTP or HTTPS: announces as GET requests whose query carries the
// announce parameters, answered by a bencoded dictionary; scrapes at the address derived from the
// announce address.
//
//  - Announce and Scrape start on the caller's thread (the engine loop) and return at once; the
//    rest runs on the I/O pool, which writes the tracker's fields and raises the completion events.
//    Every Announce ends with exactly one AnnounceComplete, every Scrape with one ScrapeComplete.
//  - A reply is decoded and checked whole before anything of it is applied: a bad value leaves
//    intervals, counts and texts as they were.
//  - An answer with a failure reason and no peers switches the tracker for good to the alternative
//    identity and repeats the announce with it at once.

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/tracker/Tracker.h"
#include "platform/net/HttpClient.h"

namespace Zelvano::BEncoding {
class BEncodedDictionary;
}

namespace Zelvano::Client::Tracker {

class HTTPTracker final : public Tracker {
public:
    using PeerList = std::vector<std::shared_ptr<Client::Peer>>;

    // The request options of trackers: 30 s to the response headers, 60 s in all, 1 MiB of body,
    // five redirects.
    static Rivulo::Platform::Net::HttpOptions DefaultOptions();

    // ArgumentException for an address that is no http or https URL.
    explicit HTTPTracker(std::string announceUrl,
                         Rivulo::Platform::Net::HttpOptions options = DefaultOptions(),
                         Rivulo::Platform::Net::IoThreadPool* pool = nullptr);

    // The scrape address, when one could be derived from the announce address.
    const std::optional<std::string>& ScrapeUri() const noexcept { return scrapeUrl_; }
    // Percent-encoded random bytes, made once per tracker; sent as "key".
    const std::string& Key() const noexcept { return key_; }
    // The last "tracker id" an answer carried; sent back as "trackerid".
    std::string TrackerId() const;
    bool UsesAltPeerId() const noexcept { return useAltPeerId_.load(); }

    void Announce(const AnnounceParameters& parameters, std::shared_ptr<TrackerConnectionID> state) override;
    void Scrape(const ScrapeParameters& parameters, std::shared_ptr<TrackerConnectionID> state) override;

    std::string CreateAnnounceString(const AnnounceParameters& parameters, bool useAltPeerId) const;
    // Applies one decoded answer and appends its peers. Fails (FormatException, InvalidCastException,
    // ...) without changing anything when a value is unusable.
    void HandleAnnounce(const BEncoding::BEncodedDictionary& dict, PeerList& peers);
    // The body as one bencoded value that must be a dictionary.
    static std::shared_ptr<BEncoding::BEncodedDictionary> DecodeResponse(std::span<const uint8_t> body);

    bool Equals(const HTTPTracker& other) const noexcept { return Uri() == other.Uri(); }
    friend bool operator==(const HTTPTracker& a, const HTTPTracker& b) noexcept { return a.Equals(b); }
    const std::string& ToString() const noexcept { return Uri(); }

private:
    struct AnnounceCall;

    void SendAnnounce(const std::shared_ptr<AnnounceCall>& call, bool repeat);
    void OnAnnounceResponse(const std::shared_ptr<AnnounceCall>& call, bool repeat,
                            Rivulo::Platform::Net::HttpResponse response);
    void EndAnnounce(const std::shared_ptr<AnnounceCall>& call);
    void OnScrapeResponse(const std::shared_ptr<TrackerConnectionID>& state,
                          Rivulo::Platform::Net::HttpResponse response);

    Rivulo::Platform::Net::HttpOptions options_;
    Rivulo::Platform::Net::IoThreadPool& pool_;
    std::optional<std::string> scrapeUrl_;
    std::string key_;
    std::string trackerId_;  // under the tracker's text lock
    std::atomic<bool> useAltPeerId_{false};
};

}  // namespace Zelvano::Client::Tracker
