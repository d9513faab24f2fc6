#pragma once

// A tracker spoken to over UDP (BEP 15): a connect exchange yields a connection id, announces and
// scrapes carry it, and every answer is matched to its request by a random transaction id.
//
//  - Announce and Scrape return at once; each ends with exactly one AnnounceComplete or
//    ScrapeComplete, raised on the tracker's loop. Requests of one tracker run one at a time, in
//    call order, through a queue on that loop; all of the tracker's request state lives there.
//  - A request is sent up to five times, 15 s apart (the same bytes each time), and fails 75 s
//    after the first send with "Tracker did not respond to the connect requests".
//  - The connection id is used for at most 60 s after its connect answer arrived; an older one, or
//    an error answer, makes the next request connect first.
//  - The host is resolved to IPv4 on the I/O pool before each connect exchange.
//  - A datagram from another address or port than the tracker's, shorter than 8 bytes, that does
//    not decode, or with another transaction id than the pending request's, is dropped and the
//    request keeps waiting. An answer with the right id but too short for its kind fails the
//    request as InvalidResponse.
//  - A tracker that is destroyed with a request pending closes its socket and raises nothing more.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/MainLoop.h"
#include "engine/tracker/Tracker.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client::Tracker {

class UdpTracker final : public Tracker {
public:
    static constexpr auto RetryDelay = std::chrono::seconds(15);
    static constexpr int Transmissions = 5;
    static constexpr auto ConnectionIdLifetime = std::chrono::seconds(60);
    static constexpr uint16_t DefaultPort = 80;

    // The default loop (see SetDefaultMainLoop) and the system clock. A text that is no
    // "udp://host[:port]/..." address fails with UriFormatException or ArgumentException.
    explicit UdpTracker(std::string uri);
    // Retransmissions and the connection id's age run on this loop and clock (which must be the
    // loop's own clock, and outlive the tracker).
    UdpTracker(std::string uri, MainLoop& loop, const Rivulo::Platform::IClock& clock);
    ~UdpTracker() override;

    // The loop trackers made without one run on; the engine hands down its loop when it is made.
    // Until then they use a loop of their own.
    static void SetDefaultMainLoop(MainLoop* loop) noexcept;

    // The state must be present (argument-null error naming "state").
    void Announce(const AnnounceParameters& parameters, std::shared_ptr<TrackerConnectionID> state) override;
    void Scrape(const ScrapeParameters& parameters, std::shared_ptr<TrackerConnectionID> state) override;

    // "udptracker:" and the connection id in decimal.
    std::string ToString() const;
    const std::string& Host() const noexcept { return host_; }
    uint16_t Port() const noexcept { return port_; }

    struct State;

private:
    std::shared_ptr<UdpTracker> Self();

    std::string host_;
    uint16_t port_ = DefaultPort;
    std::shared_ptr<State> state_;
};

}  // namespace Zelvano::Client::Tracker
