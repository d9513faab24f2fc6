/*
 * Chains two stages through Completed handlers: Execute starts a GetPeersTask, whose completion
 * leads to GotPeers, and each announce sent there ends in SentAnnounce. The count of outstanding
 * announces decides when Finish runs. Each handler holds a shared pointer to the task, so it must
 * be owned by a shared_ptr before Execute is called.
 */
#include "engine/dht/tasks/AnnounceTask.h"

#include "engine/dht/ITaskEngine.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/tasks/GetPeersTask.h"
#include "engine/dht/tasks/SendQueryTask.h"

namespace Zelvano::Dht::Tasks {

AnnounceTask::AnnounceTask(ITaskEngine& engine, const Zelvano::InfoHash& infoHash, int32_t port)
    : AnnounceTask(engine, NodeId(std::span<const uint8_t>(infoHash.Hash())), port) {}

AnnounceTask::AnnounceTask(ITaskEngine& engine, NodeId infoHash, int32_t port)
    : engine_(engine), infoHash_(std::move(infoHash)), port_(port) {}

void AnnounceTask::Execute() {
    if (Active()) {
        return;
    }
    SetActive(true);
    auto self = std::static_pointer_cast<AnnounceTask>(shared_from_this());
    auto lookup = std::make_shared<GetPeersTask>(engine_, infoHash_);
    lookup->Completed.Add([self](Task&, const TaskCompleteEventArgs& e) { self->GotPeers(e); });
    lookup->Execute();
}

void AnnounceTask::GotPeers(const TaskCompleteEventArgs& e) {
    auto lookup = std::dynamic_pointer_cast<GetPeersTask>(e.Task());
    auto self = std::static_pointer_cast<AnnounceTask>(shared_from_this());
    if (lookup) {
        for (const auto& [distance, node] : lookup->ClosestActiveNodes()) {
            const auto* token = lookup->TokenOf(distance);
            // A node that answered with an error or without a token is still in
            // ClosestActiveNodes, so a missing token is normal here.
            if (token == nullptr) {
                continue;
            }
            // Counted before Execute, so that a completion finds its own announce in the count.
            ++activeAnnounces_;
            ++announces_;
            auto query = std::make_shared<Messages::AnnouncePeer>(engine_.LocalId(), infoHash_, port_, *token);
            auto task = std::make_shared<SendQueryTask>(engine_, std::move(query), node);
            task->Completed.Add([self](Task&, const TaskCompleteEventArgs&) { self->SentAnnounce(); });
            task->Execute();
        }
    }
    if (activeAnnounces_ == 0) {
        Finish();
    }
}

void AnnounceTask::SentAnnounce() {
    if (--activeAnnounces_ == 0) {
        Finish();
    }
}

void AnnounceTask::Finish() {
    // Active is the guard that keeps a second call from raising Completed again.
    if (!Active()) {
        return;
    }
    SetActive(false);
    TaskCompleteEventArgs e;
    RaiseComplete(e);
}

}  // namespace Zelvano::Dht::Tasks
