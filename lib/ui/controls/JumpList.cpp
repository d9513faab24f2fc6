/*
 * Keeps the saved jump list content in memory behind a mutex. Loading hands out a new JumpList
 * filled from it, and SaveAsync writes that list's content back; both tasks are already complete
 * when returned.
 */
#include "lib/ui/controls/JumpList.h"

namespace Orvel::UI {

Rivulo::Platform::Task<void> JumpList::SaveAsync() {
    store_.Save(content_);
    return Rivulo::Platform::CompletedTask();
}

Rivulo::Platform::Task<std::shared_ptr<JumpList>> JumpListStore::LoadCurrentAsync() {
    return Rivulo::Platform::FromResult(std::make_shared<JumpList>(*this, Saved()));
}

JumpListContent JumpListStore::Saved() const {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is still held.
    return saved_;
}

void JumpListStore::Save(JumpListContent content) {
    std::lock_guard lock(mutex_);
    saved_ = std::move(content);
}

JumpListStore& JumpListStore::Current() {
    static JumpListStore store;
    return store;
}

}  // namespace Orvel::UI
