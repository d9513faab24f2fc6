#pragma once

// The app's jump list (custom entries of its launcher menu). A running Linux app has no such list
// on its desktop, so a JumpListStore keeps the saved copy in memory for the process; a JumpList is
// one loaded, editable copy that SaveAsync writes back. Thread-safe store; one JumpList is used on
// one thread.

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Task.h"

namespace Orvel::UI {

enum class JumpListSystemGroupKind { None, Frequent, Recent };

struct JumpListItem {
    QString Arguments;
    QString DisplayName;
    QString Description;
    QString GroupName;
    QUrl Logo;

    bool operator==(const JumpListItem&) const = default;
};

struct JumpListContent {
    std::vector<JumpListItem> Items;
    JumpListSystemGroupKind SystemGroupKind = JumpListSystemGroupKind::None;
};

class JumpListStore;

class JumpList {
public:
    explicit JumpList(JumpListStore& store, JumpListContent content) : store_(store), content_(std::move(content)) {}

    std::vector<JumpListItem>& Items() { return content_.Items; }
    JumpListSystemGroupKind SystemGroupKind() const { return content_.SystemGroupKind; }
    void SetSystemGroupKind(JumpListSystemGroupKind kind) { content_.SystemGroupKind = kind; }

    Rivulo::Platform::Task<void> SaveAsync();

private:
    JumpListStore& store_;
    JumpListContent content_;
};

class JumpListStore {
public:
    explicit JumpListStore(bool supported = true) : supported_(supported) {}

    bool IsSupported() const { return supported_; }
    // A copy of the saved list (an empty one at first).
    Rivulo::Platform::Task<std::shared_ptr<JumpList>> LoadCurrentAsync();
    JumpListContent Saved() const;
    void Save(JumpListContent content);

    // The process's store.
    static JumpListStore& Current();

private:
    const bool supported_;
    mutable std::mutex mutex_;
    JumpListContent saved_;
};

}  // namespace Orvel::UI
