#pragma once

// The app's jump list: loaded once (the load starts in the constructor), entries added to the
// loaded copy, saved on request, cleared (no system group, no entries) and saved. Without jump
// lists every operation completes at once and changes nothing. Added entries are stored only by
// SaveJumpListItemsAsync. One thread.

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "lib/ui/controls/JumpList.h"
#include "platform/core/Task.h"

namespace Orvel::UI {

class JumpListHelper {
public:
    explicit JumpListHelper(JumpListStore& store = JumpListStore::Current());

    Rivulo::Platform::Task<void> AddJumpListItemAsync(QString name, QString group, QString arguments,
                                                      QString description, QUrl logo);
    Rivulo::Platform::Task<void> SaveJumpListItemsAsync();
    Rivulo::Platform::Task<void> ClearJumpListAsync();

private:
    bool IsJumpListSupported() const;
    Rivulo::Platform::Task<std::shared_ptr<JumpList>> GetJumpListAsync();

    JumpListStore& store_;
    std::shared_ptr<JumpList> _jumpList;
    std::optional<Rivulo::Platform::Task<std::shared_ptr<JumpList>>> _jumpListTask;
};

}  // namespace Orvel::UI
