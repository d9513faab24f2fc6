/*
 * Presents one torrent of the list: it forwards to a TorrentManager, stores the values that
 * outlast a run and mirrors the connected peers. An entry from CreateForReading has no manager;
 * the forwarders then give resting defaults, until a reload prepares, loads, registers and finally
 * installs one. lock_ guards the stored values and the peer list, valuesLock_ the counters, and
 * asyncLock_ is held across start, pause, relocation, reload and removal. Peer events pass through
 * HandlerGuard, which fences them off from destruction. Void methods such as Start run their Async
 * twin and drop its errors.
 */
#include "app/Model/TorrentData.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <thread>

#include "app/Model/Common/Utils.h"
#include "app/Model/PeerData.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/FastResume.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/pickers/SlidingWindowPicker.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/MagnetLink.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/TorrentPath.h"
#include "engine/peer/PeerId.h"
#include "lib/utils/uwp/Tools.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/Trash.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Model {

namespace fs = std::filesystem;
using Rivulo::Platform::Task;
using Zelvano::Client::TorrentManager;
using Zelvano::Common::TorrentState;

// Keeps the peer handlers from running into a destroyed entry: the destructor waits for running
// handlers (other than one on its own thread) and later raises find the entry gone.
struct TorrentData::HandlerGuard {
    std::mutex mutex;
    std::condition_variable idle;
    bool dead = false;
    // Holds one id per handler that is inside; a thread appears twice when one handler runs within
    // another.
    std::vector<std::thread::id> running;

    // A handler may touch the entry only after this returned true, and must then call Leave
    // exactly once, also when it throws.
    bool Enter() {
        std::lock_guard lock(mutex);
        if (dead) {
            return false;
        }
        running.push_back(std::this_thread::get_id());
        return true;
    }
    void Leave() {
        std::lock_guard lock(mutex);
        // Erases a single occurrence, so an outer handler on the same thread stays counted. The
        // find relies on a preceding Enter on this very thread.
        running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
        idle.notify_all();
    }
    void Kill() {
        std::unique_lock lock(mutex);
        // Set before the wait, so that no new handler gets in while the running ones drain.
        dead = true;
        const auto self = std::this_thread::get_id();
        // Ids of the calling thread are passed over: when a handler itself releases the last
        // reference to the entry, waiting for that handler would never end.
        idle.wait(lock, [&] { return std::all_of(running.begin(), running.end(), [&](auto id) { return id == self; }); });
    }
};

namespace {

// The last component of a stored path ('\' or '/' between components).
std::string LastComponent(std::string_view path) {
    size_t at = path.find_last_of("\\/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Compares by path text alone; the folders need not exist and links are not resolved. For parent
// /a/b the child /a/b/c gives the relative path "c" and counts as inside, the parent itself gives
// "." and counts too, while /a/bc gives "../bc" and does not. An empty path is never inside
// anything.
bool IsSameOrInside(const fs::path& child, const fs::path& parent) {
    fs::path c = child.lexically_normal();
    fs::path p = parent.lexically_normal();
    if (c.empty() || p.empty()) {
        return false;
    }
    fs::path rel = c.lexically_relative(p);
    return !rel.empty() && *rel.begin() != "..";
}

bool SamePath(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().string() == b.lexically_normal().string();
}

// Lets a folder written with and without a final slash give the same key in MD5Of. The root "/" is
// kept, since stripping it would leave nothing.
std::string StripTrailingSeparator(std::string text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TorrentData::TorrentData(ReadingTag) : guard_(std::make_shared<HandlerGuard>()) {
    // The deserialising hook: both locks exist; the elapsed time counts from now.
    order_ = 0;
    // ElapsedTime adds the time since this mark, so it must hold a real time before the first
    // call.
    lastElapsedTimeUpdate_ = std::chrono::steady_clock::now();
}

// Needs a manager and throws without one. The order of the steps matters: manager_ is set first
// because SetName and SetTorrentFileName fall back to the torrent's own values when they are given
// empty text.
TorrentData::TorrentData(ManagerPtr manager, std::string name, bool newFolderCreated, bool startAutomatically,
                         std::string torrentFileName)
    : manager_(std::move(manager)), guard_(std::make_shared<HandlerGuard>()) {
    if (!manager_) {
        throw Zelvano::ArgumentNullException("manager");
    }
    // Minus one is what Movable takes as "not movable"; Order replaces it with the manager's value
    // at its first call.
    order_ = -1;
    lastElapsedTimeUpdate_ = std::chrono::steady_clock::now();
    SetName(name);
    SetTorrentFileName(torrentFileName);
    targetFolderKey_ = MD5Of(manager_->GetSaveFolder());
    newFolderCreated_ = newFolderCreated;
    startAutomaticaly_ = startAutomatically;
    SubscribePeers(manager_);
    if (manager_->Engine()) {
        try {
            for (auto& id : manager_->GetPeers()) {
                // The lock is needed even in the constructor, as the handlers subscribed above may
                // already be changing the list on another thread.
                std::lock_guard lock(lock_);
                peers_.push_back(std::make_shared<PeerData>(id));
            }
        } catch (...) {
            // The engine is going away: no peers to show.
        }
    }
}

// The empty file name leaves the stored name unset while the torrent has no metadata. The link is
// kept so that a later reload can build the manager from it again.
TorrentData::TorrentData(ManagerPtr manager, std::string name, std::string magnetLink, bool startAutomatically)
    : TorrentData(std::move(manager), std::move(name), false, startAutomatically, std::string()) {
    std::lock_guard lock(lock_);
    uri_ = std::move(magnetLink);
}

std::shared_ptr<TorrentData> TorrentData::CreateForReading() {
    return std::shared_ptr<TorrentData>(new TorrentData(ReadingTag{}));
}

// Unsubscribing comes first to stop new events; Kill then waits for handlers that were already
// under way. Only after both may the members go, because the handlers hold a raw pointer to the
// entry.
TorrentData::~TorrentData() {
    UnsubscribePeers();
    guard_->Kill();
}

// Guards operations that make no sense without a manager, such as those on an entry that has been
// read from the list but not reloaded yet.
const TorrentData::ManagerPtr& TorrentData::RequireManager() const {
    if (!manager_) {
        throw Zelvano::InvalidOperationException("The entry has no torrent");
    }
    return manager_;
}

// The key of a folder is a hash of its path text. Without a folder the empty text is hashed, so
// there is a key in that case too.
std::string TorrentData::MD5Of(const Folder& folder) const {
    return Orvel::Utils::UWP::Tools::GetMD5Hash(folder ? StripTrailingSeparator(folder->string()) : std::string());
}

// ---- Forwarders ---------------------------------------------------------------------------------

TorrentState TorrentData::GetState() const { return manager_ ? manager_->State() : TorrentState::Stopped; }
std::optional<Zelvano::InfoHash> TorrentData::InfoHash() const {
    return manager_ ? std::optional<Zelvano::InfoHash>(manager_->InfoHash()) : std::nullopt;
}
std::shared_ptr<const Zelvano::Common::Torrent> TorrentData::Torrent() const {
    return manager_ ? manager_->Torrent() : nullptr;
}
bool TorrentData::HasMetadata() const { return Torrent() != nullptr; }
double TorrentData::Progress() const { return manager_ ? manager_->Progress() : 0.0; }
bool TorrentData::HashChecked() const { return manager_ && manager_->HashChecked(); }
int32_t TorrentData::Seeds() const { return manager_ ? manager_->Seeds() : 0; }
int32_t TorrentData::Leeches() const { return manager_ ? manager_->Leeches() : 0; }
bool TorrentData::Complete() const { return manager_ && manager_->Complete(); }
TorrentData::Folder TorrentData::SaveFolder() const { return manager_ ? manager_->GetSaveFolder() : std::nullopt; }
Zelvano::Common::BitField TorrentData::BitField() const {
    return manager_ ? manager_->GetBitfield() : Zelvano::Common::BitField(1);
}

// ---- Stored values ------------------------------------------------------------------------------

std::string TorrentData::FixName() {
    // Gives an empty name while there is no metadata. A torrent without a name of its own is
    // called after its first file, without that file's folders.
    auto torrent = Torrent();
    if (!torrent) {
        return {};
    }
    std::string name = torrent->Name();
    if (name.empty() && !torrent->Files().empty()) {
        name = LastComponent(torrent->Files().front()->Path());
    }
    return name;
}

// An empty stored name counts as unset. It is worked out again at each call, so the right name
// shows up as soon as the metadata has arrived, and is then cached.
std::string TorrentData::Name() {
    {
        std::lock_guard lock(lock_);
        if (name_ && !name_->empty()) {
            return *name_;
        }
    }
    std::string fixed = FixName();
    std::lock_guard lock(lock_);
    name_ = fixed;
    return fixed;
}

// An empty name asks for the torrent's own one; it does not clear the name unless there is no
// metadata to take it from.
void TorrentData::SetName(const std::string& name) {
    std::string value = name.empty() ? FixName() : name;
    std::lock_guard lock(lock_);
    name_ = std::move(value);
}

std::optional<std::string> TorrentData::Uri() const {
    std::lock_guard lock(lock_);
    return uri_;
}

void TorrentData::SetUri(std::optional<std::string> uri) {
    std::lock_guard lock(lock_);
    uri_ = std::move(uri);
}

std::optional<std::string> TorrentData::TorrentFileName() const {
    std::lock_guard lock(lock_);
    return torrentFileName_;
}

// Null or empty means "take it from the torrent". Without metadata the call then changes nothing,
// so it cannot wipe a stored name.
void TorrentData::SetTorrentFileName(const std::optional<std::string>& name) {
    if (name && !name->empty()) {
        std::lock_guard lock(lock_);
        torrentFileName_ = name;
        return;
    }
    auto torrent = Torrent();
    if (!torrent) {
        return;
    }
    // Only the last component is stored, because GetTorrentFileAsync looks the name up in the
    // app's local folder and refuses anything that is not a plain name.
    std::string own = LastComponent(torrent->TorrentPath());
    std::lock_guard lock(lock_);
    torrentFileName_ = own;
}

bool TorrentData::NewFolderCreated() const {
    std::lock_guard lock(lock_);
    return newFolderCreated_;
}
void TorrentData::SetNewFolderCreated(bool value) {
    std::lock_guard lock(lock_);
    newFolderCreated_ = value;
}
bool TorrentData::IsActiveState() const {
    std::lock_guard lock(lock_);
    return isActive_;
}
void TorrentData::SetIsActiveState(bool value) {
    std::lock_guard lock(lock_);
    isActive_ = value;
}
std::optional<std::string> TorrentData::TargetFolderKey() const {
    std::lock_guard lock(lock_);
    return targetFolderKey_;
}
void TorrentData::SetTargetFolderKey(std::optional<std::string> key) {
    std::lock_guard lock(lock_);
    targetFolderKey_ = std::move(key);
}
std::optional<std::vector<TorrentData::Priority>> TorrentData::FilesPriority() const {
    std::lock_guard lock(lock_);
    return filesPriority_;
}
void TorrentData::SetFilesPriority(std::optional<std::vector<Priority>> priorities) {
    std::lock_guard lock(lock_);
    filesPriority_ = std::move(priorities);
}
std::optional<Rivulo::Common::DateTimeOffset> TorrentData::Date() const {
    std::lock_guard lock(lock_);
    return date_;
}
void TorrentData::SetDate(std::optional<Rivulo::Common::DateTimeOffset> date) {
    std::lock_guard lock(lock_);
    date_ = date;
}

// ---- Derived values -----------------------------------------------------------------------------

int32_t TorrentData::Order() {
    // The last order seen is kept in order_, which is also the answer while there is no manager.
    std::lock_guard lock(valuesLock_);
    if (manager_) {
        order_ = manager_->QueueOrder();
    }
    return order_;
}

bool TorrentData::Movable() { return Order() != -1; }

// Adds the manager's count for this run to a base carried over from earlier runs. With a base of
// 500 and 200 in the monitor the result is 700. In a resting state the total becomes the new base,
// so the next run goes on from 700. Without metadata the stored total is returned unchanged.
int64_t TorrentData::DataBytesDownloaded() {
    std::lock_guard lock(valuesLock_);
    if (!manager_ || !manager_->HasMetadata()) {
        return dataBytesDownloaded_;
    }
    // Paused belongs here: moving the base to 700 while the monitor still holds its 200 would give
    // 900 after the pause.
    if (IsTorrentInActiveState() || GetState() == TorrentState::Paused) {
        dataBytesDownloaded_ = initialDataBytesDownloaded_ + manager_->Monitor().DataBytesDownloaded();
    } else {
        initialDataBytesDownloaded_ = dataBytesDownloaded_;
    }
    return dataBytesDownloaded_;
}

// Works as DataBytesDownloaded does, with a base of its own. Both change members, so reading them
// is part of keeping the totals right.
int64_t TorrentData::DataBytesUploaded() {
    std::lock_guard lock(valuesLock_);
    if (!manager_ || !manager_->HasMetadata()) {
        return dataBytesUploaded_;
    }
    if (IsTorrentInActiveState() || GetState() == TorrentState::Paused) {
        dataBytesUploaded_ = initialDataBytesUploaded_ + manager_->Monitor().DataBytesUploaded();
    } else {
        initialDataBytesUploaded_ = dataBytesUploaded_;
    }
    return dataBytesUploaded_;
}

// Adds the time since the last mark while the torrent downloads, hashes or fetches metadata: a
// mark at 10 s and a call at 13 s add 3 s and move the mark to 13 s. In other states neither the
// total nor the mark moves, which is why StartAsync sets the mark anew.
TorrentData::Ticks TorrentData::ElapsedTime() {
    std::lock_guard lock(valuesLock_);
    TorrentState state = GetState();
    if (manager_ && (state == TorrentState::Downloading || state == TorrentState::Hashing || state == TorrentState::Metadata)) {
        auto now = std::chrono::steady_clock::now();
        elapsedTime_ += std::chrono::duration_cast<Ticks>(now - lastElapsedTimeUpdate_);
        lastElapsedTimeUpdate_ = now;
    }
    return elapsedTime_;
}

// Sums whole file lengths, whether or not their data is there already; only files set to
// DoNotDownload are left out.
int64_t TorrentData::SizeSelectedToDownload() const {
    auto torrent = Torrent();
    if (!torrent) {
        return 0;
    }
    int64_t size = 0;
    for (const auto& file : torrent->Files()) {
        if (file->Priority() != Priority::DoNotDownload) {
            size += file->Length();
        }
    }
    return size;
}

bool TorrentData::IsDownloading() const {
    TorrentState s = GetState();
    return manager_ && (s == TorrentState::Downloading || s == TorrentState::Metadata || s == TorrentState::MetadataReady ||
                        s == TorrentState::Hashing);
}
bool TorrentData::IsTorrentInActiveState() const { return IsDownloading() || IsSeeding(); }
bool TorrentData::IsSeeding() const { return manager_ && GetState() == TorrentState::Seeding; }
// The state test comes first for a reason: it is false without a manager, so the monitor is not
// reached through a null pointer.
bool TorrentData::IsActive() const {
    return IsTorrentInActiveState() &&
           (manager_->Monitor().DownloadSpeed() > 0 || manager_->Monitor().UploadSpeed() > 0);
}
// An entry without a manager reports Stopped and so passes this test; operations that act on the
// answer have to check for the manager themselves.
bool TorrentData::CanStart() const {
    TorrentState s = GetState();
    return s == TorrentState::Stopped || s == TorrentState::Error || s == TorrentState::MetadataReady ||
           s == TorrentState::Paused;
}
bool TorrentData::CanPause() const {
    TorrentState s = GetState();
    return s == TorrentState::Downloading || s == TorrentState::Seeding;
}
bool TorrentData::CanStop() const {
    TorrentState s = GetState();
    return s == TorrentState::Downloading || s == TorrentState::Paused || s == TorrentState::Seeding ||
           s == TorrentState::Hashing || s == TorrentState::Metadata;
}
// Two entries are equal when their info hashes are. An entry without a manager equals nothing, not
// even itself.
bool TorrentData::IsEqual(const TorrentData* other) const {
    if (other == nullptr || !manager_ || !other->manager_) {
        return false;
    }
    return manager_->InfoHash() == other->manager_->InfoHash();
}
std::string TorrentData::GetMagnetLink() const { return RequireManager()->GetMagnetLink(); }

// Copies the live state into the stored values, so that they are still right when the manager is
// gone. Without a manager it leaves them alone; overwriting them with resting defaults would lose
// what was read.
void TorrentData::UpdateStatus() {
    if (!manager_) {
        return;  // kept as read
    }
    const bool active = IsTorrentInActiveState();
    {
        std::lock_guard lock(lock_);
        // A pending resume keeps the flag set. Otherwise a refresh before the start has taken
        // effect would record the entry as inactive.
        isActive_ = active || resumePending_;
    }
    if (auto torrent = Torrent()) {
        auto name = TorrentFileName();
        if (!name || name->empty()) {
            // Null makes the setter take the name from the torrent's path.
            SetTorrentFileName(std::nullopt);
        }
        std::vector<Priority> priorities;
        priorities.reserve(torrent->Files().size());
        for (const auto& file : torrent->Files()) {
            priorities.push_back(file->Priority());
        }
        std::lock_guard lock(lock_);
        // The link must go once there is metadata: PrepareReloadAsync prefers a stored link and
        // would then ignore the torrent file, the priorities and the record.
        uri_.reset();
        filesPriority_ = std::move(priorities);
    }
    // These four are called for their side effects: each one refreshes the value it caches, and
    // the two byte counts move their base when the torrent is at rest.
    Order();
    DataBytesDownloaded();
    DataBytesUploaded();
    ElapsedTime();
}

// Tells whether the activity changed since the last call, not whether there is any. The exchange
// stores the new value and yields the old one in a single step, so of two callers at once just one
// sees a given change.
bool TorrentData::UpdateActivity() {
    bool active = manager_ && (manager_->Monitor().DownloadSpeed() > 0 || manager_->Monitor().UploadSpeed() > 0);
    return hasNetworkActivity_.exchange(active) != active;
}

// ---- State operations ---------------------------------------------------------------------------

namespace {
// For operations nobody waits for: a failure ends here without a trace. A caller who needs the
// outcome has to await the Async method instead.
void Drop(Task<void> task) { Rivulo::Platform::FireAndForget(std::move(task), [](std::exception_ptr) {}); }
}  // namespace

// Starts from rest or from a pause, and does nothing in other states, so a repeated call does no
// harm. The handle keeps asyncLock_ until the coroutine ends, across all its waits.
Task<void> TorrentData::StartAsync(bool resume) {
    auto handle = co_await asyncLock_.LockAsync();
    ManagerPtr manager = RequireManager();
    TorrentState state = manager->State();
    bool fromRest = state == TorrentState::Stopped || state == TorrentState::Error || state == TorrentState::MetadataReady;
    // Decided before the waits below, so a change of state during the relocation does not alter
    // it.
    bool canStart = CanStart();
    if (fromRest) {
        std::lock_guard lock(valuesLock_);
        // The mark stood still while the torrent was at rest; without this the whole idle time
        // would be added at the next ElapsedTime.
        lastElapsedTimeUpdate_ = std::chrono::steady_clock::now();
    }
    // A manager may have been built when its folder could not be found. The stored key gets a
    // second chance here; if it still leads nowhere, the start goes on and the manager has to deal
    // with it.
    if ((state == TorrentState::Error || state == TorrentState::Stopped) && !manager->GetSaveFolder()) {
        Folder folder = co_await GetTargetFolderAsync();
        if (folder) {
            co_await manager->RelocateAsync(*folder, std::string());
        }
    }
    if (canStart) {
        co_await manager->StartAsync(resume);
    }
}

void TorrentData::Start(bool resume) {
    try {
        Drop(StartAsync(resume));
    } catch (...) {
    }
}

// Ends only when the torrent has reached Stopped or Error, not merely when the stop was asked for.
// It does not take asyncLock_, so it can act while another operation holds the lock.
Task<void> TorrentData::StopAsync(bool removing) {
    ManagerPtr manager = RequireManager();
    Rivulo::Platform::TaskCompletionSource<void> stopped;
    // Subscribed before the state is read, so that a stop in between is not missed.
    auto token = manager->TorrentStateChanged.Add(
        [stopped](TorrentManager&, const Zelvano::Client::TorrentStateChangedEventArgs& args) {
            // Error counts as an end as well, or a torrent that fails while stopping would leave
            // the caller waiting. The event may fire more than once; TrySetResult lets the first
            // one count.
            if (args.NewState() == TorrentState::Stopped || args.NewState() == TorrentState::Error) {
                stopped.TrySetResult();
            }
        });
    // A destructor removes the handler on every way out, including an exception from the stop
    // itself.
    struct Unsubscribe {
        ManagerPtr manager;
        uint64_t token;
        ~Unsubscribe() { manager->TorrentStateChanged.Remove(token); }
    } unsubscribe{manager, token};
    // A torrent that is already stopped raises no further change to Stopped, so waiting for one
    // would not end. All that is left to do for a removal is to take it out of its engine.
    if (manager->State() != TorrentState::Stopped) {
        co_await manager->StopAsync(removing);
        co_await stopped.GetTask();
    } else if (removing) {
        if (auto engine = manager->Engine()) {
            co_await engine->UnregisterAsync(manager);
        }
    }
}

void TorrentData::Stop(bool removing) {
    try {
        Drop(StopAsync(removing));
    } catch (...) {
    }
}

Task<void> TorrentData::PauseAsync() {
    auto handle = co_await asyncLock_.LockAsync();
    co_await RequireManager()->PauseAsync();
}

void TorrentData::Pause() {
    try {
        Drop(PauseAsync());
    } catch (...) {
    }
}

// Remembers that the entry was active before anything can overwrite the flag. The mark sticks
// until ResumeAsync clears it, so calling this early and again from ResumeAsync gives the same
// answer.
bool TorrentData::PrepareResume() {
    std::lock_guard lock(lock_);
    resumePending_ = resumePending_ || isActive_;
    return resumePending_;
}

// Starts the torrent only if it was recorded as active; otherwise it ends without doing anything.
Task<void> TorrentData::ResumeAsync() {
    if (!PrepareResume()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await StartAsync(true);
    } catch (...) {
        // The failure is held back so that the pending mark is cleared on both paths; a mark left
        // behind would make UpdateStatus report the entry as active for good.
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(lock_);
        resumePending_ = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TorrentData::Resume() {
    try {
        Drop(ResumeAsync());
    } catch (...) {
    }
}

// This is no coroutine: a missing manager throws from the call itself and not from the task. That
// is why ChangePicker needs its catch although Drop already swallows the errors of the task.
Task<void> TorrentData::ChangePickerAsync(std::shared_ptr<Zelvano::Client::PiecePicker> picker) {
    return RequireManager()->ChangePickerAsync(std::move(picker));
}

void TorrentData::ChangePicker(std::shared_ptr<Zelvano::Client::PiecePicker> picker) {
    try {
        Drop(ChangePickerAsync(std::move(picker)));
    } catch (...) {
    }
}

std::shared_ptr<Zelvano::Client::PiecePicker> TorrentData::CreateStandardPicker() const {
    return RequireManager()->CreateStandardPicker();
}

std::shared_ptr<Zelvano::Client::SlidingWindowPicker> TorrentData::CreateStreamingPicker(int32_t firstPiece,
                                                                                        int32_t size) const {
    return RequireManager()->CreateStreamingPicker(firstPiece, size);
}

// Moves the data, renames it, or both; an empty or absent name means no rename. The manager moves
// first and the stored key and flag follow, so a failed move leaves them describing the old
// folder.
Task<void> TorrentData::RelocateAsync(fs::path folder, bool newFolderCreated, std::optional<std::string> name) {
    auto handle = co_await asyncLock_.LockAsync();
    ManagerPtr manager = RequireManager();
    std::string newName = name.value_or(std::string());
    if (!newName.empty()) {
        SetName(newName);
    }
    Folder old = manager->GetSaveFolder();
    if (old && SamePath(*old, folder)) {
        if (!newName.empty()) {
            co_await manager->RelocateAsync(folder, newName);  // renames only
        }
        co_return;
    }
    // Read before the flag is overwritten below: it says whether the app made the old folder,
    // while the parameter speaks of the new one.
    bool oldCreated = NewFolderCreated();
    co_await manager->RelocateAsync(folder, newName);
    SetTargetFolderKey(MD5Of(folder));
    SetNewFolderCreated(newFolderCreated);
    // The old app-made folder goes, unless the data now lives in it or below it.
    if (oldCreated && old && !IsSameOrInside(folder, *old)) {
        // The overload with an error code does not throw, so a folder that cannot be examined is
        // left where it is and the finished move still succeeds.
        std::error_code error;
        if (fs::exists(*old, error)) {
            Rivulo::Platform::MoveToTrash(*old);
        }
    }
}

Task<void> TorrentData::MoveUpAsync() { return RequireManager()->MoveUpAsync(); }
Task<void> TorrentData::MoveDownAsync() { return RequireManager()->MoveDownAsync(); }

Task<void> TorrentData::RegisterAsync(std::shared_ptr<Zelvano::Client::ClientEngine> engine) {
    if (!engine) {
        throw Zelvano::ArgumentNullException("engine");
    }
    return engine->RegisterAsync(RequireManager());
}

// Reads from one file of the torrent through the engine's disk manager. The buffer passed in only
// carries the result: its contents are not used and its size becomes the number of bytes read.
Task<std::vector<uint8_t>> TorrentData::ReadAsync(std::shared_ptr<Zelvano::Common::TorrentFile> file, int64_t offset,
                                                  std::vector<uint8_t> buffer, uint32_t count) {
    if (!file) {
        throw Zelvano::ArgumentNullException("file");
    }
    // An offset equal to the length is allowed and gives an empty result; one byte further is an
    // error.
    if (offset < 0 || offset > file->Length()) {
        throw Zelvano::ArgumentOutOfRangeException("offset");
    }
    ManagerPtr manager = RequireManager();
    // The disk manager counts in 32 bits.
    int64_t n = std::min<int64_t>({static_cast<int64_t>(count), file->Length() - offset, int64_t{INT32_MAX}});
    if (n == 0) {
        buffer.clear();
        co_return buffer;
    }
    auto engine = manager->Engine();
    if (!engine) {
        throw Zelvano::InvalidOperationException("The torrent is not registered");
    }
    // Shared with the callback, so the memory the disk writes to lives until the callback is
    // released, whatever happens to this coroutine.
    auto data = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
    Rivulo::Platform::TaskCompletionSource<bool> done;
    // The disk manager counts from the start of the torrent's data, hence the file's own offset is
    // added to the one within the file.
    engine->DiskManager().QueueRead(manager, file->Offset() + offset, std::span<uint8_t>(*data), static_cast<int32_t>(n),
                                    [done, data](bool successful) { done.TrySetResult(successful); });
    bool successful = co_await done.GetTask();
    if (!successful) {
        throw Zelvano::TorrentException("The read of " + std::string(file->Path()) + " failed");
    }
    buffer = std::move(*data);
    co_return buffer;
}

// ---- Peers --------------------------------------------------------------------------------------

void TorrentData::SubscribePeers(const ManagerPtr& manager) {
    // The handlers own the guard but hold the entry as a raw pointer: the guard outlives the
    // entry, and the pointer is good only between Enter and Leave.
    auto guard = guard_;
    TorrentData* self = this;
    // Kept apart from manager_, because a reload subscribes to the new manager before manager_
    // changes. Unsubscribing has to reach the one that was really subscribed.
    subscribed_ = manager;
    connectedToken_ = manager->PeerConnected.Add(
        [guard, self](TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs& args) {
            if (!guard->Enter()) {
                return;
            }
            try {
                self->OnPeerConnected(args.PeerID());
            } catch (...) {
                // Without this Leave a throwing handler would stay counted, and the destructor
                // would wait for it forever.
                guard->Leave();
                throw;
            }
            guard->Leave();
        });
    disconnectedToken_ = manager->PeerDisconnected.Add(
        [guard, self](TorrentManager&, const Zelvano::Client::PeerConnectionEventArgs& args) {
            if (!guard->Enter()) {
                return;
            }
            try {
                self->OnPeerDisconnected(args.PeerID());
            } catch (...) {
                guard->Leave();
                throw;
            }
            guard->Leave();
        });
}

// May be called again without effect, since the pointer is cleared; the destructor relies on that
// after a failed reload.
void TorrentData::UnsubscribePeers() {
    if (subscribed_) {
        subscribed_->PeerConnected.Remove(connectedToken_);
        subscribed_->PeerDisconnected.Remove(disconnectedToken_);
        subscribed_.reset();
    }
}

// Adds the peer unless it is listed already. The test and the insertion share one lock, so two
// events for the same peer cannot both add it.
void TorrentData::OnPeerConnected(const std::shared_ptr<Zelvano::Client::PeerId>& id) {
    if (!id) {
        return;
    }
    std::shared_ptr<PeerData> added;
    {
        std::lock_guard lock(lock_);
        for (const auto& peer : peers_) {
            if (peer->Equals(*id)) {
                return;
            }
        }
        added = std::make_shared<PeerData>(id);
        peers_.push_back(added);
    }
    // Raised after lock_ is released, so a handler may call back into the entry.
    PeerConnected.Raise(*this, Events::PeerDataEventArgs(added));
}

// A peer that is not in the list is ignored and no event is raised for it.
void TorrentData::OnPeerDisconnected(const std::shared_ptr<Zelvano::Client::PeerId>& id) {
    if (!id) {
        return;
    }
    std::shared_ptr<PeerData> removed;
    {
        std::lock_guard lock(lock_);
        auto it = std::find_if(peers_.begin(), peers_.end(), [&](const auto& peer) { return peer->Equals(*id); });
        if (it == peers_.end()) {
            return;
        }
        removed = *it;
        peers_.erase(it);
    }
    // Marked before the event, so that handlers already see the peer as disconnected.
    removed->SetDisconnected();
    PeerDisconnected.Raise(*this, Events::PeerDataEventArgs(removed));
}

// The action runs under lock_: the list cannot change during the walk, but peer events wait until
// it is over. Keep actions short.
void TorrentData::ForEachConnectedPeer(const std::function<void(const std::shared_ptr<PeerData>&)>& action) {
    if (!action) {
        throw Zelvano::ArgumentNullException("action");
    }
    std::lock_guard lock(lock_);
    for (const auto& peer : peers_) {
        action(peer);
    }
}

// The address must come without a scheme, as one is put in front of it. The peer's id is not known
// at this point and is passed empty.
void TorrentData::AddPeer(const std::string& address) {
    Zelvano::Client::Uri uri("tcp://" + address);
    auto peer = std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, uri, Zelvano::EncryptionTypes::All);
    RequireManager()->AddPeers(peer);
}

Task<void> TorrentData::RefreshPeerCountsAsync() {
    std::vector<std::shared_ptr<PeerData>> peers;
    {
        std::lock_guard lock(lock_);
        // A copy lets the work on the engine loop run without lock_, and its shared pointers keep
        // the peers alive even if they disconnect meanwhile.
        peers = peers_;
    }
    if (peers.empty()) {
        return Rivulo::Platform::CompletedTask();
    }
    // One trip to the loop serves the whole list.
    return Zelvano::Client::ClientEngine::MakeAsyncTask([peers] {
        for (const auto& peer : peers) {
            peer->CopyCountsOnLoop();
        }
    });
}

// ---- Folders, reload and removal ----------------------------------------------------------------

Task<TorrentData::Folder> TorrentData::GetTargetFolderAsync() const {
    // No key, an unknown key and a failing lookup all give an empty result; callers take it as
    // "folder not known" and need no error handling. It takes no asyncLock_ and may be called
    // while that is held.
    Folder folder;
    try {
        if (auto key = TargetFolderKey()) {
            folder = Rivulo::Platform::FutureAccessList::Default().GetFolder(*key);
        }
    } catch (...) {
        folder.reset();
    }
    co_return folder;
}

Task<fs::path> TorrentData::GetTorrentFileAsync(std::string fileName) {
    // The name comes from the list file: only a plain name inside the local folder.
    if (fileName.empty() || Zelvano::TorrentPath::FixFileName(fileName) != fileName || fileName == "." ||
        fileName == "..") {
        throw Rivulo::Platform::FileNotFoundError(fs::path(fileName));
    }
    fs::path path = Rivulo::Platform::LocalFolder() / fileName;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        throw Rivulo::Platform::FileNotFoundError(path);
    }
    co_return path;
}

// Takes asyncLock_ for callers from outside. Methods that hold it already use the overload with a
// name, which takes no lock.
Task<fs::path> TorrentData::GetTorrentFileAsync() {
    auto handle = co_await asyncLock_.LockAsync();
    co_return co_await GetTorrentFileAsync(TorrentFileName().value_or(std::string()));
}

// Checks by size alone whether the files can hold the pieces the record claims; contents are not
// read. One file that is missing or too short rejects the whole record.
bool TorrentData::RecordMatchesFiles(const Zelvano::Common::Torrent& torrent, const fs::path& saveFolder,
                                     const Zelvano::Common::BitField& pieces) {
    const int64_t pieceLength = torrent.PieceLength();
    for (const auto& file : torrent.Files()) {
        if (file->Length() <= 0) {
            continue;
        }
        int32_t last = -1;
        // Starts at the lower of the file's last piece and the field's last bit, so a record with
        // too few bits is not read past its end. Going backwards finds the highest verified piece
        // first.
        for (int32_t piece = std::min(file->EndPieceIndex(), pieces.Length() - 1); piece >= file->StartPieceIndex(); --piece) {
            if (pieces.Get(piece)) {
                last = piece;
                break;
            }
        }
        // The record claims nothing of this file, so it need not exist.
        if (last < 0) {
            continue;
        }
        fs::path folder = file->TargetFolder().value_or(saveFolder);
        fs::path path;
        try {
            path = Zelvano::TorrentPath::Resolve(folder, file->FullPath());
        } catch (...) {
            return false;
        }
        std::error_code error;
        auto size = fs::file_size(path, error);
        if (error || !fs::is_regular_file(path, error)) {
            return false;
        }
        // The file must reach the end of its last verified piece. With pieces of 100, a file at
        // offset 250 of length 500 and piece 4 as the last, that is 5 * 100 - 250 = 250 bytes.
        // With piece 7 it would be 550, but that piece runs on into the next file, so the length
        // of 500 limits it. The 64-bit factor keeps the product from overflowing.
        int64_t needed = std::min<int64_t>(file->Length(), (int64_t{last} + 1) * pieceLength - file->Offset());
        if (static_cast<int64_t>(size) < needed) {
            return false;
        }
    }
    return true;
}

// Runs the four steps for a single entry. The steps are separate so that LoadRecordsAsync can take
// many entries at once. The lock taken by the first step travels inside `prepared` and is released
// when FinishReload is done.
Task<void> TorrentData::ReloadAsync(std::shared_ptr<Zelvano::Client::ClientEngine> engine,
                                    std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> fastResumeData,
                                    std::shared_ptr<Zelvano::Client::TorrentSettings> settings, fs::path downloadFolder) {
    if (!engine) {
        throw Zelvano::ArgumentNullException("engine");
    }
    PreparedReload prepared = co_await PrepareReloadAsync(std::move(fastResumeData), std::move(settings),
                                                          std::move(downloadFolder));
    std::vector<PreparedReload*> one(1, &prepared);
    co_await LoadRecordsAsync(std::move(one));
    std::exception_ptr failure;
    try {
        co_await engine->RegisterAsync(prepared.manager);
    } catch (...) {
        // Passed on and not thrown here, because FinishReload has to undo the subscription before
        // the error reaches the caller.
        failure = std::current_exception();
    }
    FinishReload(std::move(prepared), failure);
}

// Builds a new manager from the stored values without installing it: manager_ stays as it was
// until FinishReload. The result carries the lock, the manager and, if it passed the checks, the
// fast resume record.
Task<TorrentData::PreparedReload> TorrentData::PrepareReloadAsync(
    std::shared_ptr<const Zelvano::BEncoding::BEncodedDictionary> fastResumeData,
    std::shared_ptr<Zelvano::Client::TorrentSettings> settings, fs::path downloadFolder) {
    auto handle = co_await asyncLock_.LockAsync();
    Folder folder = co_await GetTargetFolderAsync();
    ManagerPtr manager;
    std::shared_ptr<Zelvano::Client::FastResume> trusted;
    std::optional<std::string> uri = Uri();
    // With a link there is no metadata yet, so there are no files to give priorities to and no
    // record to check.
    if (uri && !uri->empty()) {
        auto link = std::make_shared<Zelvano::MagnetLink>(*uri);
        manager = TorrentManager::Create(link, folder, settings, Rivulo::Platform::LocalFolder());
    } else {
        fs::path copy = co_await GetTorrentFileAsync(TorrentFileName().value_or(std::string()));
        std::string bytes = Rivulo::Platform::ReadWholeFile(copy);
        auto torrent = Zelvano::Common::Torrent::Load(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // SetTorrentFileName can later recover the stored name from this path.
        torrent->SetTorrentPath(copy.string());
        // The key led to the download folder itself although the entry had a folder of its own, so
        // that folder is set up again. The flag then says whether the result really differs from
        // the download folder; removal uses it to decide if a whole folder may go.
        if (folder && SamePath(*folder, downloadFolder) && NewFolderCreated()) {
            folder = Rivulo::Common::Utils::CreateTorrentTargetFolderSync(downloadFolder, torrent.get());
            SetNewFolderCreated(!SamePath(*folder, downloadFolder));
        }
        manager = TorrentManager::Create(torrent, folder, settings);
        auto priorities = FilesPriority();
        const auto& files = torrent->Files();
        // Priorities are matched by index, so a list of another length cannot belong to these
        // files and is ignored.
        if (priorities && priorities->size() == files.size()) {
            for (size_t i = 0; i < files.size(); ++i) {
                files[i]->SetPriority((*priorities)[i]);
            }
            // A second pass, so that all priorities are in place before a picker is made. The
            // window of 6 pieces equals the one StreamableFileStream uses. With several Immediate
            // files the last one's picker stays.
            for (size_t i = 0; i < files.size(); ++i) {
                if ((*priorities)[i] == Priority::Immediate) {
                    co_await manager->ChangePickerAsync(manager->CreateStreamingPicker(files[i]->StartPieceIndex(), 6));
                }
            }
        }
        // A record is trusted only where the files it vouches for are there; else a hash check.
        std::string key = manager->InfoHash().ToHex();
        // The lookup uses upper-case hex, so the key is brought to that form. The unsigned char
        // parameter matters: toupper is undefined for negative values.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        Zelvano::BEncoding::BEncodedDictionary::Value value;
        std::shared_ptr<Zelvano::Client::FastResume> record;
        if (fastResumeData && fastResumeData->TryGetValue(key, value) && value &&
            value->Kind() == Zelvano::BEncoding::BEncodedKind::Dictionary) {
            try {
                record = std::make_shared<Zelvano::Client::FastResume>(
                    static_cast<const Zelvano::BEncoding::BEncodedDictionary&>(*value));
            } catch (...) {
                // A record that cannot be parsed counts as absent and does not stop the reload.
                record.reset();
            }
        }
        // The cheap tests come first, and the one for the folder must precede its use. A record
        // without a single set bit has nothing to offer and is dropped.
        if (record && record->Bitfield().TrueCount() > 0 && folder && RecordMatchesFiles(*torrent, *folder, record->Bitfield())) {
            trusted = std::move(record);
        }
    }
    {
        std::lock_guard lock(valuesLock_);
        // The totals so far become the base to which the new manager's counts are added.
        initialDataBytesDownloaded_ = dataBytesDownloaded_;
        initialDataBytesUploaded_ = dataBytesUploaded_;
        lastElapsedTimeUpdate_ = std::chrono::steady_clock::now();
    }
    // The old manager's handlers go before the list is cleared, so that its later events do not
    // bring old peers back. The new manager is subscribed before it is registered, so no early
    // connection is missed.
    UnsubscribePeers();
    {
        std::lock_guard lock(lock_);
        peers_.clear();
    }
    SubscribePeers(manager);
    int32_t order = manager->QueueOrder();
    {
        std::lock_guard lock(valuesLock_);
        order_ = order;
    }
    manager->SetQueueOrder(order);
    co_return PreparedReload{std::move(handle), std::move(manager), std::move(trusted)};
}

// Takes the records out of the entries and loads them together. Null entries and entries without a
// record are skipped. The pointers are not owned: what they point to must live until the task has
// been awaited.
Task<void> TorrentData::LoadRecordsAsync(std::vector<PreparedReload*> prepared) {
    std::vector<std::pair<ManagerPtr, std::shared_ptr<Zelvano::Client::FastResume>>> records;
    for (PreparedReload* entry : prepared) {
        if (entry != nullptr && entry->record) {
            records.emplace_back(entry->manager, std::move(entry->record));
            entry->record.reset();
        }
    }
    if (records.empty()) {
        co_return;
    }
    // On the loop LoadFastResume runs inline: one hop for the whole batch.
    auto load = Zelvano::Client::ClientEngine::MakeAsyncTask([records] {
        for (const auto& [manager, record] : records) {
            try {
                manager->LoadFastResume(record);
            } catch (...) {
                // One record that fails costs only its own torrent the hash-checked mark; the loop
                // goes on with the rest.
                manager->SetHashChecked(false);
            }
        }
    });
    bool refused = false;
    try {
        co_await load;
    } catch (...) {
        refused = true;  // the loop took none of them
    }
    // Failures of single records are caught inside the task, so an error from the wait means the
    // batch as a whole did not run. All its torrents then lose the mark.
    if (refused) {
        for (const auto& entry : records) {
            entry.first->SetHashChecked(false);
        }
    }
}

// Installs the new manager, or after a failed registration takes the handlers off it and throws
// the error on. `prepared` is taken by value, so the lock it carries is released on either path.
void TorrentData::FinishReload(PreparedReload prepared, std::exception_ptr failure) {
    if (failure) {
        UnsubscribePeers();
        std::rethrow_exception(failure);
    }
    manager_ = std::move(prepared.manager);
}

// Moves the torrent's files to the trash one by one and leaves the folders standing. Does nothing
// without metadata, as the file list is then unknown.
void TorrentData::RemoveDataFiles(const fs::path& folder) {
    auto torrent = Torrent();
    if (!torrent) {
        return;
    }
    for (const auto& file : torrent->Files()) {
        try {
            fs::path path = Zelvano::TorrentPath::Resolve(file->TargetFolder().value_or(folder), file->FullPath());
            std::error_code error;
            // The status of the link itself is asked for, so a link whose target is gone still
            // counts as present.
            if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error) {
                Rivulo::Platform::MoveToTrash(path);
            }
        } catch (...) {
            // Missing, locked, no trash: the next file follows.
        }
    }
}

// Removes the whole folder only when the caller allows it and nothing else depends on it;
// otherwise just the torrent's own files. `context` is a reference and must outlive the task:
// RemoveTorrentAsync keeps it in its own frame while it waits.
Task<void> TorrentData::RemoveDataAsync(bool deleteFolder, const RemovalContext& context) {
    Folder folder = RequireManager()->GetSaveFolder();
    if (!folder) {
        co_return;
    }
    bool whole = deleteFolder;
    // With a download folder of /d, a save folder of /d or / fails this test, while /d/T passes
    // it.
    if (whole && context.DownloadFolder &&
        (SamePath(*folder, *context.DownloadFolder) || IsSameOrInside(*context.DownloadFolder, *folder))) {
        whole = false;  // never the download folder, nor a folder around it
    }
    if (whole) {
        for (const auto& other : context.OtherFolders) {
            if (IsSameOrInside(other, *folder)) {
                whole = false;  // another entry's data lives in it
                break;
            }
        }
    }
    if (whole) {
        std::error_code error;
        if (fs::exists(*folder, error)) {
            Rivulo::Platform::MoveToTrash(*folder);
        }
    } else {
        RemoveDataFiles(*folder);
    }
}

// Removes the app's copy of the torrent file and, if asked, the data. An entry without metadata is
// left untouched.
Task<void> TorrentData::RemoveTorrentAsync(bool removeData, RemovalContext context) {
    auto handle = co_await asyncLock_.LockAsync();
    if (!HasMetadata()) {
        co_return;
    }
    // Throws when the copy is missing, before any data has been touched.
    fs::path copy = co_await GetTorrentFileAsync(TorrentFileName().value_or(std::string()));
    // Straight from the local folder: the user finds it in the trash, the app keeps no copy.
    try {
        Rivulo::Platform::MoveToTrash(copy);
    } catch (const std::exception&) {
        std::error_code error;
        // When the trash will not take the copy, it is deleted outright. A file that is already
        // gone is no error here; only a copy that stays behind is.
        fs::remove(copy, error);
        if (error) {
            throw Rivulo::Platform::StorageError(error, "Cannot delete " + copy.string());
        }
    }
    if (removeData) {
        co_await RemoveDataAsync(NewFolderCreated(), context);
    }
}

// Removes the downloaded data but keeps the torrent: it is stopped, its files go to the trash, and
// its record of finished pieces is emptied.
Task<void> TorrentData::RemoveFilesAsync() {
    // Moves to the pool first, so that the file work does not start on the caller's thread.
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    // Waits until the torrent is at rest, so it no longer works on the files when they are moved.
    // asyncLock_ is taken only afterwards.
    co_await StopAsync(false);
    auto handle = co_await asyncLock_.LockAsync();
    ManagerPtr manager = RequireManager();
    auto torrent = manager->Torrent();
    if (!torrent) {
        co_return;
    }
    if (Folder folder = manager->GetSaveFolder()) {
        RemoveDataFiles(*folder);
    }
    // A new field with one bit per piece and none set. Without loading it the manager would go on
    // counting the removed pieces as present.
    auto empty = std::make_shared<Zelvano::Client::FastResume>(manager->InfoHash(),
                                                               Zelvano::Common::BitField(torrent->Pieces().Count()));
    co_await manager->LoadFastResumeAsync(empty);
}

}  // namespace Rivulo::Model
