#pragma once

// What an add operation asks its caller (a view model) when the torrent is already in the list.

#include <string>

#include "engine/metainfo/InfoHash.h"
#include "platform/core/Task.h"

namespace Rivulo::Model {

class ITorrentAdditionController {
public:
    virtual ~ITorrentAdditionController() = default;

    // Completes once every entry with this info hash has been removed (files included), so that
    // the addition can go on; fails with TorrentAlreadyExistsException to cancel the addition.
    virtual Rivulo::Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash infoHash, std::string name) = 0;
};

}  // namespace Rivulo::Model
