#pragma once

// Frees a connection now and then when a downloading torrent has used up its connection allowance:
// it drops the connected peer that is least useful, one that never sent payload within the idle
// time, or else the one that has been silent longest for what it delivered, so that a waiting peer
// can take its place. At most one peer per call; the mode tick calls TimePassed every 5 seconds.
//
// The addresses of dropped peers are remembered so that they are not tried again, up to a bound:
// once it is reached the oldest address is forgotten first, so the list cannot grow for as long as
// the torrent runs.
//
// Runs on the engine loop, within the mode tick.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/client/choking/IChokingTorrent.h"
#include "engine/core/peers/Uri.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class InactivePeerManager {
public:
    using Clock = Rivulo::Platform::IClock;

    // Addresses remembered at most: at 12 drops a minute, well over an hour of them.
    static constexpr size_t DefaultCapacity = 1024;

    // The torrent outlives the manager (it owns it). A capacity of 0 counts as 1.
    explicit InactivePeerManager(IChokingTorrent& owningTorrent,
                                 const Clock& clock = Rivulo::Platform::SystemClock::Instance(),
                                 size_t capacity = DefaultCapacity);

    InactivePeerManager(const InactivePeerManager&) = delete;
    InactivePeerManager& operator=(const InactivePeerManager&) = delete;

    // Drops at most one peer, when the torrent has as many connections as it may.
    void TimePassed();

    // The remembered addresses, oldest drop first (a peer dropped again moves to the end).
    std::vector<Uri> InactivePeerList() const;
    int32_t InactivePeers() const noexcept { return static_cast<int32_t>(order_.size()); }
    // The address is remembered (by its text).
    bool Contains(const Uri& uri) const { return index_.count(uri.ToString()) != 0; }

private:
    void Remember(const Uri& uri);

    IChokingTorrent& owningTorrent_;
    const Clock& clock_;
    size_t capacity_;
    std::list<Uri> order_;
    std::unordered_map<std::string, std::list<Uri>::iterator> index_;
};

}  // namespace Zelvano::Client
