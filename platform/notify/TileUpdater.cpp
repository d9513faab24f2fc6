/*
 * Holds the tile's state in memory under one lock and builds template documents from a constant
 * table, which needs no lock. Update and Clear change the list, and Notifications hands out a
 * copy, so callers never walk the shared vector while another thread alters it.
 */
#include "platform/notify/TileUpdater.h"

#include <algorithm>

namespace Rivulo::Platform {

namespace {

struct Template {
    TileTemplateType Type;
    const char* Name;
    const char* Nodes;
};

// Each enumerator needs a row here, because GetTemplateContent uses its search result without a
// check.
constexpr Template kTemplates[] = {
    {TileTemplateType::TileSquare150x150Image, "TileSquare150x150Image", "<image id='1' src=''/>"},
    {TileTemplateType::TileWide310x150Image, "TileWide310x150Image", "<image id='1' src=''/>"},
    {TileTemplateType::TileSquare310x310Image, "TileSquare310x310Image", "<image id='1' src=''/>"},
    {TileTemplateType::TileSquare150x150Text04, "TileSquare150x150Text04", "<text id='1'></text>"},
    {TileTemplateType::TileWide310x150Text09, "TileWide310x150Text09", "<text id='1'></text><text id='2'></text>"},
    {TileTemplateType::TileSquare310x310SmallImageAndText01, "TileSquare310x310SmallImageAndText01",
     "<image id='1' src=''/><text id='1'></text><text id='2'></text>"},
};

}  // namespace

TileUpdater& TileUpdater::ForApplication() {
    // Never deleted, so it stays usable while other static objects are being destroyed.
    static auto* updater = new TileUpdater();
    return *updater;
}

std::string TileUpdater::GetTemplateContent(TileTemplateType type) {
    const auto* found = std::find_if(std::begin(kTemplates), std::end(kTemplates),
                                     [type](const Template& t) { return t.Type == type; });
    return std::string("<tile><visual><binding template='") + found->Name + "'>" + found->Nodes +
           "</binding></visual></tile>";
}

void TileUpdater::EnableNotificationQueue(bool enable) {
    std::lock_guard lock(mutex_);
    // The flag is only stored: Update keeps one notification per tag whether it is on or off.
    queue_ = enable;
}

bool TileUpdater::IsNotificationQueueEnabled() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void TileUpdater::Update(TileNotification notification) {
    std::lock_guard lock(mutex_);
    // The erase must come first, since the move below may empty the tag compared here. Tags A, B,
    // A leave B, A. Untagged notifications share the empty tag and replace one another.
    std::erase_if(notifications_, [&](const TileNotification& n) { return n.Tag == notification.Tag; });
    notifications_.push_back(std::move(notification));
}

std::vector<TileNotification> TileUpdater::Notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

void TileUpdater::Clear() {
    std::lock_guard lock(mutex_);
    notifications_.clear();
}

}  // namespace Rivulo::Platform
