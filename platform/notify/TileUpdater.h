#pragma once

// The app's live tile. Linux has no start-screen tile, so this is its state only: the tile
// notifications sent (one per tag, the newest replacing the older one with that tag, in the order
// they were last sent) and whether the notification queue is on. The template documents are our
// own: for each template one `binding` element carrying the template's name, with the `image`
// and `text` nodes it offers, in order.
//
// Threads: any; the updater's state is under its lock.

#include <mutex>
#include <string>
#include <vector>

namespace Rivulo::Platform {

enum class TileTemplateType {
    TileSquare150x150Image,
    TileWide310x150Image,
    TileSquare310x310Image,
    TileSquare150x150Text04,
    TileWide310x150Text09,
    TileSquare310x310SmallImageAndText01,
};

struct TileNotification {
    std::string Tag;
    std::string Content;  // the tile's markup
};

class TileUpdater {
public:
    // The application's tile.
    static TileUpdater& ForApplication();
    // "<tile><visual><binding template='…'>" with the template's nodes.
    static std::string GetTemplateContent(TileTemplateType type);

    void EnableNotificationQueue(bool enable);
    bool IsNotificationQueueEnabled() const;
    void Update(TileNotification notification);
    std::vector<TileNotification> Notifications() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    bool queue_ = false;                          // under mutex_
    std::vector<TileNotification> notifications_;  // under mutex_
};

}  // namespace Rivulo::Platform
