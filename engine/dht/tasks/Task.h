#pragma once

// The DHT's multi-step procedures. A task is made for one operation, executed once and forgotten
// by whoever made it: the queries it has outstanding keep it alive until it completes. Completed is
// raised exactly once, on the DHT loop, where every task body and handler runs.

#include <memory>

#include "engine/core/Event.h"

namespace Zelvano::Dht {

class Task;

class TaskCompleteEventArgs {
public:
    virtual ~TaskCompleteEventArgs() = default;

    const std::shared_ptr<Dht::Task>& Task() const noexcept { return task_; }
    void SetTask(std::shared_ptr<Dht::Task> task) { task_ = std::move(task); }

private:
    std::shared_ptr<Dht::Task> task_;
};

class ITask {
public:
    virtual ~ITask() = default;
    virtual bool Active() const = 0;
    virtual void Execute() = 0;
};

class Task : public ITask, public std::enable_shared_from_this<Task> {
public:
    using CompletedEvent = Common::Event<Task, TaskCompleteEventArgs>;

    CompletedEvent Completed;

    bool Active() const override { return active_; }

protected:
    void SetActive(bool value) noexcept { active_ = value; }
    // Raises Completed with this task as sender and as the record's task.
    virtual void RaiseComplete(TaskCompleteEventArgs& e);

private:
    bool active_ = false;
};

}  // namespace Zelvano::Dht
