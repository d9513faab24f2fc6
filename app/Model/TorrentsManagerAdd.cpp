// TorrentsManager: adding torrents (from a magnet link or a .torrent file), relocating and removing
// them, the target-folder tokens, and what happens when a torrent completes.
//
// An add either finishes with one new entry in the list, registered with the engine, or leaves
// nothing behind: no entry, no token, no .torrent copy. The duplicate check that decides whether
// the entry may be appended runs under the list lock together with the append, so the list never
// holds two entries of one info hash.

#include <algorithm>
#include <set>
#include <system_error>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/Common/Utils.h"
#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/TorrentsManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/metainfo/MagnetLink.h"
#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentPath.h"
#include "platform/core/Executor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Model {

namespace fs = std::filesystem;
using Rivulo::Platform::Task;
using Zelvano::Client::TorrentManager;
using Zelvano::Client::TorrentStateChangedEventArgs;
using Zelvano::Common::TorrentState;

namespace {

// Copy names being written: two adds never pick the same name, and no lock is held across the
// write.
struct CopyNames {
    std::mutex mutex;
    std::set<std::string> reserved;  // under mutex
};
CopyNames& Reserved() {
    static CopyNames names;
    return names;
}

bool SamePath(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().string() == b.lexically_normal().string();
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Deletes the add's own copy from the local folder (not to the trash: the add did not happen).
void DiscardCopy(const std::optional<std::string>& name) {
    if (!name || !IsPlainFileName(*name)) {
        return;
    }
    std::error_code error;
    fs::remove(Rivulo::Platform::LocalFolder() / *name, error);
}

// A handler on a torrent's TorrentStateChanged that runs once and then takes itself off. The
// manager's handler list holds it; it holds the manager only weakly.
class OneShot {
public:
    using Wants = std::function<bool(TorrentManager&, const TorrentStateChangedEventArgs&)>;
    using Run = std::function<void(TorrentManager&, const TorrentStateChangedEventArgs&)>;

    static void Subscribe(const std::shared_ptr<TorrentManager>& manager, Wants wants, Run run) {
        auto shot = std::make_shared<OneShot>();
        shot->manager_ = manager;
        shot->wants_ = std::move(wants);
        shot->run_ = std::move(run);
        uint64_t token = manager->TorrentStateChanged.Add(
            [shot](TorrentManager& sender, const TorrentStateChangedEventArgs& args) { shot->OnChanged(sender, args); });
        std::lock_guard lock(shot->mutex_);
        shot->token_ = token;
        if (shot->fired_) {
            shot->Release();
        }
    }

    void OnChanged(TorrentManager& sender, const TorrentStateChangedEventArgs& args) {
        if (!wants_(sender, args)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (fired_) {
                return;
            }
            fired_ = true;
            Release();
        }
        run_(sender, args);
    }

private:
    void Release() {
        if (!token_) {
            return;  // the subscription takes it off once it has its token
        }
        if (auto manager = manager_.lock()) {
            manager->TorrentStateChanged.Remove(*token_);
        }
        token_.reset();
    }

    std::mutex mutex_;
    std::weak_ptr<TorrentManager> manager_;
    Wants wants_;
    Run run_;
    std::optional<uint64_t> token_;  // under mutex_
    bool fired_ = false;             // under mutex_
};

}  // namespace

// ---- Names and tokens -----------------------------------------------------------------------------

namespace {

std::string FreeCopyName(const Zelvano::Common::Torrent& torrent, const std::set<std::string>& taken) {
    const std::string stem = Zelvano::Common::Toolbox::GenerateFilesystemName(torrent);
    const fs::path folder = Rivulo::Platform::LocalFolder();
    std::string name = stem + ".torrent";
    for (int n = 2;; ++n) {
        std::error_code error;
        if (!taken.contains(name) && !fs::exists(folder / name, error) && !error) {
            return name;
        }
        name = stem + " (" + std::to_string(n) + ").torrent";
    }
}

}  // namespace

std::string TorrentsManager::UniqueTorrentFileName(const Zelvano::Common::Torrent& torrent) {
    std::lock_guard lock(Reserved().mutex);
    return FreeCopyName(torrent, Reserved().reserved);
}

Task<void> TorrentsManager::SaveTargetFolderAsync(std::string key, fs::path folder) {
    auto list = Rivulo::Platform::FutureAccessList::Default();
    auto entries = list.Entries();
    if (entries.size() >= Rivulo::Platform::FutureAccessList::MaximumItemsAllowed()) {
        for (const auto& [token, path] : entries) {
            std::error_code error;
            auto status = fs::status(path, error);
            // Only what is gone: a folder that cannot be reached for another reason stays.
            if (status.type() == fs::file_type::not_found) {
                list.Remove(token);
            }
        }
    }
    list.AddOrReplace(key, folder);
    co_return;
}

void TorrentsManager::ClearTargetFolder(const std::optional<std::string>& key) { ClearTargetFolder(key, nullptr); }

void TorrentsManager::ClearTargetFolder(const std::optional<std::string>& key, const TorrentData* except) {
    if (!key || key->empty()) {
        return;
    }
    {
        std::lock_guard lock(listMutex_);
        for (const auto& data : torrents_) {
            if (data.get() != except && data->TargetFolderKey() == key) {
                return;
            }
        }
        for (const auto& data : keptAside_) {
            if (data->TargetFolderKey() == key) {
                return;  // the next run still looks for it
            }
        }
    }
    try {
        Rivulo::Platform::FutureAccessList::Default().Remove(*key);
    } catch (...) {
        // A token left over is pruned once the list fills up.
    }
}

// ---- Adding ---------------------------------------------------------------------------------------

Task<void> TorrentsManager::CheckForExistingTorrentAsync(const Zelvano::InfoHash& infoHash, std::string name,
                                                         ITorrentAdditionController& controller) {
    if (IsTorrentExist(infoHash)) {
        co_await controller.HandleExistingTorrentAsync(infoHash, std::move(name));
    }
}

Task<std::string> TorrentsManager::CreateTorrentFileAsync(fs::path file, std::shared_ptr<Zelvano::Common::Torrent> torrent) {
    std::string bytes = Rivulo::Platform::ReadWholeFile(file);
    auto& names = Reserved();
    std::string name;
    {
        std::lock_guard lock(names.mutex);
        name = FreeCopyName(*torrent, names.reserved);
        names.reserved.insert(name);
    }
    auto release = [&names, &name] {
        std::lock_guard lock(names.mutex);
        names.reserved.erase(name);
    };
    fs::path copy = Rivulo::Platform::LocalFolder() / name;
    try {
        // Whole or not at all: a crash never leaves half a copy for the rebuild to trip over.
        Rivulo::Platform::WriteFileTransacted(copy, std::string_view(bytes));
    } catch (...) {
        release();
        throw;
    }
    release();
    torrent->SetTorrentPath(copy.string());
    co_return name;
}

Task<std::shared_ptr<TorrentData>> TorrentsManager::AddAsync(ITorrentAdditionController& controller, std::string magnet) {
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    Operation operation(*this);
    co_await EnsureEngineStartedAsync();
    fs::path folder = co_await settings_.GetDownloadFolderAsync();
    auto torrentSettings = GetDefaultTorrentSettings();
    const bool start = settings_.AutomaticallyStartTorrent();
    auto link = std::make_shared<Zelvano::MagnetLink>(magnet);
    if (!link->InfoHash()) {
        throw Zelvano::UnsupportedMangetLinkException("The magnet link has no info hash", magnet);
    }
    const std::string name = link->Name().value_or(std::string());
    co_await CheckForExistingTorrentAsync(*link->InfoHash(), name, controller);
    auto manager = TorrentManager::Create(link, folder, torrentSettings, Rivulo::Platform::LocalFolder());
    auto data = std::make_shared<TorrentData>(manager, name, magnet, start);

    // Once the file list is known, a torrent of several files moves into its own subfolder.
    OneShot::Subscribe(
        manager,
        [](TorrentManager& sender, const TorrentStateChangedEventArgs& args) {
            return args.OldState() == TorrentState::Metadata && args.NewState() != TorrentState::Metadata &&
                   sender.Torrent() != nullptr;
        },
        [anchor = std::weak_ptr<Anchor>(anchor_), weak = std::weak_ptr<TorrentData>(data)](TorrentManager& sender,
                                                                                          const TorrentStateChangedEventArgs&) {
            auto held = anchor.lock();
            auto entry = weak.lock();
            if (!held || !entry) {
                return;
            }
            std::lock_guard lock(held->mutex);
            if (held->owner == nullptr || entry->IsPendingToRemove()) {
                return;
            }
            auto folder = sender.GetSaveFolder();
            if (!folder) {
                return;
            }
            // Started here (it takes the entry's lock before a start can), finished on its own.
            Rivulo::Platform::FireAndForget(held->owner->RelocateAsync(*folder, entry, std::nullopt),
                                            [](std::exception_ptr) {});
        });

    co_await AddTorrentDataAsync(data, controller);
    co_return data;
}

Task<std::shared_ptr<TorrentData>> TorrentsManager::AddAsync(ITorrentAdditionController& controller,
                                                             std::shared_ptr<Zelvano::Common::Torrent> torrent, fs::path file) {
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    Operation operation(*this);
    fs::path folder = co_await settings_.GetDownloadFolderAsync();
    const bool start = settings_.AutomaticallyStartTorrent();
    co_return co_await AddAsync(controller, std::move(torrent), std::move(file), std::nullopt, std::move(folder), start);
}

Task<std::shared_ptr<TorrentData>> TorrentsManager::AddAsync(ITorrentAdditionController& controller,
                                                             std::shared_ptr<Zelvano::Common::Torrent> torrent, fs::path file,
                                                             std::optional<std::string> name, fs::path folder,
                                                             bool startAutomatically) {
    if (!torrent) {
        throw Zelvano::ArgumentNullException("torrent");
    }
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    Operation operation(*this);
    co_await EnsureEngineStartedAsync();
    co_await CheckForExistingTorrentAsync(torrent->InfoHash(), torrent->Name(), controller);
    std::string copy = co_await CreateTorrentFileAsync(file, torrent);
    std::shared_ptr<TorrentData> data;
    std::exception_ptr failure;
    try {
        data = co_await CreateTorrentDataAsync(torrent, std::move(name), std::move(folder), startAutomatically, copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        DiscardCopy(copy);
        std::rethrow_exception(failure);
    }
    co_await AddTorrentDataAsync(data, controller);
    co_return data;
}

Task<void> TorrentsManager::AddTorrentDataAsync(std::shared_ptr<TorrentData> data, ITorrentAdditionController& controller) {
    const auto infoHash = data->Manager()->InfoHash();
    std::exception_ptr failure;
    // The check and the append are one step: an add that meets the same hash asks again.
    try {
        for (;;) {
            bool appended = false;
            {
                std::lock_guard lock(listMutex_);
                bool exists = std::any_of(torrents_.begin(), torrents_.end(), [&](const auto& entry) {
                    return entry->Manager() && entry->Manager()->InfoHash() == infoHash;
                });
                if (!exists) {
                    torrents_.push_back(data);
                    appended = true;
                }
            }
            if (appended) {
                break;
            }
            co_await controller.HandleExistingTorrentAsync(infoHash, data->Name());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        DiscardCopy(data->TorrentFileName());
        std::rethrow_exception(failure);
    }

    bool subscribed = false;
    try {
        if (auto key = data->TargetFolderKey(); key && data->SaveFolder()) {
            co_await SaveTargetFolderAsync(*key, *data->SaveFolder());
        }
        co_await SaveTorrentsAsync();
        data->SetDate(Rivulo::Common::DateTimeOffset::Now());
        SubscribeToTorrent(data);
        subscribed = true;
        co_await data->RegisterAsync(TorrentEngine());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // Undone whole: out of the list, its token and copy gone, and the list saved without it.
    if (subscribed) {
        UnsubscribeFromTorrent(*data);
    }
    {
        std::lock_guard lock(listMutex_);
        std::erase(torrents_, data);
    }
    data->SetIsPendingToRemove(true);
    ClearTargetFolder(data->TargetFolderKey());
    DiscardCopy(data->TorrentFileName());
    co_await SaveTorrentsAsync();
    std::rethrow_exception(failure);
}

void TorrentsManager::StartTorrentIfNeeded(TorrentData& data) {
    if (data.StartAutomaticaly()) {
        data.Start(false);
    } else {
        data.Stop(false);
    }
}

void TorrentsManager::FinishTorrentAddition(const std::shared_ptr<TorrentData>& data) {
    if (!data || !data->Manager()) {
        throw Zelvano::ArgumentNullException("data");
    }
    const auto& manager = data->Manager();
    if (manager->Torrent() == nullptr) {
        auto wants = [](TorrentManager&, const TorrentStateChangedEventArgs& args) {
            return args.NewState() == TorrentState::MetadataReady || args.NewState() == TorrentState::Error;
        };
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto run = [weak = std::weak_ptr<TorrentData>(data), started](TorrentManager& sender, const TorrentStateChangedEventArgs&) {
            auto entry = weak.lock();
            if (entry && sender.Torrent() != nullptr && !started->exchange(true)) {
                StartTorrentIfNeeded(*entry);
            }
        };
        OneShot::Subscribe(manager, wants, run);
        // The metadata may have come between the test above and the subscription.
        if (manager->Torrent() != nullptr && manager->State() == TorrentState::MetadataReady && !started->exchange(true)) {
            StartTorrentIfNeeded(*data);
        }
    } else {
        StartTorrentIfNeeded(*data);
    }
    RaiseTorrentStateChanged(data);
}

// ---- Relocation -----------------------------------------------------------------------------------

Task<void> TorrentsManager::RelocateAsync(fs::path folder, std::shared_ptr<TorrentData> data, std::optional<std::string> name) {
    if (!data || !data->Manager()) {
        throw Zelvano::ArgumentNullException("data");
    }
    Operation operation(*this);
    auto torrent = data->Torrent();
    const std::string newName = name.value_or(std::string());
    fs::path target;
    if (torrent && !newName.empty() && torrent->Files().size() > 1) {
        // The subfolder is named for the new name (the engine renames the torrent on its loop).
        std::string stem = Zelvano::Common::Toolbox::FixInvalidFileNameChars(newName, '_');
        if (stem.empty() || stem == "." || stem == "..") {
            stem = torrent->InfoHash().ToHex();
        }
        target = Zelvano::TorrentPath::Resolve(folder, stem);
        std::error_code error;
        fs::create_directories(target, error);
        if (error || !fs::is_directory(target)) {
            throw Rivulo::Platform::StorageError(error ? error : std::make_error_code(std::errc::not_a_directory),
                                                 "Cannot create the folder " + target.string());
        }
    } else {
        target = Rivulo::Common::Utils::CreateTorrentTargetFolderSync(folder, torrent.get());
    }
    const auto oldKey = data->TargetFolderKey();
    co_await data->RelocateAsync(target, !SamePath(target, folder), name);
    if (auto key = data->TargetFolderKey()) {
        co_await SaveTargetFolderAsync(*key, target);
    }
    // The old token goes only once the data has moved; a failed move keeps it.
    if (oldKey != data->TargetFolderKey()) {
        ClearTargetFolder(oldKey);
    }
    co_await SaveTorrentsAsync();
}

// ---- Removal --------------------------------------------------------------------------------------

Task<void> TorrentsManager::RemoveAsync(std::vector<std::shared_ptr<TorrentData>> torrents, bool removeFiles) {
    Operation operation(*this);
    std::erase(torrents, nullptr);
    for (const auto& data : torrents) {
        data->UpdateStatus();
        UnsubscribeFromTorrent(*data);
        {
            std::lock_guard lock(listMutex_);
            std::erase(torrents_, data);
            data->SetIsPendingToRemove(true);
        }
        // Outside the list lock: a handler may wait for a thread that needs it.
        RaiseTorrentStateChanged(data);
        ClearFastResumeForTorrent(*data);
    }
    for (const auto& data : torrents) {
        ClearTargetFolder(data->TargetFolderKey());
    }
    std::exception_ptr failure;
    try {
        std::vector<Task<void>> stops;
        for (const auto& data : torrents) {
            if (data->Manager()) {
                stops.push_back(data->StopAsync(true));
            }
        }
        co_await Rivulo::Platform::WhenAll(std::move(stops));
    } catch (...) {
        failure = std::current_exception();
    }
    // The list and the records are saved even when a stop failed: the entries are gone.
    co_await SaveTorrentsAsync();
    co_await SaveFastResumeAsync();
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::vector<Task<void>> removals;
    for (const auto& data : torrents) {
        auto infoHash = data->InfoHash();
        if (infoHash && !IsTorrentExist(*infoHash)) {
            auto context = co_await RemovalContextForAsync(*data);
            removals.push_back(data->RemoveTorrentAsync(removeFiles, std::move(context)));
        }
    }
    co_await Rivulo::Platform::WhenAll(std::move(removals));
}

Task<void> TorrentsManager::RemoveFilesAsync(std::vector<std::shared_ptr<TorrentData>> torrents) {
    Operation operation(*this);
    std::erase(torrents, nullptr);
    std::vector<Task<void>> removals;
    for (const auto& data : torrents) {
        removals.push_back(data->RemoveFilesAsync());
    }
    co_await Rivulo::Platform::WhenAll(std::move(removals));
    for (const auto& data : torrents) {
        ClearFastResumeForTorrent(*data);
    }
    co_await SaveFastResumeAsync();
}

Task<void> TorrentsManager::RemoveAllDownloadedFilesAsync() { return RemoveFilesAsync(GetAllTorrents()); }

// ---- Completion -----------------------------------------------------------------------------------

void TorrentsManager::OnTorrentCompleted(Zelvano::Client::ClientEngine& engine, const std::shared_ptr<TorrentManager>& manager) {
    try {
        if (manager) {
            auto data = GetTorrentDataFromInfoHash(manager->InfoHash());
            if (data && !DownloadCompleted.Empty()) {
                DownloadCompleted.Raise(engine, Events::DownloadCompletedEventArgs(data));
            }
            // Whether or not anybody listens to DownloadCompleted.
            if (settings_.StopWhenCompleted()) {
                if (data) {
                    data->Stop(false);
                } else {
                    Rivulo::Platform::FireAndForget(manager->StopAsync(false), [](std::exception_ptr) {});
                }
            }
            if (settings_.ShutdownWhenCompleted() && !IsDownloading()) {
                ShutdownDevice();
            }
        }
    } catch (...) {
        // A handler runs on without a result.
    }
    try {
        if (Orvel::Analytics::AppAnalytics::Current()) {
            Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "Torrent", "TorrentCompleted");
        }
    } catch (...) {
    }
}

void TorrentsManager::ShutdownDevice() {
    try {
        auto helper = options_.Helper ? options_.Helper : LaunchingHelperCommands();
        Rivulo::Platform::FireAndForget(helper->SendCommand("--shutdown"), [](std::exception_ptr) {});
    } catch (...) {
        // Not looked at, like the helper's answer.
    }
}

}  // namespace Rivulo::Model
