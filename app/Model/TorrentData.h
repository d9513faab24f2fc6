#pragma once

// One torrent of the app's list. For now it holds its engine torrent; the list entry's own state
// (name, folder, dates, counters) joins it with the torrent list.

#include <memory>

#include "engine/client/TorrentManager.h"

namespace Rivulo::Model {

class TorrentData {
public:
    explicit TorrentData(std::shared_ptr<Zelvano::Client::TorrentManager> manager) : manager_(std::move(manager)) {}

    const std::shared_ptr<Zelvano::Client::TorrentManager>& Manager() const noexcept { return manager_; }

    // Hands the start to the engine (resuming from stored pieces); failures are dropped.
    void Resume();

private:
    std::shared_ptr<Zelvano::Client::TorrentManager> manager_;
};

}  // namespace Rivulo::Model
