#include "engine/dht/tasks/Task.h"

namespace Zelvano::Dht {

void Task::RaiseComplete(TaskCompleteEventArgs& e) {
    auto self = shared_from_this();  // a handler may drop the last other owner
    e.SetTask(self);
    Completed.Raise(*self, e);
}

}  // namespace Zelvano::Dht
