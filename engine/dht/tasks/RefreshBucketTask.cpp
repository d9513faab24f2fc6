/*
 * Asks the nodes of one bucket one at a time until one responds. QueryNode sends to a single node
 * and TaskComplete either finishes or picks the next, so at most one query is outstanding. node_
 * remembers the place in the bucket, whose contents and order may change between queries.
 */
#include "engine/dht/tasks/RefreshBucketTask.h"

#include <algorithm>

#include "engine/dht/ITaskEngine.h"
#include "engine/dht/MessageLoop.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/tasks/SendQueryTask.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Dht {

RefreshBucketTask::RefreshBucketTask(ITaskEngine& engine, std::shared_ptr<Bucket> bucket)
    : engine_(engine), bucket_(std::move(bucket)) {
    if (!bucket_) {
        throw ArgumentNullException("bucket");
    }
}

void RefreshBucketTask::Execute() {
    if (Active()) {
        return;
    }
    SetActive(true);
    if (bucket_->Nodes().empty()) {
        Finish();
        return;
    }
    bucket_->SortBySeen();
    QueryNode(bucket_->Nodes().front());
}

// Taken by value, so the node stays alive even if the bucket drops it while the query is out.
void RefreshBucketTask::QueryNode(std::shared_ptr<Node> node) {
    node_ = std::move(node);
    ++queries_;
    auto self = std::static_pointer_cast<RefreshBucketTask>(shared_from_this());
    auto task = std::make_shared<Tasks::SendQueryTask>(
        engine_, std::make_shared<Messages::FindNode>(engine_.LocalId(), node_->Id()), node_);
    task->Completed.Add([self](Task&, const TaskCompleteEventArgs& e) { self->TaskComplete(e); });
    task->Execute();
}

void RefreshBucketTask::TaskComplete(const TaskCompleteEventArgs& e) {
    const auto* sent = dynamic_cast<const SendQueryEventArgs*>(&e);
    // Nodes that come and go could otherwise keep it asking for ever.
    if ((sent != nullptr && sent->Response()) || queries_ >= 2 * Bucket::MaxCapacity) {
        Finish();
        return;
    }
    bucket_->SortBySeen();
    const auto& nodes = bucket_->Nodes();
    // Searched by identifier, since a position from before the sort would mean nothing now.
    auto found = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->Id() == node_->Id(); });
    // The node has left the bucket and its place is lost, so the walk restarts at the front. Nodes
    // can thus be asked twice, which the limit on queries_ bounds.
    if (found == nodes.end()) {
        if (nodes.empty()) {
            Finish();
        } else {
            QueryNode(nodes.front());
        }
    } else if (std::next(found) != nodes.end()) {
        QueryNode(*std::next(found));
    } else {
        Finish();
    }
}

void RefreshBucketTask::Finish() {
    if (!Active()) {
        return;
    }
    SetActive(false);
    TaskCompleteEventArgs e;
    RaiseComplete(e);
}

}  // namespace Zelvano::Dht
