#pragma once

// Refreshes an idle bucket: "find_node" for a node's own identifier, to the least recently seen
// node first and, while they time out, to the next ones in that order; it ends with the first
// answer or after the last node. The nodes an answer lists are pinged by the response handling.

#include <cstdint>
#include <memory>

#include "engine/dht/Bucket.h"
#include "engine/dht/Node.h"
#include "engine/dht/tasks/Task.h"

namespace Zelvano::Dht {

class ITaskEngine;

class RefreshBucketTask final : public Task {
public:
    RefreshBucketTask(ITaskEngine& engine, std::shared_ptr<Bucket> bucket);

    void Execute() override;
    // The node being asked, or the last one asked.
    const std::shared_ptr<Node>& Queried() const noexcept { return node_; }

private:
    void QueryNode(std::shared_ptr<Node> node);
    void TaskComplete(const TaskCompleteEventArgs& e);
    void Finish();

    ITaskEngine& engine_;
    std::shared_ptr<Bucket> bucket_;
    std::shared_ptr<Node> node_;
    int32_t queries_ = 0;
};

}  // namespace Zelvano::Dht
