/*
 * Holds one file of a torrent: its path, length, piece range, progress bits and rarely needed
 * extras. Paths from ordinary constructors go through FixPath and are owned by Extra, while the
 * Loaded constructor only borrows text that its caller keeps alive. Extra is allocated on first
 * need by Ensure, and getters answer with empty values while there is none. Path changes, the full
 * path and the target folder are guarded by a mutex from a shared pool, which Ensure also takes,
 * so Ensure must be called before that mutex is locked.
 */
#include "engine/metainfo/TorrentFile.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/metainfo/PathTable.h"
#include "engine/metainfo/TorrentPath.h"

namespace Zelvano::Common {

namespace {

// Names the desktop would run as shortcuts get a harmless extension.
bool IsShortcut(std::string_view path) noexcept {
    // Only the last part of the path is tested, so a folder with a shortcut-like name does not
    // count. Without a separator the whole path is the name.
    const size_t slash = path.find_last_of(TorrentPath::Separator);
    return IsShortcutName(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
}

// A path that is already sanitised is moved through without being rebuilt. The suffix goes at the
// very end, so the shortcut extension is no longer the last one.
std::string FixPath(std::string path) {
    std::string fixed = TorrentPath::IsSanitised(path) ? std::move(path) : TorrentPath::Sanitise(path);
    if (IsShortcut(fixed)) {
        fixed += "~winrt";
    }
    return fixed;
}

int32_t BitCount(int32_t startIndex, int32_t endIndex) {
    // Both ends are inclusive: 3 to 5 gives 3 bits, 0 to 0 gives 1, and 5 to 2 gives -2, which
    // becomes 0. The 64-bit type keeps the subtraction from overflowing.
    int64_t count = int64_t{endIndex} - startIndex + 1;
    return count > 0 ? static_cast<int32_t>(count) : 0;
}

}  // namespace

// What few files use; `path` holds the file's own text when it is not the torrent's.
struct TorrentFile::Extra {
    Bytes md5;
    Bytes ed2k;
    Bytes sha1;
    // While this string is in use, pathData_ points into it, so every change must be followed by
    // SetPath.
    std::string path;
    std::optional<std::string> fullPath;  // when it differs from the path
    std::optional<std::filesystem::path> targetFolder;
    std::optional<Common::BitField> selector;
};

// The path is passed twice by copy; moving it into one argument could leave the other empty. The
// range 0 to 0 still gives the file one bit.
TorrentFile::TorrentFile(std::string path, int64_t length) : TorrentFile(path, length, path, 0, 0) {}

TorrentFile::TorrentFile(std::string path, int64_t length, std::string fullPath)
    : TorrentFile(std::move(path), length, std::move(fullPath), 0, 0) {}

TorrentFile::TorrentFile(std::string path, int64_t length, int32_t startIndex, int32_t endIndex)
    : TorrentFile(path, length, path, startIndex, endIndex) {}

TorrentFile::TorrentFile(std::string path, int64_t length, std::string fullPath, int32_t startIndex,
                         int32_t endIndex)
    : TorrentFile(std::move(path), length, std::move(fullPath), startIndex, endIndex, std::nullopt,
                  std::nullopt, std::nullopt) {}

// The delegated constructor has finished by the time this body runs, so if a step here throws, the
// destructor runs and frees the Extra.
TorrentFile::TorrentFile(std::string path, int64_t length, std::string fullPath, int32_t startIndex,
                         int32_t endIndex, Bytes md5, Bytes ed2k, Bytes sha1)
    : TorrentFile(Loaded{}, {}, length, startIndex, endIndex) {
    Extra& extra = Ensure();
    extra.md5 = std::move(md5);
    extra.ed2k = std::move(ed2k);
    extra.sha1 = std::move(sha1);
    std::string fixedFull = FixPath(fullPath);
    // The comparison comes before the path is moved, and equal inputs reuse the fixed text instead
    // of fixing it twice.
    extra.path = path == fullPath ? fixedFull : FixPath(std::move(path));
    if (fixedFull != extra.path) {
        extra.fullPath = std::move(fixedFull);
    }
    SetPath(extra.path);
}

TorrentFile::TorrentFile(std::string path, int64_t length, int32_t startIndex, int32_t endIndex, Bytes md5,
                         Bytes ed2k, Bytes sha1)
    : TorrentFile(Loaded{}, {}, length, startIndex, endIndex) {
    Extra& extra = Ensure();
    extra.md5 = std::move(md5);
    extra.ed2k = std::move(ed2k);
    extra.sha1 = std::move(sha1);
    extra.path = FixPath(std::move(path));
    SetPath(extra.path);
}

// The path is taken as it stands, without FixPath or a copy. storedBitfield_ clones bitfield_, so
// bitfield_ must be declared first in the class.
TorrentFile::TorrentFile(Loaded, std::string_view path, int64_t length, int32_t startIndex, int32_t endIndex)
    : bitfield_(BitCount(startIndex, endIndex)),
      storedBitfield_(bitfield_.Clone()),
      length_(length),
      startPiece_(startIndex),
      endPiece_(endIndex) {
    SetPath(path);
}

void TorrentFile::SetPath(std::string_view path) {
    // The length is kept in 32 bits, so it is checked before the cast could cut it short.
    if (path.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("The path of a file is too long");
    }
    pathData_ = path.data();
    pathLength_ = static_cast<uint32_t>(path.size());
}

bool TorrentFile::IsSafePath(std::string_view path) noexcept { return ScanPath(path); }

// For callers that store a path through Rename or the Loaded constructor, neither of which fixes
// it.
std::string TorrentFile::SafePath(std::string path) { return FixPath(std::move(path)); }

TorrentFile::~TorrentFile() { delete extra_.load(std::memory_order_relaxed); }

// Picks one of 64 mutexes by the object's address, which spares each file its own. Quotients 2 and
// 66 share a mutex, so a thread must never hold the locks of two files at once, nor lock the same
// file twice.
std::mutex& TorrentFile::Lock() const noexcept {
    static std::mutex locks[64];
    return locks[(reinterpret_cast<uintptr_t>(this) / sizeof(TorrentFile)) % 64];
}

TorrentFile::Extra& TorrentFile::Ensure() {
    // Double-checked creation: this acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees a finished Extra. The second load can be relaxed because the
    // mutex already orders it.
    if (Extra* extra = extra_.load(std::memory_order_acquire)) {
        return *extra;
    }
    std::lock_guard lock(Lock());
    Extra* extra = extra_.load(std::memory_order_relaxed);
    if (extra == nullptr) {
        extra = new Extra();
        extra_.store(extra, std::memory_order_release);
    }
    return *extra;
}

namespace {
// The hash getters return references, so a file without an Extra needs a lasting empty value to
// refer to.
const TorrentFile::Bytes kNoBytes;
}  // namespace

const TorrentFile::Bytes& TorrentFile::ED2K() const noexcept {
    const Extra* extra = Find();
    return extra != nullptr ? extra->ed2k : kNoBytes;
}

const TorrentFile::Bytes& TorrentFile::MD5() const noexcept {
    const Extra* extra = Find();
    return extra != nullptr ? extra->md5 : kNoBytes;
}

void TorrentFile::SetHashes(Bytes md5, Bytes ed2k, Bytes sha1) {
    // Three empty hashes change nothing and allocate nothing. If at least one is given, all three
    // are replaced, and an empty one clears its old value.
    if (md5 || ed2k || sha1) {
        Extra& extra = Ensure();
        extra.md5 = std::move(md5);
        extra.ed2k = std::move(ed2k);
        extra.sha1 = std::move(sha1);
    }
}

void TorrentFile::SetMD5(Bytes md5) {
    // Clearing a hash that was never stored must not allocate an Extra.
    if (md5 || Find() != nullptr) {
        Ensure().md5 = std::move(md5);
    }
}

const TorrentFile::Bytes& TorrentFile::SHA1() const noexcept {
    const Extra* extra = Find();
    return extra != nullptr ? extra->sha1 : kNoBytes;
}

std::string TorrentFile::FullPath() const {
    // The text is copied under the lock, since Rename or SetFullPath may replace it meanwhile.
    std::lock_guard lock(Lock());
    const Extra* extra = Find();
    return extra != nullptr && extra->fullPath ? *extra->fullPath : std::string(Path());
}

void TorrentFile::SetFullPath(std::string_view fullPath) {
    std::string fixed = FixPath(std::string(fullPath));
    Extra& extra = Ensure();
    std::lock_guard lock(Lock());
    // A full path equal to the path is not stored; FullPath then falls back to Path.
    if (fixed == Path()) {
        extra.fullPath.reset();
    } else {
        extra.fullPath = std::move(fixed);
    }
}

void TorrentFile::Rename(std::string path) {
    Extra& extra = Ensure();
    std::lock_guard lock(Lock());
    extra.path = std::move(path);
    extra.fullPath.reset();
    // The string's buffer may have changed, so the view is set anew. Views of the former Extra
    // text taken earlier are no longer valid.
    SetPath(extra.path);
}

std::optional<std::filesystem::path> TorrentFile::TargetFolder() const {
    std::lock_guard lock(Lock());
    const Extra* extra = Find();
    return extra != nullptr ? extra->targetFolder : std::nullopt;
}

void TorrentFile::SetTargetFolder(std::optional<std::filesystem::path> folder) {
    Extra& extra = Ensure();
    std::lock_guard lock(Lock());
    extra.targetFolder = std::move(folder);
}

std::optional<bool> TorrentFile::Exists() const {
    int8_t exists = exists_.load(std::memory_order_acquire);
    return exists < 0 ? std::nullopt : std::optional<bool>(exists != 0);
}

void TorrentFile::SetExists(std::optional<bool> exists) {
    // Three states fit in one atomic: -1 for unknown, 0 for false and 1 for true, so no lock is
    // needed.
    exists_.store(exists ? static_cast<int8_t>(*exists) : int8_t{-1}, std::memory_order_release);
}

bool TorrentFile::Completed() const noexcept {
    return bitfield_.AllTrue() && storedBitfield_.AllTrue();
}

int64_t TorrentFile::BytesDownloaded() const noexcept {
    // Avoids a division by zero for a file with no pieces.
    if (bitfield_.Length() == 0) {
        return 0;
    }
    // An estimate that weighs all pieces alike: 1 of 4 pieces of a 1001-byte file gives 250.25,
    // cut to 250.
    double share = static_cast<double>(bitfield_.TrueCount()) / bitfield_.Length();
    return static_cast<int64_t>(share * 100 * static_cast<double>(length_) / 100);
}

BitField& TorrentFile::GetSelector(int32_t totalPieces) {
    std::optional<Common::BitField>& selector = Ensure().selector;
    if (!selector) {
        // Unlike bitfield_, this one spans the whole torrent, and totalPieces counts only on the
        // call that creates it. With 10 pieces and a range of 3 to 12, bits 3 to 9 are set; a
        // total of 0 or less gives no bits, and the loop does not run.
        selector.emplace(std::max(totalPieces, 0));
        int32_t last = std::min(endPiece_, selector->Length() - 1);
        for (int32_t i = std::max(startPiece_, 0); i <= last; ++i) {
            selector->Set(i, true);
        }
    }
    return *selector;
}

int32_t TorrentFile::GetHashCode() const noexcept {
    // std::hash is only sure to repeat within one run, so the value must not be saved. It follows
    // the path and changes with Rename.
    return static_cast<int32_t>(std::hash<std::string_view>()(Path()));
}

std::string TorrentFile::ToString() const {
    return "File: " + std::string(Path()) + " StartIndex: " + std::to_string(startPiece_) +
           " EndIndex: " + std::to_string(endPiece_);
}

}  // namespace Zelvano::Common
