// The files of TorrentInfoViewModel: the list built on the pool (filtered, natural order of the
// paths, items moved to the UI thread) and set on the UI thread for the torrent it was built for;
// priorities as the rules plan them, the streamed file sought among all of the torrent's files.

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/rules/FileRules.h"
#include "lib/ui/hierarchy/NodeHandles.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/Tools.h"
#include "platform/core/Executor.h"

namespace Rivulo::ViewModels {

using Zelvano::Common::Priority;
using Zelvano::Common::TorrentState;

// A null list gives an empty result here, so a view that needs to tell "not built" from "no files"
// cannot do so from this value.
QList<QObject*> TorrentInfoViewModel::FileObjects() const {
    QList<QObject*> objects;
    if (files_) {
        objects.reserve(static_cast<qsizetype>(files_->size()));
        for (const FilePtr& file : *files_) {
            objects.append(file.get());
        }
    }
    return objects;
}

bool TorrentInfoViewModel::IsAcceptedByFileFilter(const Zelvano::Common::TorrentFile& file) const {
    // The whole path is searched, not just the file name: the filter "sub" also accepts a file in
    // a folder named Subs. An empty filter accepts everything.
    return filesViewFilter_.isEmpty() ||
           QString::fromUtf8(file.Path().data(), static_cast<qsizetype>(file.Path().size())).contains(filesViewFilter_, Qt::CaseInsensitive);
}

QVariant TorrentInfoViewModel::HierarchyValue() const { return QVariant::fromValue(hierarchy_); }

// Replaces the list and its tree together. Lists are compared by pointer, so setting null over
// null is silent, while a new empty list over an older empty one is announced.
void TorrentInfoViewModel::SetFiles(FileList files, HierarchyConverter::CollectionPtr tree) {
    if (files == files_) {
        return;
    }
    files_ = std::move(files);
    OnPropertyChanged("Files");
    // The tree of a list built on the pool comes with it; an empty list's tree is made here.
    hierarchy_ = tree != nullptr ? std::move(tree) : HierarchyConverter::ConvertToHierarchy(files_.get());
    OnPropertyChanged("Hierarchy");
}

void TorrentInfoViewModel::FilterView(const QString& text) {
    SetProperty(filesViewFilter_, text.trimmed(), "FilesViewFilter");
    // The list must be cleared first, because FillFilesCollection returns early while files_ is
    // set.
    SetFiles(nullptr);
    waitingForFiles_ = false;  // a build for the old filter still running is dropped when it lands
    ++filesBuild_;
    FillFilesCollection();
}

TorrentInfoViewModel::FilePtr TorrentInfoViewModel::GetFileItem(const std::shared_ptr<Zelvano::Common::TorrentFile>& file,
                                                                const std::shared_ptr<Model::TorrentData>& data, QThread* ui,
                                                                const UiLink& link) {
    FilePtr item = MakeFileItem(file, data, ui);
    // A streamed read waits on the player's thread; the item shows it on the UI thread.
    std::weak_ptr<FileItem> weak = item;
    item->RetrievingContentChanged.Add([link, weak](FileItem&, const RetrievingContentChangedEventArgs& args) {
        link.Post([weak, retrieving = args.Retrieving] {
            if (auto alive = weak.lock()) {
                alive->SetRetrievingContent(retrieving);
            }
        });
    });
    return item;
}

// Runs on a pool thread and works only from its arguments, never from the view model, whose fields
// belong to the UI thread.
std::pair<TorrentInfoViewModel::FileList, HierarchyConverter::CollectionPtr> TorrentInfoViewModel::BuildFileList(
    const std::vector<std::shared_ptr<Zelvano::Common::TorrentFile>>& accepted, const std::shared_ptr<Model::TorrentData>& data,
    QThread* ui, const UiLink& link) {
    // Each sort key is made once per file instead of in each comparison. The index travels with
    // it: if the second of two accepted files sorts first, the keys end as 1, 0 and the items are
    // made in that order.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i) {
        keys.emplace_back(Orvel::Utils::Tools::AlphaNumericSortKey(accepted[i]->Path()), i);
    }
    // Stable, so files with equal keys keep the torrent's order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto list = std::make_shared<std::vector<FilePtr>>();
    list->reserve(accepted.size());
    for (const auto& key : keys) {
        list->push_back(GetFileItem(accepted[key.second], data, ui, link));
    }
    HierarchyConverter::CollectionPtr tree = HierarchyConverter::ConvertToHierarchy(*list);
    return {std::move(list), std::move(tree)};
}

// Starts a build of the file list when one is needed. It is cheap to call repeatedly: a list
// already set or a build under way makes it return.
void TorrentInfoViewModel::FillFilesCollection() {
    if (!torrentData_) {
        return;
    }
    const auto torrent = torrentData_->Torrent();
    if (!torrent) {
        // While metadata is still being fetched the files are unknown, shown as a null list; in
        // other states the list is empty instead.
        if (torrentData_->GetState() == TorrentState::Metadata) {
            SetFiles(nullptr);
        } else {
            SetFiles(std::make_shared<const std::vector<FilePtr>>());  // a new one each time, announced again
        }
        return;
    }
    if (files_ || waitingForFiles_) {
        return;
    }
    waitingForFiles_ = true;
    std::vector<std::shared_ptr<Zelvano::Common::TorrentFile>> accepted;
    // Filtering happens here rather than on the pool, because the filter text may change on the UI
    // thread during the build.
    for (const auto& file : torrent->Files()) {
        if (IsAcceptedByFileFilter(*file)) {
            accepted.push_back(file);
        }
    }
    const UiLink link = Link();
    // Both counters are copied now to recognise a stale result later. If build is 3 and FilterView
    // raises filesBuild_ to 4, the result of build 3 is dropped.
    const uint64_t shown = shown_;
    const uint64_t build = filesBuild_;
    std::shared_ptr<Model::TorrentData> data = torrentData_;
    // The items are created on the pool but must live on this object's thread, so it is passed
    // along.
    QThread* ui = thread();
    const bool posted = Platform::PoolExecutor().Post([link, shown, build, data, ui, accepted = std::move(accepted)] {
        auto built = BuildFileList(accepted, data, ui, link);
        link.Post([link, shown, build, files = std::move(built.first), tree = std::move(built.second)] {
            auto* self = static_cast<TorrentInfoViewModel*>(link.Get());
            // Returning before waitingForFiles_ is cleared matters: the flag may by now belong to
            // a newer build.
            if (self->shown_ != shown || self->filesBuild_ != build) {
                return;  // built for a torrent or filter no longer shown
            }
            self->waitingForFiles_ = false;
            self->SetFiles(files, tree);
        });
    });
    if (!posted) {
        // No result will arrive, so the flag is cleared to let a later call try again.
        waitingForFiles_ = false;
    }
}

// Describes the torrent's files to the priority rules, then carries out the planned steps in
// order. Does nothing without torrent data, metadata or a manager.
void TorrentInfoViewModel::SetPriorityImpl(const std::vector<FilePtr>& items, Priority priority) {
    if (!torrentData_) {
        return;
    }
    const auto torrent = torrentData_->Torrent();
    const auto& manager = torrentData_->Manager();
    if (!torrent || !manager) {
        return;
    }
    const auto& all = torrent->Files();
    // Built in the same order as the torrent's files, so one index names the same file in files,
    // chosen and each step.
    std::vector<Rules::PriorityFile> files;
    files.reserve(all.size());
    for (const auto& file : all) {
        files.push_back({file->Priority(), FileItem::ReadPieces(*file, manager.get()).Completed, file->StartPieceIndex()});
    }
    std::vector<size_t> chosen;
    for (const FilePtr& item : items) {
        const auto at = std::find(all.begin(), all.end(), item->File());
        // An item whose file does not belong to this torrent, such as one left over from an
        // earlier list, is skipped.
        if (at != all.end()) {
            chosen.push_back(static_cast<size_t>(at - all.begin()));
        }
    }
    // The given items are searched first, then the shown list. Null means the file has no item at
    // hand, for example because the filter hides it.
    auto itemOf = [&](size_t index) -> FileItem* {
        for (const FilePtr& item : items) {
            if (item->File() == all[index]) {
                return item.get();
            }
        }
        if (files_) {
            for (const FilePtr& item : *files_) {
                if (item->File() == all[index]) {
                    return item.get();
                }
            }
        }
        return nullptr;
    };
    for (const Rules::PriorityStep& step : Rules::PlanPriority(files, chosen, priority)) {
        FileItem* item = itemOf(step.File);
        switch (step.Kind) {
            case Rules::PriorityStepKind::ResetStreamed:
                // Written to the file itself, since the streamed file may have no item; an
                // existing item then only announces the new value.
                all[step.File]->SetPriority(step.Priority);
                if (item != nullptr) {
                    item->RaisePriority();
                }
                break;
            case Rules::PriorityStepKind::SetPriority:
                // This step goes through the item, so without one it has no effect.
                if (item != nullptr) {
                    item->SetPriority(step.Priority);
                }
                break;
            case Rules::PriorityStepKind::StandardPicker:
                torrentData_->ChangePicker(manager->CreateStandardPicker());
                break;
            case Rules::PriorityStepKind::StreamingPicker:
                // Start and Size come from the plan and are passed on unchanged.
                torrentData_->ChangePicker(manager->CreateStreamingPicker(step.Start, step.Size));
                break;
            case Rules::PriorityStepKind::UpdateItem:
                if (item != nullptr) {
                    item->Update();
                }
                break;
        }
    }
    // A changed priority can change which files count as selected for download, so the size texts
    // are made again.
    UpdateSize();
}

// Saving follows only if the change did not throw; an exception from either call goes to OnError
// instead of the caller.
void TorrentInfoViewModel::SetPriority(const std::vector<FilePtr>& items, Priority priority) {
    try {
        SetPriorityImpl(items, priority);
        TorrentsManager().SaveTorrentsAsync();
    } catch (...) {
        OnError(std::current_exception(), false, "SetPriority");
    }
}

}  // namespace Rivulo::ViewModels
