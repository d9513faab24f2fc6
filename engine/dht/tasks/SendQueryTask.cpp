/*
 * Sends a query through the message loop and turns the outcome into node bookkeeping. Send and
 * QuerySent alternate while timeouts leave tries over; any other outcome completes the task.
 */
#include "engine/dht/tasks/SendQueryTask.h"

#include "engine/dht/ITaskEngine.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Dht::Tasks {

SendQueryTask::SendQueryTask(ITaskEngine& engine, std::shared_ptr<Messages::QueryMessage> query,
                             std::shared_ptr<Node> node, int32_t retries, MessageLoop::Priority priority)
    : engine_(engine),
      query_(std::move(query)),
      target_(std::move(node)),
      retries_(retries),
      triesLeft_(retries),
      priority_(priority) {
    if (!query_) {
        throw ArgumentNullException("query");
    }
    if (!target_) {
        throw ArgumentNullException("node");
    }
    // retries counts all sends, including the first, so 1 means no repeat.
    if (retries < 1) {
        throw ArgumentOutOfRangeException("retries");
    }
}

void SendQueryTask::Execute() {
    if (Active()) {
        return;
    }
    SetActive(true);
    Send();
}

void SendQueryTask::Send() {
    auto self = std::static_pointer_cast<SendQueryTask>(shared_from_this());
    engine_.MessageLoop().EnqueueQuery(
        query_, target_->EndPoint(), [self](SendQueryEventArgs& e) { self->QuerySent(e); }, priority_);
}

void SendQueryTask::QuerySent(SendQueryEventArgs& e) {
    if (e.Response()) {
        target_->SetLastSeen(target_->Clock().WallNow());
    } else if (e.TimedOut()) {
        target_->SetFailedCount(target_->FailedCount() + 1);
        // With 3 tries, timeouts take triesLeft_ to 2, 1 and 0: three sends and three failures
        // added. Returning early keeps the task active and Completed unraised.
        if (--triesLeft_ > 0) {
            Send();
            return;
        }
    }
    SetActive(false);
    RaiseComplete(e);
}

}  // namespace Zelvano::Dht::Tasks
