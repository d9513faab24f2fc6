/*
 * Looks up the file item behind a tree node and bases both answers on it: the template name on
 * whether there is one, the returned object on which one it is.
 */
#include "app/Views/Controls/HierarchyItemTemplateSelector.h"

#include <QQmlEngine>

#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/HierarchyItem.h"
#include "lib/ui/hierarchy/NodeHandles.h"

namespace Rivulo::Views {

namespace {

// Null covers three cases alike: no node in the variant, a node of another type, and a
// HierarchyItem without a file.
std::shared_ptr<ViewModels::FileItem> FileOf(const QVariant& item) {
    const auto node = Orvel::UI::UWP::Hierarchy::NodeOf(item);
    const auto* hierarchyItem = dynamic_cast<const ViewModels::HierarchyItem*>(node.get());
    return hierarchyItem != nullptr ? hierarchyItem->FileItem() : nullptr;
}

}  // namespace

QString HierarchyItemTemplateSelector::selectTemplateCore(const QVariant& item) {
    return FileOf(item) ? QStringLiteral("FileTemplate") : QStringLiteral("FolderTemplate");
}

QObject* HierarchyItemTemplateSelector::fileItem(const QVariant& item) {
    // The temporary shared_ptr lets go at the end of this line; from here the file lives only as
    // long as its other owners hold it.
    ViewModels::FileItem* file = FileOf(item).get();
    if (file != nullptr) {
        // The tree keeps it; QML must not take it over.
        QQmlEngine::setObjectOwnership(file, QQmlEngine::CppOwnership);
    }
    return file;
}

}  // namespace Rivulo::Views
