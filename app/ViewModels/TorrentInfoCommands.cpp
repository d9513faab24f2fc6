// The file commands of TorrentInfoViewModel: the page's selection and what it makes available,
// the size texts, the view modes of the panels, priorities for items, tree nodes and the
// selection, the viewer, launches and folder windows.

#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/Items/FileLauncher.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/rules/FileRules.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "lib/ui/hierarchy/NodeHandles.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

using Zelvano::Common::Priority;

namespace {

constexpr int kFilesViewModes = 4;  // TableView, LargeView, TreeView, NormalView
constexpr int kPeersViewModes = 2;  // NormalView, TableView

// Names match exactly, with case and without trimming, while numbers may have spaces around them.
// Text that is neither a name nor the number of a listed priority gives nullopt, which
// SetPriorityCommand turns into false.
std::optional<Priority> ParsePriority(const QString& text) {
    static const std::pair<const char*, Priority> names[] = {
        {"DoNotDownload", Priority::DoNotDownload}, {"Lowest", Priority::Lowest}, {"Low", Priority::Low},
        {"Normal", Priority::Normal},               {"High", Priority::High},     {"Highest", Priority::Highest},
        {"Immediate", Priority::Immediate},
    };
    for (const auto& [name, value] : names) {
        if (text == QLatin1String(name)) {
            return value;
        }
    }
    // A number counts only where it names a priority: the engine knows no others.
    bool number = false;
    const int value = text.trimmed().toInt(&number);
    if (number) {
        for (const auto& entry : names) {
            if (static_cast<int>(entry.second) == value) {
                return entry.second;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// ---- selection

void TorrentInfoViewModel::SetIsSelectionOn(bool value) {
    // The text is empty while selection is off, so it changes together with this flag, even when
    // the selected items stay the same.
    if (SetProperty(isSelectionOn_, value, "IsSelectionOn")) {
        OnPropertyChanged("SelectedItemsText");
        UpdateButtons();
    }
}

// The list holds plain pointers; ownership stays with selectedItems_, so they are good only as
// long as something still holds the items.
QList<QObject*> TorrentInfoViewModel::SelectedItemObjects() const {
    QList<QObject*> objects;
    for (const FilePtr& item : selectedItems_) {
        objects.append(item.get());
    }
    return objects;
}

void TorrentInfoViewModel::SetSelectedItems(std::vector<FilePtr> items) {
    // Compares item pointers in order: the same items in another order count as a change and are
    // announced.
    if (items == selectedItems_) {
        return;
    }
    selectedItems_ = std::move(items);
    OnPropertyChanged("SelectedItems");
    UpdateButtons();
    // Announced here because UpdateButtons does not cover it.
    OnPropertyChanged("IsStreamingPriorityAvaliable");
    OnPropertyChanged("SelectedItemsText");
}

// Takes the values a view hands over, either tree nodes or list rows, and turns them into shared
// items. Values that match neither are dropped, so the selection can end up shorter than the
// input, or empty.
void TorrentInfoViewModel::setSelectedItems(const QVariantList& values) {
    std::vector<FilePtr> items;
    for (const QVariant& value : values) {
        FilePtr item = HierarchyConverter::ConvertToFileItem(value);
        if (item == nullptr && files_) {
            // A list row: the object of one of the list's items.
            auto* object = qobject_cast<FileItem*>(value.value<QObject*>());
            // The view passes a bare object pointer; searching the list recovers the shared
            // pointer that owns it. An object that is no longer in the list finds nothing.
            for (const FilePtr& file : *files_) {
                if (file.get() == object) {
                    item = file;
                    break;
                }
            }
        }
        if (item != nullptr) {
            items.push_back(std::move(item));
        }
    }
    SetSelectedItems(std::move(items));
}

QString TorrentInfoViewModel::SelectedItemsText() const {
    if (!isSelectionOn_ || !files_) {
        return {};
    }
    // With 2 of 10 files selected, {0} becomes 2 and {1} becomes 10. The second number counts the
    // list as filtered, not the torrent's files.
    return GetString("SelectionText")
        .replace(QLatin1String("{0}"), QString::number(selectedItems_.size()))
        .replace(QLatin1String("{1}"), QString::number(files_->size()));
}

// One completed file is enough: with three selected and one complete, the command is offered.
bool TorrentInfoViewModel::IsCopyAvailable() const {
    return isFilesVisible_ &&
           std::any_of(selectedItems_.begin(), selectedItems_.end(), [](const FilePtr& item) { return item->ReadPieces().Completed; });
}

// Offered as soon as one selected file still has something to download; a selection of fully
// downloaded files has no use for a priority.
bool TorrentInfoViewModel::IsPriorityAvailable() const {
    return isFilesVisible_ &&
           std::any_of(selectedItems_.begin(), selectedItems_.end(), [](const FilePtr& item) { return !item->ReadPieces().Downloaded; });
}

bool TorrentInfoViewModel::IsOpenWithAvailable() const {
    return isFilesVisible_ && selectedItems_.size() == 1 && selectedItems_.front()->ReadPieces().Completed;
}

bool TorrentInfoViewModel::IsViewAvailable() const {
    if (!isFilesVisible_ || selectedItems_.size() != 1) {
        return false;
    }
    const FilePtr& item = selectedItems_.front();
    // A streamable item can be viewed before it is complete; for other kinds the file rules decide
    // from the path and the completed state.
    return dynamic_cast<StreamableFileItem*>(item.get()) != nullptr || IsViewFilePossible(*item->File());
}

bool TorrentInfoViewModel::IsStreamingPriorityAvaliable() const {
    return selectedItems_.size() == 1 && selectedItems_.front()->IsStreamable();
}

// Call this after a change to the selection or to selection mode: these properties are worked out
// when read, so views keep the old answer until they are announced.
void TorrentInfoViewModel::UpdateButtons() {
    for (const char* name : {"IsCopyAvailable", "IsOpenWithAvailable", "IsViewAvailable", "IsPriorityAvailable",
                             "IsOpenFolderAvailable", "IsClearSelectionVisible", "IsSelectAllVisible"}) {
        OnPropertyChanged(name);
    }
}

void TorrentInfoViewModel::UpdateSize() {
    // Without metadata there is no total size, so both texts keep their previous values.
    const auto torrent = torrentData_ ? torrentData_->Torrent() : nullptr;
    if (!torrent) {
        return;
    }
    const QString selected = Orvel::UI::UITools::FormatBytes(torrentData_->SizeSelectedToDownload(), false);
    const QString total = Orvel::UI::UITools::FormatBytes(torrent->Size(), false);
    SetProperty(size_, GetString("SelectedFilesSize").replace(QLatin1String("{0}"), selected).replace(QLatin1String("{1}"), total),
                "Size");
    SetProperty(selectedSizeCompact_, GetString("SelectedFilesSizeCompact").replace(QLatin1String("{0}"), selected),
                "SelectedSizeCompact");
}

// ---- view modes

int TorrentInfoViewModel::FilesSelectedViewType() const { return SettingsManager().FilesViewMode(); }

void TorrentInfoViewModel::SetFilesSelectedViewType(int mode) {
    // Modes run from 0 to 3; a value outside, such as -1 from a view with nothing chosen, is
    // ignored and leaves the stored mode alone.
    if (mode < 0 || mode >= kFilesViewModes) {
        return;
    }
    SettingsManager().SetFilesViewMode(mode);
    // Emitted after the store is written, since the getter reads the mode back from there. It is
    // emitted even if the mode is the same.
    emit filesViewModeChanged();
}

int TorrentInfoViewModel::PeersSelectedViewType() const { return SettingsManager().PeersViewMode(); }

void TorrentInfoViewModel::SetPeersSelectedViewType(int mode) {
    // Only 0 and 1 are accepted here.
    if (mode < 0 || mode >= kPeersViewModes) {
        return;
    }
    SettingsManager().SetPeersViewMode(mode);
    emit peersViewModeChanged();
}

// ---- priorities

std::vector<TorrentInfoViewModel::FilePtr> TorrentInfoViewModel::GetFileItemsForCommand(const FilePtr& item) const {
    // A command on one item acts on that item alone, even if others are selected; a null item
    // means the selection.
    return item ? std::vector<FilePtr>{item} : selectedItems_;
}

std::vector<TorrentInfoViewModel::FilePtr> TorrentInfoViewModel::GetFileItemsForCommand(const HierarchyConverter::NodePtr& node) const {
    // A node with a child collection stands for the files below it. A null node, or one whose
    // collection is null, falls back to the selection.
    if (node && node->Children()) {
        return HierarchyConverter::ConvertTreeToFileItemsWithoutNull(node->Children());
    }
    return selectedItems_;
}

void TorrentInfoViewModel::SetPriorityOfItem(const FilePtr& item, Priority priority) {
    SetPriorityImpl(GetFileItemsForCommand(item), priority);
}

void TorrentInfoViewModel::SetPriorityOfNode(const HierarchyConverter::NodePtr& node, Priority priority) {
    SetPriorityImpl(GetFileItemsForCommand(node), priority);
}

bool TorrentInfoViewModel::SetPriorityCommand(const QString& text) {
    const auto priority = ParsePriority(text);
    if (!priority) {
        return false;
    }
    SetPriority(selectedItems_, *priority);
    return true;
}

// ---- viewing and launching

bool TorrentInfoViewModel::IsViewFilePossible(const Zelvano::Common::TorrentFile& file) const {
    // Without torrent data the manager is null, and that null is passed on to ReadPieces.
    const auto manager = torrentData_ ? torrentData_->Manager() : nullptr;
    return Rules::IsViewFilePossible(file.Path(), FileItem::ReadPieces(file, manager.get()).Completed);
}

// Opens the viewer page with the chosen item and the files it can move between. Nothing happens
// when there is no item or list, or when no file qualifies.
Platform::Task<void> TorrentInfoViewModel::ViewFileAsync(FilePtr item) {
    if (!item || !files_) {
        co_return;
    }
    // The exact runtime type, so the viewer is given files of the same kind only, for example no
    // other kinds mixed in with pictures.
    const std::type_info& kind = typeid(*item);
    NavigationData data;
    data.SelectedItem = item;
    data.TorrentData = torrentData_;
    for (const FilePtr& file : *files_) {
        if (typeid(*file) == kind && IsViewFilePossible(*file->File())) {
            data.Items.push_back(file);
        }
    }
    if (data.Items.empty()) {
        co_return;
    }
    // The view model may be destroyed while the question is open. The link is taken before the
    // wait and tested after it, before Services() touches this object again.
    const UiLink link = Link();
    auto ad = AskUserPlayVideoAdAsync();
    co_await ad;
    if (link.Get() == nullptr) {
        co_return;
    }
    if (const auto& navigator = Services().Navigator) {
        navigator->Navigate(QStringLiteral("ViewerPage"), QVariant::fromValue(std::move(data)));
    }
}

// Starts the task without waiting for it. The handler holds the link rather than this, so an error
// that arrives after the view model is gone is dropped.
void TorrentInfoViewModel::ViewFile(const FilePtr& item) {
    const UiLink link = Link();
    Platform::FireAndForget(ViewFileAsync(item), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "ViewFile");
        }
    });
}

// The viewer starts from one item, so an empty or multiple selection does nothing.
void TorrentInfoViewModel::viewItem() {
    if (selectedItems_.size() == 1) {
        ViewFile(selectedItems_.front());
    }
}

Platform::Task<void> TorrentInfoViewModel::LaunchFileAsync(FilePtr item) {
    if (!item) {
        co_return;
    }
    const std::filesystem::path path = co_await item->GetFileAsync();
    if (FileLauncher::IsProgram(path)) {
        // Programs are shown in their folder, never started.
        auto open = OpenFolderAsync({item});
        co_await open;
        co_return;
    }
    auto launch = FileLauncher::LaunchAsync(path, false);
    co_await launch;
}

void TorrentInfoViewModel::LaunchFile(const FilePtr& item) {
    const UiLink link = Link();
    Platform::FireAndForget(LaunchFileAsync(item), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "LaunchFile");
        }
    });
}

// Finds the shared item behind the view's object, because the launch runs on after this call and
// must keep the item alive. An unknown object is ignored.
void TorrentInfoViewModel::launchFile(QObject* object) {
    if (files_) {
        for (const FilePtr& item : *files_) {
            if (item.get() == object) {
                LaunchFile(item);
                return;
            }
        }
    }
}

void TorrentInfoViewModel::openWith() {
    if (selectedItems_.empty()) {
        return;
    }
    const UiLink link = Link();
    // Only the first selected item is used; IsOpenWithAvailable offers the command for a single
    // one.
    Platform::FireAndForget(selectedItems_.front()->OpenWithAsync(), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "OpenWith");
        }
    });
}

// Takes the list by value, so the coroutine owns its items and a later change of the selection
// does not reach it.
Platform::Task<void> TorrentInfoViewModel::OpenFolderAsync(std::vector<FilePtr> items) {
    std::vector<Rules::FolderFile> files;
    for (const FilePtr& item : items) {
        // Files without a target folder are left out; if none has one, the grouping gets an empty
        // list.
        if (const auto folder = item->File()->TargetFolder()) {
            files.push_back({*folder, item->File()->FullPath()});
        }
    }
    // The grouping rule gets its disk checks as functions, so what exists is tested at the time of
    // the call.
    auto windows = Rules::GroupIntoFolderWindows(
        files, [](const std::filesystem::path& path) { return std::filesystem::is_directory(path); },
        [](const std::filesystem::path& path) { return std::filesystem::is_regular_file(path); });
    auto show = FileLauncher::ShowFolderWindowsAsync(std::move(windows));
    co_await show;
}

void TorrentInfoViewModel::OpenFolder(const std::vector<FilePtr>& items) {
    const UiLink link = Link();
    Platform::FireAndForget(OpenFolderAsync(items), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "OpenFolder");
        }
    });
}

void TorrentInfoViewModel::openFolder(QObject* object) {
    FilePtr item;
    if (files_ && object != nullptr) {
        for (const FilePtr& file : *files_) {
            if (file.get() == object) {
                item = file;
                break;
            }
        }
    }
    // With no object, or one not in the list, item is still null and the folders of the whole
    // selection open.
    OpenFolder(GetFileItemsForCommand(item));
}

}  // namespace Rivulo::ViewModels
