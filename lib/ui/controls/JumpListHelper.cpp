/*
 * Edits one loaded jump list and writes it back on request. The constructor starts the load, and
 * each operation first awaits GetJumpListAsync, so additions, saves and clears all work on the
 * same shared JumpList. An addition changes only that copy, while saving and clearing end in its
 * SaveAsync.
 */
#include "lib/ui/controls/JumpListHelper.h"

namespace Orvel::UI {

using Rivulo::Platform::Task;

JumpListHelper::JumpListHelper(JumpListStore& store) : store_(store) {
    if (IsJumpListSupported()) {
        _jumpListTask = store_.LoadCurrentAsync();
    }
}

bool JumpListHelper::IsJumpListSupported() const { return store_.IsSupported(); }

Task<std::shared_ptr<JumpList>> JumpListHelper::GetJumpListAsync() {
    // The load task is awaited only while no list is held; later calls skip it and get the kept
    // pointer.
    if (IsJumpListSupported() && !_jumpList && _jumpListTask) {
        _jumpList = co_await *_jumpListTask;
    }
    co_return _jumpList;
}

Task<void> JumpListHelper::AddJumpListItemAsync(QString name, QString group, QString arguments, QString description,
                                                QUrl logo) {
    if (!IsJumpListSupported()) {
        co_return;
    }
    std::shared_ptr<JumpList> list = co_await GetJumpListAsync();
    JumpListItem item;
    item.Arguments = std::move(arguments);
    item.DisplayName = std::move(name);
    item.Description = std::move(description);
    item.GroupName = std::move(group);
    item.Logo = std::move(logo);
    list->Items().push_back(std::move(item));
}

Task<void> JumpListHelper::SaveJumpListItemsAsync() {
    if (!IsJumpListSupported()) {
        co_return;
    }
    std::shared_ptr<JumpList> list = co_await GetJumpListAsync();
    co_await list->SaveAsync();
}

Task<void> JumpListHelper::ClearJumpListAsync() {
    if (!IsJumpListSupported()) {
        co_return;
    }
    std::shared_ptr<JumpList> list = co_await GetJumpListAsync();
    // Group and entries are both reset before the save, so the written content has neither.
    list->SetSystemGroupKind(JumpListSystemGroupKind::None);
    list->Items().clear();
    co_await list->SaveAsync();
}

}  // namespace Orvel::UI
