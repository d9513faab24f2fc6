#pragma once

// The base of a tracker server's transports: a listener hands each request's query and remote host
// to Handle, which builds the request record, raises it to the tracker and returns the dictionary
// to send back.

#include <atomic>
#include <memory>
#include <string>

#include "engine/core/Event.h"
#include "engine/tracker/server/RequestParameters.h"

namespace Zelvano::Tracker {
class Tracker;
}

namespace Zelvano::Tracker::Listeners {

class ListenerBase {
public:
    using AnnounceEvent = Common::Event<ListenerBase, AnnounceParameters>;
    using ScrapeEvent = Common::Event<ListenerBase, ScrapeParameters>;

    virtual ~ListenerBase() = default;

    AnnounceEvent AnnounceReceived;
    ScrapeEvent ScrapeReceived;

    // Set and cleared by the tracker only.
    Zelvano::Tracker::Tracker* GetTracker() const noexcept { return tracker_.load(); }
    void SetTracker(Zelvano::Tracker::Tracker* tracker) noexcept { tracker_.store(tracker); }

    virtual bool Running() const = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;

    // A duplicate key fails (ArgumentException), as does a scrape hash that is not 20 bytes long.
    std::shared_ptr<BEncoding::BEncodedDictionary> Handle(const std::string& queryString,
                                                          const std::string& remoteAddress, bool isScrape);
    std::shared_ptr<BEncoding::BEncodedDictionary> Handle(const ParameterMap& collection,
                                                          const std::string& remoteAddress, bool isScrape);

    // Everything after the first '?', split at '&' and '=' alike and taken in pairs; a last piece
    // without a partner is dropped; a repeated key is an ArgumentException. No decoding.
    static ParameterMap ParseQuery(const std::string& text);

    void RaiseAnnounceReceived(const AnnounceParameters& e) { AnnounceReceived.Raise(*this, e); }
    void RaiseScrapeReceived(const ScrapeParameters& e) { ScrapeReceived.Raise(*this, e); }

private:
    std::atomic<Zelvano::Tracker::Tracker*> tracker_{nullptr};
};

}  // namespace Zelvano::Tracker::Listeners
