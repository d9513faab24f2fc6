#pragma once

// A lookup for the info hash, then "announce_peer" with the port to every node of the lookup's
// ClosestActiveNodes that gave a token, closest first. Completes when every announce has ended,
// at once when there was none to send.

#include <cstdint>
#include <memory>

#include "engine/dht/NodeId.h"
#include "engine/dht/tasks/Task.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Dht {
class ITaskEngine;
}

namespace Zelvano::Dht::Tasks {

class AnnounceTask final : public Task {
public:
    AnnounceTask(ITaskEngine& engine, const InfoHash& infoHash, int32_t port);
    AnnounceTask(ITaskEngine& engine, NodeId infoHash, int32_t port);

    void Execute() override;
    // "announce_peer" queries sent.
    int32_t Announces() const noexcept { return announces_; }

private:
    void GotPeers(const TaskCompleteEventArgs& e);
    void SentAnnounce();
    void Finish();

    ITaskEngine& engine_;
    NodeId infoHash_;
    int32_t port_;
    int32_t activeAnnounces_ = 0;
    int32_t announces_ = 0;
};

}  // namespace Zelvano::Dht::Tasks
