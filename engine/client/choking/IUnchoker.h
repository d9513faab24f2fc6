#pragma once

// A torrent's choke policy: which connected peers may download from the client. The mode tick calls
// UnchokeReview on every logic tick of a downloading or seeding torrent; Choke and Unchoke change
// one peer. Runs on the engine loop only.

namespace Zelvano::Client {

class PeerId;

class IUnchoker {
public:
    virtual ~IUnchoker() = default;

    virtual void Choke(PeerId& id) = 0;
    virtual void UnchokeReview() = 0;
    virtual void Unchoke(PeerId& id) = 0;
};

}  // namespace Zelvano::Client
