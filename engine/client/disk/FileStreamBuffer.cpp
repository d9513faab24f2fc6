/*
 * Keeps open file streams in a list ordered by last use, and lets one thread at a time open, close
 * or move a path. An open grabs the path's context, searches the list and, if need be, creates a
 * stream and adds it, which may push an older one out. streamsLocker_ guards the list and its
 * index, filesLock_ the contexts and the refused names; neither is held while files are opened,
 * synced or moved. Cancelling only marks a context, and an open under way stops at its next check.
 */
#include "engine/client/disk/FileStreamBuffer.h"

#include <cerrno>
#include <thread>

#include "engine/core/ExceptionText.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentPath.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::PieceWriters {

namespace {

constexpr Rivulo::Platform::Logger log{"DiskWriter"};
constexpr const char* kForbiddenSuffix = ".forbidden";

// Open failures that can go away by themselves. Others (a missing folder, a refused or overlong
// name, no permission, a full disk) fail the same way every time and are passed on at once.
bool MayPass(int error) noexcept {
    switch (error) {
        // These depend on what else is going on: EMFILE, for one, can end as soon as the process
        // closes another descriptor.
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
        case ESTALE:
            return true;
        default:
            return false;
    }
}

std::filesystem::path Forbidden(const std::filesystem::path& path) {
    std::filesystem::path result = path;
    // += appends to the last name without a separator: /data/a.txt becomes /data/a.txt.forbidden,
    // in the same folder.
    result += kForbiddenSuffix;
    return result;
}

// The folders of a full path, without its last component.
std::filesystem::path ParentFolders(const std::string& fullPath) {
    std::vector<std::string> parts = TorrentPath::Components(fullPath);
    std::filesystem::path parent;
    // Components a, b and c.bin give a/b; a single one gives an empty path. The test adds 1 to i
    // because size() - 1 would wrap round for an empty vector.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent /= parts[i];
    }
    return parent;
}

}  // namespace

void FileStreamBuffer::Semaphore::Acquire() {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so that Users sees the threads still queued here.
    ++waiting_;
    cv_.wait(lock, [this] { return !taken_; });
    --waiting_;
    taken_ = true;
}

size_t FileStreamBuffer::Semaphore::Users() {
    std::lock_guard lock(mutex_);
    // One thread at work and two queued give 3.
    return waiting_ + (taken_ ? 1 : 0);
}

void FileStreamBuffer::Semaphore::Release() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    // Signalled after the lock is let go, so that the woken thread does not run straight into it.
    // One is enough, as only one waiter can take the place.
    cv_.notify_one();
}

// Zero or a negative maxStreams leaves maxStreams_ at 0, which Add takes as no limit.
FileStreamBuffer::FileStreamBuffer(int32_t maxStreams, Storage::IFileLayer& layer, Rivulo::Platform::IClock& clock)
    : layer_(layer), clock_(clock), capacity_(maxStreams > 0 ? static_cast<size_t>(maxStreams) : 0),
      maxStreams_(maxStreams > 0 ? maxStreams : 0) {}

FileStreamBuffer::~FileStreamBuffer() {
    Dispose();
}

// Gives the key for streams, contexts and refused names. The path is normalised, so /data/./a and
// /data/a share one entry. It depends on the target folder, so a key taken before a wait may be
// out of date after it. Empty while the file has no folder or no path components.
std::optional<std::string> FileStreamBuffer::KeyOf(const Common::TorrentFile& file) {
    std::optional<std::filesystem::path> folder = file.TargetFolder();
    if (!folder || folder->empty()) {
        return std::nullopt;
    }
    std::string fullPath = file.FullPath();
    if (TorrentPath::Components(fullPath).empty()) {
        return std::nullopt;
    }
    return TorrentPath::Resolve(*folder, fullPath).lexically_normal().string();
}

std::string FileStreamBuffer::RequireKey(const Common::TorrentFile& file) {
    std::optional<std::string> key = KeyOf(file);
    if (!key) {
        std::filesystem::path where = file.TargetFolder().value_or(std::filesystem::path());
        throw StorageException("The file \"" + std::string(file.Path()) + "\" has no folder to be stored in", ENOENT, where);
    }
    return *key;
}

FileStreamBuffer::ContextPtr FileStreamBuffer::GrabFileContext(const std::string& path, bool acceptCancelled) {
    for (;;) {
        ContextPtr context;
        {
            // Covers the look-up only. Waiting for the semaphore with filesLock_ held would
            // deadlock, since the thread at work on the path takes that lock too, in IsForbidden
            // for one.
            std::lock_guard lock(filesLock_);
            ContextPtr& slot = filesInProgress_[path];
            if (!slot) {
                slot = std::make_shared<FileContext>();
            }
            context = slot;
        }
        context->semaphore.Acquire();
        {
            std::lock_guard lock(filesLock_);
            auto it = filesInProgress_.find(path);
            if (it != filesInProgress_.end() && it->second == context) {
                return context;
            }
        }
        // The context was dropped while we waited: one thread per path works under the context
        // the map holds now. An open that waited for a cancelled one fails with it instead.
        if (acceptCancelled && context->tokenSource.IsCancellationRequested()) {
            return context;
        }
        context->semaphore.Release();
    }
}

void FileStreamBuffer::RemoveFileContext(const std::string& path, const ContextPtr& context) {
    // Makes the count below dependable: new references are copied from the map under this lock, so
    // none can appear between the check and the erase. With one waiter the count is 3, and the
    // context stays.
    std::lock_guard lock(filesLock_);
    auto it = filesInProgress_.find(path);
    if (it == filesInProgress_.end() || it->second != context) {
        return;
    }
    // Kept while other threads wait for it (the map's reference, ours and theirs), unless it is
    // cancelled: then the next request must start with a fresh one.
    if (it->second->tokenSource.IsCancellationRequested() || it->second.use_count() <= 2) {
        filesInProgress_.erase(it);
    }
}

FileStreamBuffer::StreamPtr FileStreamBuffer::FindStream(const std::string& path) {
    std::lock_guard lock(streamsLocker_);
    auto it = index_.find(path);
    // The caller's copy keeps the stream open even if it leaves the list meanwhile.
    return it == index_.end() ? nullptr : *it->second;
}

FileStreamBuffer::StreamPtr FileStreamBuffer::FindStream(const Common::TorrentFile& file) {
    std::optional<std::string> key = KeyOf(file);
    return key ? FindStream(*key) : nullptr;
}

void FileStreamBuffer::Touch(const StreamPtr& stream) {
    std::lock_guard lock(streamsLocker_);
    auto it = index_.find(stream->Path());
    if (it != index_.end() && *it->second == stream) {
        // The front is the longest unused. splice moves the node itself, so the iterator in index_
        // stays valid.
        streams_.splice(streams_.end(), streams_, it->second);
    }
}

// Puts the stream at the recently used end and returns those that had to leave, so that the caller
// drops them after the lock is gone.
std::vector<FileStreamBuffer::StreamPtr> FileStreamBuffer::Add(StreamPtr stream) {
    std::vector<StreamPtr> closed;
    std::lock_guard lock(streamsLocker_);
    auto existing = index_.find(stream->Path());
    // An older stream of the same path goes first. That frees its place, so replacing it in a list
    // that is just full pushes no other file out.
    if (existing != index_.end()) {
        closed.push_back(std::move(*existing->second));
        streams_.erase(existing->second);
        index_.erase(existing);
    }
    if (maxStreams_ != 0 && streams_.size() >= capacity_) {
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            // Files of Immediate priority are passed over; the longest unused of the others goes.
            // Its index entry is erased before the move, which leaves a null pointer in the list.
            if ((*it)->File()->Priority() != Common::Priority::Immediate) {
                index_.erase((*it)->Path());
                closed.push_back(std::move(*it));
                streams_.erase(it);
                break;
            }
        }
    }
    streams_.push_back(std::move(stream));
    index_[streams_.back()->Path()] = std::prev(streams_.end());
    // Reached when nothing could be pushed out. With room for 2 and both files Immediate, the
    // third makes the size 3, and capacity_ goes from 2 to 4.
    if (maxStreams_ != 0 && streams_.size() > capacity_) {
        capacity_ = std::max<size_t>(1, capacity_ * 2);
    }
    return closed;
}

FileStreamBuffer::StreamPtr FileStreamBuffer::CloseAndRemove(const StreamPtr& stream) {
    std::lock_guard lock(streamsLocker_);
    auto it = index_.find(stream->Path());
    // The pointer is compared as well as the path: a newer stream under the same path must stay
    // listed. Nothing is synced here; the caller gets the reference the list held.
    if (it == index_.end() || *it->second != stream) {
        return nullptr;
    }
    StreamPtr listed = std::move(*it->second);
    streams_.erase(it->second);
    index_.erase(it);
    return listed;
}

// Waits until the last reference anywhere is gone. The caller has to give up its own first, by
// moving it in and resetting other copies, or the loop would not end.
void FileStreamBuffer::AwaitRelease(StreamPtr stream) {
    std::weak_ptr<TorrentFileStream> watch = stream;
    stream.reset();
    while (!watch.expired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FileStreamBuffer::Wait(std::chrono::milliseconds delay) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition variable, so the wait ends by clock_ alone, and a clock
    // passed to the constructor decides how long a retry takes.
    const auto deadline = clock_.Now() + delay;
    while (!clock_.WaitUntil(lock, cv, deadline)) {
    }
}

bool FileStreamBuffer::IsForbidden(const std::string& path) const {
    std::lock_guard lock(filesLock_);
    return forbidden_.count(path) != 0;
}

FileStreamBuffer::StreamPtr FileStreamBuffer::CreateFileStream(const FilePtr& file, FileAccessMode access,
                                                               FileContext& context, const std::string& path) {
    const std::filesystem::path plain = path;
    // disk is the name that gets opened, while path stays the key whichever name is used.
    std::filesystem::path disk = IsForbidden(path) ? Forbidden(plain) : plain;

    auto open = [&]() -> std::unique_ptr<Storage::StorageFile> {
        if (access == FileAccessMode::Read) {
            return Storage::OpenExisting(layer_, disk, FileAccessMode::Read);
        }
        std::optional<std::filesystem::path> folder = file->TargetFolder();
        // Folders are made for writes only; a read must leave no trace on the disk.
        Storage::CreateFolders(layer_, folder.value_or(std::filesystem::path()), ParentFolders(file->FullPath()));
        try {
            return Storage::CreateOrOpen(layer_, disk);
        } catch (const StorageException& e) {
            // Only a refusal of the plain name leads on to the other one. If disk already is the
            // ".forbidden" name, the error is final.
            if (disk != plain || (e.ErrorCode() != EINVAL && e.ErrorCode() != EILSEQ)) {
                throw;
            }
        }
        // The file system refuses the name: the data goes under the ".forbidden" name, and every
        // later open, lookup and move of the file uses that name too.
        auto stream = Storage::CreateOrOpen(layer_, Forbidden(plain));
        // Set only once that open has worked: if it throws, another attempt starts with the plain
        // name again.
        disk = Forbidden(plain);
        std::lock_guard lock(filesLock_);
        forbidden_.insert(path);
        return stream;
    };

    std::unique_ptr<Storage::StorageFile> stream;
    for (int attempt = 1;; ++attempt) {
        try {
            stream = open();
            break;
        } catch (const StorageException& e) {
            // The attempt numbered OpenAttempts rethrows, so open() runs at most that many times
            // and no wait follows the last one.
            if (attempt == OpenAttempts || !MayPass(e.ErrorCode())) {
                throw;
            }
            log.Write("opening {} failed ({}), trying again", path, e.what());
        }
        Wait(OpenRetryDelay);
        // A cancel that came during the wait is seen here, before the next attempt.
        context.tokenSource.Token().ThrowIfCancellationRequested();
    }
    if (!stream) {
        return nullptr;
    }
    if (access == FileAccessMode::ReadWrite) {
        // A cancel seen here leaves the length alone; one that comes while the file grows is
        // caught by the second check and keeps the stream out of the list.
        context.tokenSource.Token().ThrowIfCancellationRequested();
        // Only grows: a longer file is left as it is (its extra bytes are not ours to cut off).
        stream->GrowTo(file->Length());
        context.tokenSource.Token().ThrowIfCancellationRequested();
    }
    // The stream gets the key and not the name on disk, so that Touch and CloseAndRemove find it
    // in index_ even when it is stored under the ".forbidden" name.
    return std::make_shared<TorrentFileStream>(file, std::move(stream), path, failures_);
}

void FileStreamBuffer::FinishGet(const ContextPtr& context, const std::string& path) {
    // Has to come first: CloseStream grabs the context of the same path and would otherwise wait
    // for this very thread.
    ReleaseFileContext(context);
    if (context->tokenSource.IsCancellationRequested()) {
        try {
            CloseStream(path);
        } catch (...) {
            // Recorded and not thrown, because GetStream may be passing on another exception,
            // which this one would replace.
            failures_->Record(path, std::current_exception());
        }
    }
}

FileStreamBuffer::StreamPtr FileStreamBuffer::GetStream(const FilePtr& file, FileAccessMode access) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    for (;;) {
        const std::string path = RequireKey(*file);
        if (access == FileAccessMode::ReadWrite) {
            // Only a write is stopped by an earlier failure of the path; reads go on.
            failures_->Rethrow(path);
        }
        ContextPtr context = GrabFileContext(path, true);
        StreamPtr result;
        std::vector<StreamPtr> closed;
        bool moved = false;
        try {
            if (context->tokenSource.IsCancellationRequested()) {
                throw Rivulo::Platform::OperationCanceledException(context->tokenSource.Token());
            }
            // The key was taken before the wait, and a move may have changed the folder since. If
            // so, nothing is opened under the old path and the loop starts over with the new key.
            moved = KeyOf(*file) != path;
            if (!moved) {
                StreamPtr found = FindStream(path);
                // A stream opened for reading cannot serve a write, so it leaves the list and a
                // writable one is opened. The other way round, a writable stream serves reads as
                // it is.
                if (found && access == FileAccessMode::ReadWrite && !found->CanWrite()) {
                    closed.push_back(CloseAndRemove(found));
                    found.reset();
                }
                if (found) {
                    Touch(found);
                    result = std::move(found);
                } else {
                    result = CreateFileStream(file, access, *context, path);
                    // A read that found no file gives a null stream and marks the file absent.
                    file->SetExists(result != nullptr);
                    if (result) {
                        closed = Add(result);
                    }
                }
            }
        } catch (...) {
            FinishGet(context, path);
            throw;
        }
        FinishGet(context, path);
        // Streams that left the list sync and close here, outside every lock, unless someone still
        // uses them.
        closed.clear();
        if (!moved) {
            return result;
        }
    }
}

bool FileStreamBuffer::CloseStream(const std::string& path) {
    // Passes false so that a cancelled context does not stop the close, which is also how
    // FinishGet clears up after a cancel.
    ContextPtr context = GrabFileContext(path, false);
    StreamPtr found;
    try {
        found = FindStream(path);
        if (found) {
            // Off the list before the sync, so that no new user finds it. The context is held
            // until the sync is over, so an open of the same path waits for it.
            StreamPtr listed = CloseAndRemove(found);
            found->Flush();
        }
    } catch (...) {
        ReleaseFileContext(context);
        // Follows the release here as well, so that a failed sync leaves no idle context behind.
        RemoveFileContext(path, context);
        throw;
    }
    ReleaseFileContext(context);
    RemoveFileContext(path, context);
    return found != nullptr;
}

bool FileStreamBuffer::CloseStream(const Common::TorrentFile& file) {
    std::optional<std::string> key = KeyOf(file);
    if (!key) {
        return false;
    }
    bool closed = CloseStream(*key);
    // Raises what was recorded earlier for this path, even when no stream was open.
    failures_->Rethrow(*key);
    return closed;
}

void FileStreamBuffer::MoveStream(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    if (newRoot.empty()) {
        throw ArgumentNullException("saveFolder");
    }
    for (;;) {
        std::optional<std::string> key = KeyOf(*file);
        if (!key) {
            // Nothing of it can be on disk yet.
            file->SetTargetFolder(newRoot);
            return;
        }
        const std::string path = *key;
        ContextPtr context = GrabFileContext(path, false);
        try {
            // Another move may have finished during the wait; the loop then starts again from the
            // new place.
            if (KeyOf(*file) != path) {
                ReleaseFileContext(context);
                continue;
            }
            if (StreamPtr found = FindStream(path)) {
                StreamPtr listed = CloseAndRemove(found);
                found->Flush();
                // Dropped before the wait below, which would otherwise count this reference and
                // not end.
                listed.reset();
                // A transfer that got the stream before we took the file finishes first, so that
                // nothing is written to the old place after it was copied.
                AwaitRelease(std::move(found));
            }
            // Checked once the last user is gone and before anything is moved, so a recorded
            // failure leaves the file where it is.
            failures_->Rethrow(path);

            bool forbidden = IsForbidden(path);
            // The plain name is not there, so the file may lie under the ".forbidden" name without
            // being in the set yet.
            if (!forbidden && !Storage::TryGetItem(layer_, path)) {
                forbidden = FindForbidden(*file);
            }
            std::filesystem::path from = forbidden ? Forbidden(path) : std::filesystem::path(path);
            // Built the same way as in KeyOf, so that target is the file's key once its folder is
            // set.
            std::filesystem::path target = TorrentPath::Resolve(newRoot, file->FullPath()).lexically_normal();
            std::filesystem::path to = forbidden ? Forbidden(target) : target;
            try {
                Storage::CreateFolders(layer_, newRoot, ParentFolders(file->FullPath()));
                Storage::MoveFile(layer_, from, to, ignoreExisting);
            } catch (const FileNotFoundException&) {
                // Tells the two cases apart. With no source there is nothing to move: the file
                // still gets the new folder, and the caller learns of it by the exception.
                if (Storage::TryGetItem(layer_, from)) {
                    throw;  // the source is there: what was not found is on the target side
                }
                file->SetTargetFolder(newRoot);
                throw;
            }
            if (forbidden) {
                std::lock_guard lock(filesLock_);
                // The mark goes along with the file, or later opens would look for the plain name
                // in the new folder.
                forbidden_.erase(path);
                forbidden_.insert(target.string());
            }
            failures_->Rename(path, target.string());
            // Done before the context is released, so that an open waiting for it sees the changed
            // key and starts over. A failed move does not get here and keeps the old folder.
            file->SetTargetFolder(newRoot);
        } catch (...) {
            ReleaseFileContext(context);
            throw;
        }
        ReleaseFileContext(context);
        return;
    }
}

void FileStreamBuffer::CancelOperations(const Common::TorrentFile* file) {
    // Stays empty for a null file, which means all of them. A file that is given but has no key
    // ends the call at once, so that it cannot be taken for that case.
    std::optional<std::string> key;
    if (file != nullptr) {
        key = KeyOf(*file);
        if (!key) {
            return;
        }
    }
    std::lock_guard lock(filesLock_);
    if (!key) {
        for (auto& [path, context] : filesInProgress_) {
            // Only marks the context and does not wait; the thread at work notices at its next
            // check.
            context->tokenSource.Cancel();
        }
        return;
    }
    auto it = filesInProgress_.find(*key);
    if (it != filesInProgress_.end()) {
        it->second->tokenSource.Cancel();
    }
}

void FileStreamBuffer::Dispose() {
    std::list<StreamPtr> streams;
    {
        std::lock_guard lock(streamsLocker_);
        // Takes the whole list in one step, so the slow syncs run without the lock. A second call,
        // such as the destructor's, finds the list empty.
        streams.swap(streams_);
        index_.clear();
    }
    for (StreamPtr& stream : streams) {
        try {
            stream->Flush();
        } catch (...) {
            log.Write("flushing {} failed: {}", stream->Path(), DescribeException(std::current_exception()));
            // Recorded and not thrown: the other streams still have to be synced, and the
            // destructor runs through here.
            failures_->Record(stream->Path(), std::current_exception());
        }
        stream.reset();
    }
}

std::optional<std::filesystem::path> FileStreamBuffer::DiskPath(const Common::TorrentFile& file) const {
    std::optional<std::string> key = KeyOf(file);
    if (!key) {
        return std::nullopt;
    }
    std::filesystem::path path = *key;
    // Goes by the set alone and does not look at the disk; FindForbidden does that.
    return IsForbidden(*key) ? Forbidden(path) : path;
}

bool FileStreamBuffer::FindForbidden(const Common::TorrentFile& file) {
    std::optional<std::string> key = KeyOf(file);
    // A name already in the set gives false as well, so true means that the file was found just
    // now.
    if (!key || IsForbidden(*key)) {
        return false;
    }
    if (Storage::TryGetItem(layer_, Forbidden(*key)) != Storage::ItemKind::File) {
        return false;
    }
    // Taken after the disk was asked, so that other paths do not wait for the look-up.
    std::lock_guard lock(filesLock_);
    forbidden_.insert(*key);
    return true;
}

void FileStreamBuffer::RethrowDeferred(const Common::TorrentFile& file) {
    if (std::optional<std::string> key = KeyOf(file)) {
        failures_->Rethrow(*key);
    }
}

size_t FileStreamBuffer::OpenStreams() const {
    std::lock_guard lock(streamsLocker_);
    // Streams that have left the list but are still used by a transfer are not counted.
    return streams_.size();
}

size_t FileStreamBuffer::FileContexts() const {
    std::lock_guard lock(filesLock_);
    // GetStream leaves its context in the map when it succeeds, so this can be more than the
    // number of operations running.
    return filesInProgress_.size();
}

size_t FileStreamBuffer::PendingOperations(const Common::TorrentFile& file) const {
    std::optional<std::string> key = KeyOf(file);
    if (!key) {
        return 0;
    }
    ContextPtr context;
    {
        std::lock_guard lock(filesLock_);
        auto it = filesInProgress_.find(*key);
        if (it == filesInProgress_.end()) {
            return 0;
        }
        // The copy keeps the context alive while its users are counted without filesLock_.
        context = it->second;
    }
    return context->semaphore.Users();
}

size_t FileStreamBuffer::Capacity() const {
    std::lock_guard lock(streamsLocker_);
    // May be above the maximum given at the start, since Add doubles it when no stream can be
    // pushed out.
    return capacity_;
}

}  // namespace Zelvano::Client::PieceWriters
