#pragma once

// One query to one node, tried up to Retries times. An answer marks the node seen; a timeout adds
// one to its failures and, while tries remain, sends the same query again. A received error ends
// the task at once, with no retry and no failure counted. Completed carries the SendQueryEventArgs
// of the last try (answer, error or timeout).

#include <cstdint>
#include <memory>

#include "engine/dht/MessageLoop.h"
#include "engine/dht/Node.h"
#include "engine/dht/messages/Message.h"
#include "engine/dht/tasks/Task.h"

namespace Zelvano::Dht {
class ITaskEngine;
}

namespace Zelvano::Dht::Tasks {

class SendQueryTask final : public Task {
public:
    static constexpr int32_t DefaultRetries = 3;

    // ArgumentNullException ("query", "node") for an absent argument; ArgumentOutOfRangeException
    // ("retries") for fewer than one try.
    SendQueryTask(ITaskEngine& engine, std::shared_ptr<Messages::QueryMessage> query, std::shared_ptr<Node> node,
                  int32_t retries = DefaultRetries, MessageLoop::Priority priority = MessageLoop::Priority::Normal);

    const std::shared_ptr<Node>& Target() const noexcept { return target_; }
    const std::shared_ptr<Messages::QueryMessage>& Query() const noexcept { return query_; }
    int32_t Retries() const noexcept { return retries_; }

    void Execute() override;

private:
    void Send();
    void QuerySent(SendQueryEventArgs& e);

    ITaskEngine& engine_;
    std::shared_ptr<Messages::QueryMessage> query_;
    std::shared_ptr<Node> target_;
    int32_t retries_;
    int32_t triesLeft_;
    MessageLoop::Priority priority_;
};

}  // namespace Zelvano::Dht::Tasks
