#pragma once

// A node of a torrent's file tree: a folder (no content) or a file, whose content is its FileItem
// (held as std::shared_ptr<FileItem>). The separator is '\', as in the engine's torrent paths.
// Single-threaded as every hierarchy node; a tree built on the pool is handed to the UI thread whole.

#include <memory>

#include "lib/ui/hierarchy/core/HierarchyNode.h"

namespace Rivulo::ViewModels {

class FileItem;

class HierarchyItem : public Orvel::UI::UWP::Hierarchy::HierarchyNode<> {
public:
    // The file's item; none for a folder.
    std::shared_ptr<ViewModels::FileItem> FileItem() const;
};

}  // namespace Rivulo::ViewModels
