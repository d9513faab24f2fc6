#pragma once

// The base of the unchokers that append their choke and unchoke messages behind what is already
// queued for the peer (unlike the choke manager, which puts them first and rejects pending requests).
// Choke and Unchoke change a peer only when its AmChoking flag changes and it is still connected,
// so the torrent's count of unchoked peers stays right. Engine loop only.

#include "engine/client/choking/IChokingTorrent.h"
#include "engine/client/choking/IUnchoker.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {

class Unchoker : public IUnchoker {
public:
    using Clock = Rivulo::Platform::IClock;

    // The torrent outlives the unchoker.
    Unchoker(IChokingTorrent& torrent, const Clock& clock);

    void Choke(PeerId& id) override;
    void UnchokeReview() override = 0;
    void Unchoke(PeerId& id) final;

protected:
    IChokingTorrent& torrent_;
    const Clock& clock_;
};

}  // namespace Zelvano::Client
