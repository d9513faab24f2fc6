/*
 * Opens, reads, writes, grows, syncs and moves files through an IFileLayer whose calls report
 * failure as a negative errno. The code here turns those results into exceptions or, where absence
 * is an ordinary answer, into null, false or nullopt. OpenExisting and CreateOrOpen hand out a
 * StorageFile that owns its descriptor until Close or the destructor gives it up. MoveFile tries a
 * rename first and turns to CopyAcross between file systems, which builds the copy with the same
 * StorageFile methods and finishes in a fixed order: sync the data, rename, sync the folder,
 * remove the source.
 */
#include "engine/client/disk/StorageFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace Zelvano::Client::Storage {

namespace {

// Upper bounds only: the process's umask still takes bits away, so 0666 under a umask of 022
// becomes 0644.
constexpr mode_t kFileMode = 0666;
constexpr mode_t kFolderMode = 0777;
// Bounds the memory of a copy: at most 1,048,576 bytes are held at a time, however large the file
// is.
constexpr size_t kCopyChunk = 1 << 20;

// Runs a call again while it is interrupted by a signal.
template <typename Call>
auto Retry(Call call) {
    auto result = call();
    while (result == -EINTR) {
        result = call();
    }
    return result;
}

bool AllZero(std::span<const uint8_t> data) noexcept {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
}

// renameat2(RENAME_NOREPLACE), or link and unlink where the file system lacks the flag.
int RenameNoReplace(IFileLayer& layer, const char* from, const char* to) {
    // The check and the rename are one step here, so a file that appears at `to` meanwhile is not
    // overwritten. Results other than the two tested below go back unchanged, among them -EXDEV,
    // which MoveFile needs to see.
    int result = layer.Rename(from, to, RENAME_NOREPLACE);
    if (result != -EINVAL && result != -ENOSYS) {
        return result;
    }
    // link fails when `to` exists, which keeps the no-replace rule without the flag. Both names
    // lead to the file until the unlink; the other order would leave it with no name in between.
    result = layer.Link(from, to);
    if (result != 0) {
        return result;
    }
    return layer.Unlink(from);
}

void SyncFolder(IFileLayer& layer, const std::filesystem::path& folder) {
    // A rename changes the folder, not the file's data, so the folder needs a sync through a
    // descriptor of its own.
    int fd = Retry([&] { return layer.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0) {
        ThrowError(-fd, "open", folder);
    }
    int result = Retry([&] { return layer.FSync(fd); });
    layer.Close(fd);
    // Folders that cannot be synced (some network file systems) still hold the entry.
    if (result < 0 && result != -EINVAL && result != -EROFS) {
        ThrowError(-result, "sync", folder);
    }
}

// The name lies in the target's own folder so that the final rename stays within one file system.
// Process id and counter keep processes and threads apart: for "a.bin" in process 42 the first
// name is ".a.bin.moving-42-0". Relaxed order is enough, as only the counter's uniqueness matters.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    static std::atomic<uint64_t> counter{0};
    std::string name = "." + target.filename().string() + ".moving-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    return target.parent_path() / name;
}

// The copy for a move across file systems.
void CopyAcross(IFileLayer& layer, const std::filesystem::path& from, const std::filesystem::path& to,
                bool ignoreExisting) {
    std::unique_ptr<StorageFile> source = OpenExisting(layer, from, FileAccessMode::Read);
    if (!source) {
        throw FileNotFoundException("Cannot move \"" + from.string() + "\": the file does not exist", ENOENT,
                                    from);
    }
    struct stat existing {};
    // Spares a long copy that could not be put in place. It is only an early answer:
    // RenameNoReplace decides again at the end, since `to` may appear during the copy.
    if (!ignoreExisting && layer.Stat(to.c_str(), &existing) == 0) {
        ThrowError(EEXIST, "move", to);
    }
    std::filesystem::path temporary;
    int fd = -EEXIST;
    // Starting at -EEXIST lets the loop run at least once. O_EXCL refuses a name left over from
    // another move, and the next attempt takes a new counter value; any other result ends the loop
    // at once.
    for (int attempt = 0; attempt < 16 && fd == -EEXIST; ++attempt) {
        temporary = TemporaryBeside(to);
        fd = Retry([&] { return layer.Open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode); });
    }
    if (fd < 0) {
        ThrowError(-fd, "create", temporary);
    }
    StorageFile copy(layer, fd, temporary, FileAccessMode::ReadWrite);
    try {
        int64_t size = source->Size();
        // Holes stay holes: the copy is grown first and blocks of zeros are not written.
        copy.GrowTo(size);
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, kCopyChunk)));
        for (int64_t offset = 0; offset < size;) {
            // A file of 2,500,000 bytes goes in parts of 1,048,576, 1,048,576 and 402,848. An
            // empty file skips the loop and is moved as an empty copy.
            size_t count = static_cast<size_t>(std::min<int64_t>(size - offset, kCopyChunk));
            std::span<uint8_t> part(chunk.data(), count);
            if (!source->ReadExactly(offset, part)) {
                ThrowError(EIO, "read", from);  // the source shrank under us
            }
            if (!AllZero(part)) {
                copy.WriteAll(offset, part);
            }
            offset += static_cast<int64_t>(count);
        }
        // Data is synced and the descriptor closed before the rename, so a failure of either still
        // leaves `to` untouched and no unsynced copy takes over the name.
        copy.DataSync();
        copy.Close();
        int result = ignoreExisting ? layer.Rename(temporary.c_str(), to.c_str(), 0)
                                    : RenameNoReplace(layer, temporary.c_str(), to.c_str());
        if (result < 0) {
            ThrowError(-result, "move", to);
        }
    } catch (...) {
        // Does nothing when the copy was already closed, or when that close was itself the
        // failure, because Close gives up the descriptor before it reports.
        copy.Close();
        layer.Unlink(temporary.c_str());
        throw;
    }
    // The new entry is durable before the old one goes.
    SyncFolder(layer, to.parent_path());
    source->Close();
    int removed = layer.Unlink(from.c_str());
    // A source that someone else has already removed is the state wanted here, so ENOENT is no
    // failure.
    if (removed < 0 && removed != -ENOENT) {
        ThrowError(-removed, "remove", from);
    }
}

}  // namespace

// After Close the descriptor is -1 and is skipped; its number may by then belong to another open
// file.
StorageFile::~StorageFile() {
    if (fd_ >= 0) {
        layer_.Close(fd_);
    }
}

int64_t StorageFile::Size() {
    struct stat info {};
    int result = layer_.FStat(fd_, &info);
    if (result < 0) {
        ThrowError(-result, "query the size of", path_);
    }
    return static_cast<int64_t>(info.st_size);
}

void StorageFile::GrowTo(int64_t length) {
    // ftruncate with a smaller length would cut the file, so this test is what makes the method
    // grow only.
    if (Size() >= length) {
        return;
    }
    int result = Retry([&] { return layer_.FTruncate(fd_, length); });
    if (result < 0) {
        ThrowError(-result, "resize", path_);
    }
}

// Each pass asks for what is still missing: if 60 of 100 bytes arrive from offset 1000, the next
// call wants 40 from 1060. A result of zero means the end of the file. An empty buffer is true
// without a call.
bool StorageFile::ReadExactly(int64_t offset, std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        int64_t result = layer_.PRead(fd_, buffer.data() + done, buffer.size() - done,
                                      offset + static_cast<int64_t>(done));
        if (result == -EINTR) {
            continue;
        }
        if (result < 0) {
            ThrowError(static_cast<int>(-result), "read", path_);
        }
        if (result == 0) {
            return false;
        }
        done += static_cast<size_t>(result);
    }
    return true;
}

// Unlike ReadExactly it reports errors as false too. Part of the buffer may be overwritten by
// then, so after false the caller has to read the whole range again.
bool StorageFile::ReadCachedExactly(int64_t offset, std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        const int64_t result = layer_.PReadNoWait(fd_, buffer.data() + done, buffer.size() - done,
                                                  offset + static_cast<int64_t>(done));
        if (result == -EINTR) {
            continue;
        }
        if (result <= 0) {
            return false;  // would block, failed or the end: the ordinary read decides
        }
        done += static_cast<size_t>(result);
    }
    return true;
}

// When this throws, the parts written by earlier passes stay in the file; nothing is rolled back.
void StorageFile::WriteAll(int64_t offset, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        int64_t result = layer_.PWrite(fd_, data.data() + done, data.size() - done,
                                       offset + static_cast<int64_t>(done));
        if (result == -EINTR) {
            continue;
        }
        if (result < 0) {
            ThrowError(static_cast<int>(-result), "write", path_);
        }
        if (result == 0) {
            // No progress and no error: the device takes nothing more.
            ThrowError(ENOSPC, "write", path_);
        }
        done += static_cast<size_t>(result);
    }
}

void StorageFile::DataSync() {
    int result = Retry([&] { return layer_.FDataSync(fd_); });
    if (result < 0) {
        ThrowError(-result, "sync", path_);
    }
}

void StorageFile::Close() {
    if (fd_ < 0) {
        return;
    }
    int fd = fd_;
    // Cleared before the call, so that a throw below leaves the object closed and the destructor
    // does not close the number again.
    fd_ = -1;
    // close is not retried on EINTR: the descriptor is gone either way.
    int result = layer_.Close(fd);
    if (result < 0 && result != -EINTR) {
        ThrowError(-result, "close", path_);
    }
}

ItemKind GetItem(IFileLayer& layer, const std::filesystem::path& path) {
    struct stat info {};
    int result = layer.Stat(path.c_str(), &info);
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist there; it
    // counts as absent.
    if (result == -ENOENT || result == -ENOTDIR) {
        throw FileNotFoundException("Cannot find \"" + path.string() + "\"", -result, path);
    }
    if (result < 0) {
        ThrowError(-result, "look up", path);
    }
    if (S_ISREG(info.st_mode)) {
        return ItemKind::File;
    }
    return S_ISDIR(info.st_mode) ? ItemKind::Folder : ItemKind::Other;
}

std::optional<ItemKind> TryGetItem(IFileLayer& layer, const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (layer.Stat(path.c_str(), &info) < 0) {
        return std::nullopt;
    }
    if (S_ISREG(info.st_mode)) {
        return ItemKind::File;
    }
    return S_ISDIR(info.st_mode) ? ItemKind::Folder : ItemKind::Other;
}

void CreateFolders(IFileLayer& layer, const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::filesystem::path current = root;
    for (const auto& part : relative) {
        // A trailing slash, as in "a/b/", yields an empty last part.
        if (part.empty()) {
            continue;
        }
        current /= part;
        int result = layer.MkDir(current.c_str(), kFolderMode);
        // Creating first and looking afterwards lets two threads make the same folder: the loser
        // finds it there and goes on. Anything but a folder in its place ends the walk, and
        // folders made so far remain.
        if (result == -EEXIST) {
            struct stat info {};
            if (layer.Stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
            ThrowError(ENOTDIR, "create the folder", current);
        }
        if (result < 0) {
            ThrowError(-result, "create the folder", current);
        }
    }
}

std::unique_ptr<StorageFile> OpenExisting(IFileLayer& layer, const std::filesystem::path& path,
                                          FileAccessMode access) {
    int flags = (access == FileAccessMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = Retry([&] { return layer.Open(path.c_str(), flags, 0); });
    // Only ENOENT gives null; ENOTDIR is thrown here, although GetItem treats it as absent.
    if (fd == -ENOENT) {
        return nullptr;
    }
    if (fd < 0) {
        ThrowError(-fd, "open", path);
    }
    return std::make_unique<StorageFile>(layer, fd, path, access);
}

std::unique_ptr<StorageFile> CreateOrOpen(IFileLayer& layer, const std::filesystem::path& path) {
    // Without O_TRUNC or O_EXCL an existing file is opened with its contents kept.
    int fd = Retry([&] { return layer.Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode); });
    if (fd < 0) {
        ThrowError(-fd, "create", path);
    }
    return std::make_unique<StorageFile>(layer, fd, path, FileAccessMode::ReadWrite);
}

void MoveFile(IFileLayer& layer, const std::filesystem::path& from, const std::filesystem::path& to,
              bool ignoreExisting) {
    struct stat source {};
    int result = layer.Stat(from.c_str(), &source);
    if (result == -ENOENT || result == -ENOTDIR) {
        throw FileNotFoundException("Cannot move \"" + from.string() + "\": the file does not exist", -result,
                                    from);
    }
    if (result < 0) {
        ThrowError(-result, "look up", from);
    }
    struct stat target {};
    // Device and inode together identify a file. Without this test a move onto itself would fail
    // with EEXIST when ignoreExisting is false. A failed look at `to` just leaves nothing to
    // compare.
    if (layer.Stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        return;  // the same file under another spelling
    }
    result = ignoreExisting ? layer.Rename(from.c_str(), to.c_str(), 0)
                            : RenameNoReplace(layer, from.c_str(), to.c_str());
    if (result == -EXDEV) {
        CopyAcross(layer, from, to, ignoreExisting);
        return;
    }
    if (result < 0) {
        // EEXIST is about the target, so the error names `to`; other failures name `from`.
        ThrowError(-result, "move", result == -EEXIST ? to : from);
    }
}

}  // namespace Zelvano::Client::Storage
