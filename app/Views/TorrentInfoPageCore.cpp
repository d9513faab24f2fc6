/*
 * Turns clicks, check marks and drags on a torrent's page into calls on its view model. The
 * methods for a clicked entry get a QVariant that may hold a tree node or a list row, and resolve
 * it through FileOf and NodeOf; FilesOf widens the result to the files a command acts on. Menus
 * are computed from a state struct filled at the moment of the call. The view model sits in a
 * QPointer and can disappear, so methods test it before they use it.
 */
#include "app/Views/TorrentInfoPageCore.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QUrl>

#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/HierarchyConverter.h"
#include "app/ViewModels/Items/TorrentItem.h"
#include "app/Views/Rules/InfoMenuRules.h"
#include "app/Views/ViewRules.h"
#include "app/shell/BrandLoader.h"
#include "engine/metainfo/TorrentFile.h"
#include "lib/ui/hierarchy/NodeHandles.h"
#include "platform/core/Log.h"

namespace Rivulo::Views {
namespace {

using Orvel::UI::UWP::Hierarchy::NodeOf;
using Orvel::UI::UWP::Hierarchy::NodePtr;
using Orvel::UI::UWP::Hierarchy::ToggleState;
using ViewModels::FileItem;
using ViewModels::HierarchyConverter;
using Zelvano::Common::Priority;

// The files' URLs, made when a drop target asks for them.
const Platform::Logger kLog("drag");

// Keeps its own copy of the paths, so what it offers does not depend on the page's items or
// selection once the drag has begun.
class FileDragData final : public QMimeData {
public:
    FileDragData(std::vector<std::filesystem::path> files, QByteArray brand) : files_(std::move(files)), brand_(std::move(brand)) {}

    QStringList formats() const override {
        return {QStringLiteral("text/uri-list"), QString::fromLatin1(TorrentInfoPageCore::OwnDragFormat)};
    }
    bool hasFormat(const QString& format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (format == QLatin1String(TorrentInfoPageCore::OwnDragFormat)) {
            return brand_;
        }
        // Other formats go to the base class, which has nothing stored, since the data is never
        // set through setData.
        if (format != QLatin1String("text/uri-list")) {
            return QMimeData::retrieveData(format, type);
        }
        // The URLs are returned as a list of variants, not as text; QMimeData converts them when a
        // target wants the encoded form.
        QList<QVariant> urls;
        for (const std::filesystem::path& file : files_) {
            urls.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        }
        return urls;
    }

private:
    std::vector<std::filesystem::path> files_;
    QByteArray brand_;
};

// Only the exact state Checked counts; a null node or one without a toggle is unchecked.
bool IsCheckedNode(const NodePtr& node) {
    auto* toggle = node ? node->Toggle() : nullptr;
    return toggle != nullptr && toggle->State() == ToggleState::Checked;
}

}  // namespace

void TorrentInfoPageCore::SetViewModel(ViewModels::TorrentInfoViewModel* viewModel) {
    // Setting the same view model again emits nothing, so bindings are not evaluated for no
    // change.
    if (viewModel_ != viewModel) {
        viewModel_ = viewModel;
        emit viewModelChanged();
    }
}

// Without a view model there is nobody to tell, and the error is dropped.
void TorrentInfoPageCore::Report(std::exception_ptr error, const char* operation) const {
    if (viewModel_) {
        viewModel_->OnError(error, false, operation);
    }
}

TorrentInfoPageCore::FilePtr TorrentInfoPageCore::FileOf(const QVariant& node) const {
    if (FilePtr file = HierarchyConverter::ConvertToFileItem(node)) {
        return file;
    }
    // A row of the flat list: one of the list's items.
    auto* object = qobject_cast<ViewModels::FileItem*>(node.value<QObject*>());
    // The row only carries a raw pointer. Looking it up in the list yields the shared pointer that
    // already owns the item; wrapping the raw one in a new FilePtr would create a second owner and
    // delete the item twice. An object that is not in the list gives null.
    if (object != nullptr && viewModel_ && viewModel_->Files()) {
        for (const FilePtr& file : *viewModel_->Files()) {
            if (file.get() == object) {
                return file;
            }
        }
    }
    return nullptr;
}

std::vector<TorrentInfoPageCore::FilePtr> TorrentInfoPageCore::FilesOf(const QVariant& node) const {
    if (!viewModel_) {
        return {};
    }
    // The file test must come first: a file in the tree is a node too, and NodeOf would take it
    // for a folder.
    if (FilePtr file = FileOf(node)) {
        return viewModel_->GetFileItemsForCommand(file);
    }
    if (NodePtr folder = NodeOf(node)) {
        return viewModel_->GetFileItemsForCommand(folder);
    }
    // Reached for a null node, and also for a value that is neither a file nor a node.
    return viewModel_->SelectedItems();
}

QObject* TorrentInfoPageCore::fileOf(const QVariant& node) const {
    // The temporary FilePtr ends with this statement, so the raw pointer is valid only while the
    // list or tree still holds the item.
    FileItem* file = FileOf(node).get();
    // The list owns its items: an object an invokable returns without a parent would otherwise be
    // the JavaScript collector's to delete.
    if (file != nullptr) {
        QQmlEngine::setObjectOwnership(file, QQmlEngine::CppOwnership);
    }
    return file;
}

bool TorrentInfoPageCore::isChecked(const QVariant& node) const {
    // In the tree the toggle decides, without asking the view model; only a flat list row is
    // looked up in the selection.
    if (NodePtr tree = NodeOf(node)) {
        return IsCheckedNode(tree);
    }
    const FilePtr file = FileOf(node);
    if (!file || !viewModel_) {
        return false;
    }
    const auto& selected = viewModel_->SelectedItems();
    return std::find(selected.begin(), selected.end(), file) != selected.end();
}

void TorrentInfoPageCore::updateSelection() {
    if (!viewModel_) {
        return;
    }
    std::vector<NodePtr> checked;
    // Depth first in tree order.
    std::vector<NodePtr> pending;
    if (const auto& tree = viewModel_->Hierarchy()) {
        pending.assign(tree->begin(), tree->end());
        std::reverse(pending.begin(), pending.end());
    }
    // The stack is filled in reverse so that the first item is popped first. Roots A and B are
    // stored as B, A; once A is popped, its children a1 and a2 go on top as a2, a1. The visit is
    // then A, a1, a2, B.
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node == nullptr) {
            continue;
        }
        // The walk goes on below a checked folder, because the folder itself has no file and is
        // dropped in the conversion; its files count through their own check marks.
        if (IsCheckedNode(node)) {
            checked.push_back(node);
        }
        if (const auto& children = node->Children()) {
            pending.insert(pending.end(), std::make_reverse_iterator(children->end()), std::make_reverse_iterator(children->begin()));
        }
    }
    // Read before the selection is replaced, so that the mode changes only when crossing between
    // empty and not empty. Going from 0 to 3 files turns it on, 3 to 1 leaves it alone, and 1 to 0
    // turns it off.
    const bool wasEmpty = viewModel_->SelectedItems().empty();
    viewModel_->SetSelectedItems(HierarchyConverter::ConvertToFileItemsWithoutNull(checked));
    const bool isEmpty = viewModel_->SelectedItems().empty();
    if (wasEmpty && !isEmpty) {
        viewModel_->SetIsSelectionOn(true);
    } else if (isEmpty && !wasEmpty) {
        viewModel_->SetIsSelectionOn(false);
    }
}

QVariantList TorrentInfoPageCore::pageMenu(bool mobileMode) const {
    if (!viewModel_) {
        return {};
    }
    try {
        Rules::InfoPageMenuState state;
        state.IsFilesVisible = viewModel_->IsFilesVisible();
        state.SelectedCount = static_cast<int>(viewModel_->SelectedItems().size());
        // A file list that does not exist yet counts as 0 files.
        state.FilesCount = viewModel_->Files() ? static_cast<int>(viewModel_->Files()->size()) : 0;
        state.CanStart = viewModel_->CanStart();
        state.CanPause = viewModel_->CanPause();
        state.CanStop = viewModel_->CanStop();
        state.IsXBox = viewModel_->IsXBox();
        state.FilesViewMode = viewModel_->FilesSelectedViewType();
        state.PeersViewMode = viewModel_->PeersSelectedViewType();
        state.MobileMode = mobileMode;
        const auto menu = Rules::InfoPageMenu(state);
        // The rules may give no menu at all, which reaches the page as an empty list.
        return menu ? ViewRules::MenuList(*menu) : QVariantList{};
    } catch (...) {
        if (viewModel_) {
            viewModel_->OnError(std::current_exception(), true, "GetPageContextMenu");
        }
        return {};
    }
}

QVariantList TorrentInfoPageCore::itemMenu(const QVariant& node) const {
    if (!viewModel_) {
        return {};
    }
    try {
        // As in FilesOf, files are handled before folders, since a tree file would also pass as a
        // node.
        if (const FilePtr file = FileOf(node)) {
            Rules::FileMenuState state;
            state.IsChecked = isChecked(node);
            state.Completed = file->Completed();
            state.IsStreamable = file->IsStreamable();
            state.IsViewFilePossible = viewModel_->IsViewFilePossible(*file->File());
            state.IsXBox = viewModel_->IsXBox();
            return ViewRules::MenuList(Rules::FileMenu(state));
        }
        const NodePtr folder = NodeOf(node);
        if (!folder) {
            return {};
        }
        Rules::FolderMenuState state;
        state.IsChecked = IsCheckedNode(folder);
        // A folder without a children collection is treated like an empty one, so the facts are
        // taken from an empty list.
        const auto files = folder->Children() ? HierarchyConverter::ConvertTreeToFileItemsWithoutNull(folder->Children())
                                              : HierarchyConverter::FileList{};
        state.Facts = Rules::FactsOf(
            files, [](const FilePtr& file) { return file->Completed(); }, [](const FilePtr& file) { return file->IsStreamable(); });
        state.IsXBox = viewModel_->IsXBox();
        return ViewRules::MenuList(Rules::FolderMenu(state));
    } catch (...) {
        if (viewModel_) {
            viewModel_->OnError(std::current_exception(), true, "GetItemContextMenu");
        }
        return {};
    }
}

QVariantList TorrentInfoPageCore::priorityMenu() const {
    if (!viewModel_) {
        return {};
    }
    const auto& selected = viewModel_->SelectedItems();
    // The size test has to stand before front(), which is undefined on an empty vector. With two
    // or more files selected the streamable flag is false, whatever the files are.
    return ViewRules::MenuList(Rules::PriorityMenu(static_cast<int>(selected.size()), selected.size() == 1 && selected.front()->IsStreamable()));
}

QVariantList TorrentInfoPageCore::layoutMenu(bool mobileMode) const {
    if (!viewModel_) {
        return {};
    }
    return ViewRules::MenuList(Rules::InfoLayoutMenu(viewModel_->IsFilesVisible(), viewModel_->FilesSelectedViewType(),
                                                     viewModel_->PeersSelectedViewType(), mobileMode));
}

// The number must be the value of a Priority enumerator; the cast does not check it. The same
// holds for setPriority.
void TorrentInfoPageCore::setItemPriority(const QVariant& node, int priority) {
    if (viewModel_) {
        viewModel_->SetPriorityImpl(FilesOf(node), static_cast<Priority>(priority));
    }
}

void TorrentInfoPageCore::setPriority(int priority) {
    if (viewModel_) {
        viewModel_->SetPriority(viewModel_->SelectedItems(), static_cast<Priority>(priority));
    }
}

void TorrentInfoPageCore::view(const QVariant& node) {
    if (!viewModel_) {
        return;
    }
    try {
        FilePtr file = FileOf(node);
        if (!file) {
            // A folder: its first file in tree order.
            const NodePtr folder = NodeOf(node);
            if (!folder || !folder->Children()) {
                return;
            }
            const auto files = HierarchyConverter::ConvertTreeToFileItemsWithoutNull(folder->Children());
            if (files.empty()) {
                return;
            }
            viewModel_->ViewFile(files.front());
            return;
        }
        // The viewer is preferred even for a complete file. An incomplete file that the viewer
        // cannot take passes both branches and nothing happens.
        if (viewModel_->IsViewFilePossible(*file->File())) {
            viewModel_->ViewFile(file);
        } else if (file->File()->Completed()) {
            viewModel_->LaunchFile(file);
        }
    } catch (...) {
        Report(std::current_exception(), "OnViewMenuFileClick");
    }
}

void TorrentInfoPageCore::openWith(const QVariant& node) {
    const FilePtr file = FileOf(node);
    if (!file || !viewModel_) {
        return;
    }
    // The callback captures a QPointer copy and not this object, because the operation may end
    // after the page is gone. If the view model is gone too, the error is dropped.
    QPointer<ViewModels::TorrentInfoViewModel> model = viewModel_;
    Platform::FireAndForget(file->OpenWithAsync(), [model](std::exception_ptr error) {
        if (model) {
            model->OnError(error, false, "OnOpenWithMenuFileClick");
        }
    });
}

void TorrentInfoPageCore::openFolder(const QVariant& node) {
    if (viewModel_) {
        viewModel_->OpenFolder(FilesOf(node));
    }
}

int TorrentInfoPageCore::shownTorrentIndex() const {
    if (!viewModel_) {
        return -1;
    }
    const auto& torrents = viewModel_->Torrents();
    for (size_t i = 0; i < torrents.size(); ++i) {
        // Null entries are skipped but still counted, so the index stays that of the row in the
        // list.
        if (torrents[i] != nullptr && viewModel_->IsSameTorrent(torrents[i]->Data())) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<std::filesystem::path> TorrentInfoPageCore::DragFiles(const QVariant& node) const {
    if (!viewModel_) {
        return {};
    }
    std::vector<FilePtr> dragged;
    // A checked node stands for the whole selection, so this test comes before the node's own file
    // is considered. With three files selected and two of them complete, dragging any of the three
    // offers two paths.
    if (isChecked(node)) {
        dragged = viewModel_->SelectedItems();
    } else if (FilePtr file = FileOf(node)) {
        dragged.push_back(std::move(file));
    } else if (NodePtr tree = NodeOf(node); tree && tree->HasChildren()) {
        // A folder: every file under it (a file's node has an empty collection of children).
        dragged = HierarchyConverter::ConvertTreeToFileItemsWithoutNull(tree->Children());
    }
    std::vector<std::filesystem::path> files;
    for (const FilePtr& item : dragged) {
        // Partly downloaded files are left out silently; if none remains, startDrag refuses the
        // drag.
        if (item->File()->Completed()) {
            files.push_back(item->DiskPath());
        }
    }
    return files;
}

bool TorrentInfoPageCore::startDrag(QQuickItem* source, const QVariant& node) {
    std::vector<std::filesystem::path> files = DragFiles(node);
    // Both tests come before the QDrag is created, so a refused drag leaves no object behind on
    // the source.
    if (files.empty() || source == nullptr) {
        return false;
    }
    auto* drag = new QDrag(source);
    // Counted here because the next statement moves the vector away.
    const size_t count = files.size();
    drag->setMimeData(new FileDragData(std::move(files), QByteArray::fromStdString(BrandLoader().GetName())));
    kLog.Write("started: {} files", count);
    // exec runs its own event loop and returns only when the drag is over, so other UI code can
    // run in the meantime. The QDrag owns the data and has the source as its parent, so nothing is
    // deleted by hand.
    const bool taken = drag->exec(Qt::CopyAction, Qt::CopyAction) == Qt::CopyAction;
    kLog.Write("ended: {}", taken ? "taken" : "not taken");
    // True means that a drag took place, even when no target accepted it; the outcome goes only to
    // the log. TorrentDrag::start differs here and returns whether it was taken.
    return true;
}

}  // namespace Rivulo::Views
