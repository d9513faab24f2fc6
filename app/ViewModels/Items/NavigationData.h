#pragma once

// What the viewer page is navigated with: the file to show first, the files of its kind that can
// be viewed (in the torrent's list order) and their torrent. Passed as a QVariant.

#include <QMetaType>

#include <memory>
#include <vector>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/Items/FileItem.h"

namespace Rivulo::ViewModels {

struct NavigationData {
    std::shared_ptr<FileItem> SelectedItem;
    std::vector<std::shared_ptr<FileItem>> Items;
    std::shared_ptr<Model::TorrentData> TorrentData;
};

}  // namespace Rivulo::ViewModels

Q_DECLARE_METATYPE(Rivulo::ViewModels::NavigationData)
