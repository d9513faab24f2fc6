// TorrentsManager: the list file (loading, saving, the backup and the rebuild from the stored
// .torrent copies) and the making of new entries.
//
// No torrent is lost to a broken list file: before the first save of a run the file this run read
// is kept as "torrents.data.bak"; a "torrents.data" that does not read moves aside to
// "torrents.data.corrupt" and the backup is read (with every copy that no entry of it names added
// as a rebuild adds it); only when neither reads is the list rebuilt from the copies. An entry
// whose reload fails stays out of the list but is written back by every save.

#include <algorithm>
#include <set>

#include "app/Model/Common/Utils.h"
#include "app/Model/TorrentDataContract.h"
#include "app/Model/TorrentsManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/metainfo/Torrent.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Model {

namespace fs = std::filesystem;
using Rivulo::Common::Utils::DataSerializer;
using Rivulo::Platform::Task;
using Zelvano::Client::TorrentManager;

namespace {

bool SamePath(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().string() == b.lexically_normal().string();
}

}  // namespace

// ---- New entries --------------------------------------------------------------------------------

Task<std::shared_ptr<TorrentData>> TorrentsManager::CreateTorrentDataAsync(std::shared_ptr<Zelvano::Common::Torrent> torrent,
                                                                          std::optional<std::string> name, fs::path folder,
                                                                          bool startAutomatically,
                                                                          std::string torrentFileName) {
    if (!torrent) {
        throw Zelvano::ArgumentNullException("torrent");
    }
    auto settings = GetDefaultTorrentSettings();
    fs::path target = co_await Rivulo::Common::Utils::CreateTorrentTargetFolder(folder, torrent);
    auto manager = TorrentManager::Create(torrent, target, settings);
    TryLoadFastResume(manager);
    co_return std::make_shared<TorrentData>(manager, name.value_or(std::string()), !SamePath(target, folder),
                                            startAutomatically, std::move(torrentFileName));
}

Task<std::shared_ptr<TorrentData>> TorrentsManager::CreateTorrentDataFromFileAsync(fs::path file, fs::path folder,
                                                                                  bool startAutomatically) {
    std::string bytes = Rivulo::Platform::ReadWholeFile(file);
    auto torrent = Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    torrent->SetTorrentPath(file.string());
    auto data = co_await CreateTorrentDataAsync(torrent, std::nullopt, folder, startAutomatically, file.filename().string());
    // The reload finds the folder by its token.
    try {
        if (auto key = data->TargetFolderKey(); key && data->SaveFolder()) {
            Rivulo::Platform::FutureAccessList::Default().AddOrReplace(*key, *data->SaveFolder());
        }
    } catch (...) {
        // A full or unwritable list: the entry then loads without its folder.
    }
    co_return data;
}

Task<TorrentData::RemovalContext> TorrentsManager::RemovalContextForAsync(const TorrentData& data) {
    TorrentData::RemovalContext context;
    try {
        context.DownloadFolder = co_await settings_.GetDownloadFolderAsync();
    } catch (...) {
        context.DownloadFolder.reset();
    }
    std::vector<std::shared_ptr<TorrentData>> others;
    {
        std::lock_guard lock(listMutex_);
        others = torrents_;
        others.insert(others.end(), keptAside_.begin(), keptAside_.end());
    }
    auto list = Rivulo::Platform::FutureAccessList::Default();
    for (const auto& other : others) {
        if (!other || other.get() == &data) {
            continue;
        }
        if (auto folder = other->SaveFolder()) {
            context.OtherFolders.push_back(*folder);
        } else if (auto key = other->TargetFolderKey()) {
            try {
                if (auto stored = list.StoredPath(*key)) {
                    context.OtherFolders.push_back(*stored);
                }
            } catch (...) {
            }
        }
    }
    co_return context;
}

// ---- Loading ------------------------------------------------------------------------------------

Task<void> TorrentsManager::LoadTorrentsAsync() {
    Operation operation(*this);
    co_await DoLoadTorrentsAsync();
    try {
        TorrentsLoaded.Raise(*this, Events::EventArgs{});
    } catch (...) {
    }
    StartTorrentsDataSaver();
    StartFastResumeDataSaver();
    std::lock_guard lock(stateMutex_);
    isTorrentsLoaded_ = true;
}

Task<TorrentsManager::ReadList> TorrentsManager::GetTorrentDatas() {
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    auto handle = co_await torrentsFileLock_.LockAsync();
    ReadList result;
    const fs::path folder = Rivulo::Platform::LocalFolder();
    const fs::path file = folder / TorrentsFileName;
    bool present = true;
    try {
        result.bytes = Rivulo::Platform::ReadWholeFile(file);
    } catch (const Rivulo::Platform::FileNotFoundError&) {
        present = false;
    } catch (...) {
        result.bytes.clear();
    }
    if (!present) {
        result.entries = TorrentList{};  // a first run: nothing to rebuild
        co_return result;
    }
    try {
        result.entries = TorrentDataContract::Deserialize(result.bytes);
        pendingBackup_ = result.bytes;
        co_return result;
    } catch (...) {
        result.entries.reset();
    }
    // Kept for a look, out of the way of the next save.
    std::error_code error;
    fs::rename(file, folder / TorrentsCorruptFileName, error);
    try {
        result.bytes = Rivulo::Platform::ReadWholeFile(folder / TorrentsBackupFileName);
        result.entries = TorrentDataContract::Deserialize(result.bytes);
        result.fromBackup = true;
    } catch (...) {
        result.entries.reset();
        result.bytes.clear();
    }
    co_return result;
}

Task<TorrentsManager::TorrentList> TorrentsManager::GetTorrentDatasFromFiles(const std::vector<std::string>& except) {
    TorrentList result;
    auto handle = co_await torrentsFileLock_.LockAsync();
    try {
        fs::path download = co_await settings_.GetDownloadFolderAsync();
        bool start = settings_.AutomaticallyStartTorrent();
        std::vector<fs::path> copies;
        for (const auto& item : fs::directory_iterator(Rivulo::Platform::LocalFolder())) {
            std::error_code error;
            if (item.is_regular_file(error) && item.path().extension() == ".torrent") {
                copies.push_back(item.path());
            }
        }
        std::sort(copies.begin(), copies.end());
        std::set<std::string> named(except.begin(), except.end());
        for (const auto& copy : copies) {
            if (named.contains(copy.filename().string())) {
                continue;
            }
            try {
                result.push_back(co_await CreateTorrentDataFromFileAsync(copy, download, start));
            } catch (...) {
                // A copy that does not load is skipped.
            }
        }
    } catch (...) {
        // The folder cannot be listed or the download folder resolved: what was made so far.
    }
    co_return result;
}

Task<TorrentsManager::TorrentList> TorrentsManager::ReloadTorrentsAsync(TorrentList entries,
                                                                        std::shared_ptr<Zelvano::Client::TorrentSettings> settings,
                                                                        fs::path folder, TorrentList* failed) {
    std::erase(entries, nullptr);
    // By the stored order, so that the engine numbers its queue the same way; entries never
    // queued (-1, such as those made from copies) go last.
    auto rank = [](const std::shared_ptr<TorrentData>& d) {
        int32_t order = d->Order();
        return order < 0 ? int64_t{INT32_MAX} + 1 : int64_t{order};
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    auto engine = TorrentEngine();
    auto resume = FastResumeSnapshot();
    TorrentList result;
    if (options_.LoadBatch <= 1 || !engine) {
        for (const auto& entry : entries) {
            bool reloaded = false;
            try {
                auto own = std::make_shared<Zelvano::Client::TorrentSettings>(*settings);
                co_await entry->ReloadAsync(engine, resume, own, folder);
                SubscribeToTorrent(entry);
                result.push_back(entry);
                reloaded = true;
            } catch (...) {
                reloaded = false;
            }
            if (!reloaded && failed != nullptr) {
                failed->push_back(entry);
            }
        }
        co_return result;
    }
    // Every entry is read, decoded and checked on the pool at once; the engine takes them in
    // batches, in list order, each batch in one loop task.
    auto slots = std::make_shared<std::vector<PreparedSlot>>(entries.size());
    std::vector<Task<void>> preparing;
    preparing.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        preparing.push_back(PrepareOnPoolAsync(entries[i], resume, settings, folder, slots, i));
    }
    for (size_t start = 0; start < entries.size(); start += options_.LoadBatch) {
        const size_t end = std::min(entries.size(), start + options_.LoadBatch);
        co_await Rivulo::Platform::WhenAll(std::vector<Task<void>>(preparing.begin() + start, preparing.begin() + end));
        std::vector<std::shared_ptr<TorrentManager>> managers;
        std::vector<TorrentData::PreparedReload*> prepared;
        for (size_t i = start; i < end; ++i) {
            if ((*slots)[i].prepared) {
                managers.push_back((*slots)[i].prepared->manager);
                prepared.push_back(&*(*slots)[i].prepared);
            }
        }
        co_await TorrentData::LoadRecordsAsync(std::move(prepared));
        std::vector<std::exception_ptr> registered;
        std::exception_ptr batchFailure;
        try {
            registered = co_await engine->RegisterAsync(managers);
        } catch (...) {
            batchFailure = std::current_exception();
        }
        size_t next = 0;
        for (size_t i = start; i < end; ++i) {
            auto& slot = (*slots)[i];
            bool reloaded = false;
            if (slot.prepared) {
                const auto failure = batchFailure ? batchFailure : registered[next];
                ++next;
                try {
                    entries[i]->FinishReload(std::move(*slot.prepared), failure);
                    reloaded = true;
                } catch (...) {
                    reloaded = false;
                }
                slot.prepared.reset();
            }
            if (reloaded) {
                SubscribeToTorrent(entries[i]);
                result.push_back(entries[i]);
            } else if (failed != nullptr) {
                failed->push_back(entries[i]);
            }
        }
    }
    co_return result;
}

Task<void> TorrentsManager::PrepareOnPoolAsync(std::shared_ptr<TorrentData> entry,
                                               std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> resume,
                                               std::shared_ptr<Zelvano::Client::TorrentSettings> settings,
                                               fs::path folder, std::shared_ptr<std::vector<PreparedSlot>> slots,
                                               size_t index) {
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    try {
        auto own = std::make_shared<Zelvano::Client::TorrentSettings>(*settings);
        (*slots)[index].prepared.emplace(co_await entry->PrepareReloadAsync(std::move(resume), own, std::move(folder)));
    } catch (...) {
        // The entry is kept aside.
    }
}

Task<void> TorrentsManager::DoLoadTorrentsAsync() {
    ReadList read = co_await GetTorrentDatas();
    TorrentList entries;
    bool rebuilt = false;
    if (read.entries) {
        entries = std::move(*read.entries);
        std::erase(entries, nullptr);
        if (read.fromBackup) {
            // Torrents added after the backup was taken still have their copies.
            std::vector<std::string> named;
            for (const auto& entry : entries) {
                if (auto name = entry->TorrentFileName()) {
                    named.push_back(*name);
                }
            }
            TorrentList extra = co_await GetTorrentDatasFromFiles(named);
            entries.insert(entries.end(), extra.begin(), extra.end());
        }
    } else {
        entries = co_await GetTorrentDatasFromFiles({});
        rebuilt = true;
    }
    const size_t read_count = entries.size();
    auto settings = GetDefaultTorrentSettings();
    fs::path folder = co_await settings_.GetDownloadFolderAsync();
    TorrentList failed;
    TorrentList loaded = co_await ReloadTorrentsAsync(entries, settings, folder, &failed);
    if (read_count > 0 && loaded.empty() && !rebuilt) {
        loaded = co_await ReloadTorrentsAsync(co_await GetTorrentDatasFromFiles({}), settings, folder, nullptr);
        // What the rebuild brought back is no longer kept aside.
        std::set<std::string> back;
        for (const auto& entry : loaded) {
            if (auto name = entry->TorrentFileName()) {
                back.insert(*name);
            }
        }
        std::erase_if(failed, [&](const auto& entry) {
            auto name = entry->TorrentFileName();
            return name && back.contains(*name);
        });
    }
    if (rebuilt) {
        failed.clear();  // entries made from copies that do not reload are not kept
    }
    {
        std::lock_guard lock(listMutex_);
        torrents_ = loaded;
        keptAside_ = std::move(failed);
    }
    // A state an entry reached between its start and its listing was not reported (the entry
    // was not found in the list then): each is reported once it is listed.
    for (const auto& entry : loaded) {
        RaiseTorrentStateChanged(entry);
    }
}

// ---- Saving -------------------------------------------------------------------------------------

Task<void> TorrentsManager::SaveTorrentsAsync() {
    Operation operation(*this);
    TorrentList snapshot;
    {
        std::lock_guard lock(listMutex_);
        if (!IsTorrentsLoaded()) {
            co_return;
        }
        snapshot = torrents_;
        snapshot.insert(snapshot.end(), keptAside_.begin(), keptAside_.end());
    }
    try {
        co_await DoSaveTorrentsAsync(std::move(snapshot));
    } catch (...) {
        // Never fails: the previous file stays.
    }
    NotifySaved(SaveKind::Torrents);
}

Task<void> TorrentsManager::DoSaveTorrentsAsync(TorrentList snapshot) {
    for (const auto& data : snapshot) {
        data->UpdateStatus();
    }
    auto handle = co_await torrentsFileLock_.LockAsync();
    const fs::path folder = Rivulo::Platform::LocalFolder();
    if (pendingBackup_) {
        try {
            Rivulo::Platform::WriteFileTransacted(folder / TorrentsBackupFileName, std::string_view(*pendingBackup_));
            pendingBackup_.reset();
        } catch (...) {
            // Tried again before the next save; this save goes ahead.
        }
    }
    co_await DataSerializer::SaveAsync<TorrentData>(folder / TorrentsFileName, std::move(snapshot));
}

}  // namespace Rivulo::Model
